import QtQuick
import Quenlet 1.0

// A change the library could not save, or where it found the music folders at start: shown near
// the bottom over every screen. A tap empties it; the window's timers empty it otherwise.
Rectangle {
    id: box
    required property var window

    readonly property int natural: Math.ceil(measure.implicitWidth)
    visible: window.saveNote !== ""
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 96
    width: Math.min(natural + 32, window.width - 48)
    height: noteText.implicitHeight + 20
    radius: 6
    color: Pal.ink42
    border.width: 1
    border.color: Pal.red14

    // The widest line as it comes; the shown text wraps within the box.
    Text {
        id: measure
        visible: false
        textFormat: Text.PlainText
        text: box.window.saveNote
        font: noteText.font
    }
    Text {
        id: noteText
        objectName: "saveNoteText"
        anchors.centerIn: parent
        width: box.width - 32
        textFormat: Text.PlainText
        text: box.window.saveNote
        color: Pal.paper11
        font.family: box.window.body
        font.pixelSize: Sz.t13
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }
    // Empties at the press and lets it go on: the note stops nothing under it.
    MouseArea {
        anchors.fill: parent
        onPressed: function (mouse) {
            box.window.saveNote = ""
            mouse.accepted = false
        }
    }
}
