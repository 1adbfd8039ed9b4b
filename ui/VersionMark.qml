import QtQuick
import QtQuick.Controls

// A small framed word after a version's head ("THIS ALBUM", "PLAYS"), standing 3 px below the
// top of the head line.
Item {
    id: mark

    property var win: null
    property string word: ""
    property color border: Pal.ink64
    property color ink: Pal.paper07
    property string tip: ""

    implicitWidth: frame.width
    implicitHeight: frame.y + frame.height
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: frame
        y: 3
        width: label.implicitWidth + 10
        height: label.implicitHeight + 2
        radius: 3
        color: "transparent"
        border.width: 1
        border.color: mark.border
        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: mark.word
            color: mark.ink
            font.family: mark.win ? mark.win.mono : "DejaVu Sans Mono"
            font.pixelSize: Sz.t9
            font.letterSpacing: 1
        }
    }
    HoverHandler {
        id: markHover
        enabled: mark.tip !== ""
    }
    ToolTip.visible: markHover.hovered && tip !== ""
    ToolTip.text: tip
}
