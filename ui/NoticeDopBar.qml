import QtQuick
import Quenlet 1.0

// Only the listener's ear can tell whether an output understood DSD sent as DoP: the engine asks,
// and the answer decides how that output plays DSD from then on.
Rectangle {
    id: bar
    required property var window

    readonly property int textMax: Math.max(0, window.width - 88)
    visible: engine.dopQuestion !== "" && engine.fmtPath === "DoP" && (engine.playing || engine.paused)
    anchors.horizontalCenter: parent.horizontalCenter
    y: 54
    width: Math.min(content.implicitWidth + 40, window.width - 48)
    height: content.implicitHeight + 28
    radius: 8
    color: Pal.ink42
    border.width: 1
    border.color: bar.window.gold

    // No press reaches what lies under the bar.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Column {
        id: content
        anchors.centerIn: parent
        spacing: 10
        Text {
            id: ask
            width: Math.min(ask.implicitWidth, bar.textMax)
            textFormat: Text.PlainText
            text: "Do you hear the music normally?"
            color: bar.window.parchment
            font.family: bar.window.body
            font.pixelSize: Sz.t15
            wrapMode: Text.WordWrap
        }
        Text {
            id: why
            objectName: "dopWhy"
            width: Math.min(why.implicitWidth, bar.textMax)
            textFormat: Text.PlainText
            text: engine.dopQuestion + " is getting this DSD record as DoP. If you hear only a faint hiss or nothing, "
                  + "answer No and it will play as PCM. Your answer decides how this DAC plays DSD."
            color: bar.window.dim
            font.family: bar.window.body
            font.pixelSize: Sz.t13
            wrapMode: Text.WordWrap
        }
        Row {
            spacing: 22
            Repeater {
                model: [{ word: "Yes", answer: 1 }, { word: "No", answer: 0 }]
                delegate: Text {
                    required property var modelData
                    objectName: "dop" + modelData.word
                    textFormat: Text.PlainText
                    text: modelData.word
                    color: bar.window.gold
                    font.family: bar.window.body
                    font.pixelSize: Sz.t14
                    font.underline: true
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: engine.answerDop(parent.modelData.answer)
                    }
                }
            }
        }
    }
}
