import QtQuick
import Quenlet 1.0

// One quiet line, not a dialog, after the last run ended unexpectedly. Nothing is stored: the
// next start decides anew.
Rectangle {
    id: bar
    required property var window

    readonly property var report: window.problemObj
    visible: !!report && report.endedBadly === true
    anchors.horizontalCenter: parent.horizontalCenter
    y: 54
    width: Math.min(content.implicitWidth + 32, window.width - 48)
    height: content.implicitHeight + 20
    radius: 8
    color: Pal.ink42
    border.width: 1
    border.color: Pal.ink72
    clip: true

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 18
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Quenlet closed unexpectedly last time. Send us a problem report?"
            color: bar.window.parchment
            font.family: bar.window.body
            font.pixelSize: Sz.t14
        }
        Text {
            objectName: "endedNotNow"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Not now"
            color: bar.window.dim
            font.family: bar.window.body
            font.pixelSize: Sz.t14
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.report.dismissEndedBadly()
            }
        }
        Text {
            objectName: "endedSend"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Send…"
            color: bar.window.gold
            font.family: bar.window.body
            font.pixelSize: Sz.t14
            font.underline: true
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    bar.report.dismissEndedBadly()
                    bar.window.openReport()
                }
            }
        }
    }
}
