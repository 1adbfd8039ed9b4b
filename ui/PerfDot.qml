import QtQuick
import QtQuick.Controls

// The pick circle beside a performance row, in the page's left margin, outside the row itself so
// that a press on it never opens the album. A row that shares no part with A is dimmed and refused.
Rectangle {
    id: dot

    required property var page
    required property var row
    readonly property var win: page.window
    readonly property string letter: page.letterOf(row)
    readonly property bool offered: page.sharesWithA(row)
    readonly property bool acts: offered || letter !== ""
    readonly property color fill: letter === "A" ? Pal.gold23 : letter === "B" ? Pal.blue02 : "transparent"

    objectName: "rowDot"
    visible: page.rowDotShown(row)
    width: 22
    height: 22
    radius: 11
    opacity: acts ? 1 : 0.25
    color: fill
    border.width: 1
    border.color: letter !== "" ? fill : dotArea.containsMouse ? win.gold : Pal.gold03

    Text {
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: dot.letter
        color: Pal.ink17
        font.family: dot.win.body
        font.pixelSize: Sz.t13
    }

    MouseArea {
        id: dotArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: dot.acts ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (dot.acts)
                dot.page.togglePick(dot.row)
        }
    }

    ToolTip.visible: dotArea.containsMouse && dot.letter === ""
    ToolTip.delay: 500
    ToolTip.text: dot.offered ? "Pick for comparison" : "No part in common with A"
}
