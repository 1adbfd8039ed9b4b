import QtQuick
import QtQuick.Controls

// The right-click menu of a text field. Place it inside the field and name the field: it is never
// taken from the parent, so wrapping the field later cannot leave the menu without one.
Item {
    id: root

    required property var field

    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        // Left clicks are not taken at all: selecting, placing the cursor and double-clicking stay
        // the field's.
        acceptedButtons: Qt.RightButton
        onClicked: {
            // Focus first, so that a paste lands in a field with a cursor.
            root.field.forceActiveFocus()
            fieldMenu.popup()
        }
    }

    QeMenu {
        id: fieldMenu
        // A menu that took the focus would end the field's editing before it even showed, and the
        // field would not get its cursor back. Its entries do not take it on a click either: the
        // field would drop its selection before the entry acted on it.
        focus: false

        QeMenuItem {
            focusPolicy: Qt.NoFocus
            text: qsTr("Cut")
            enabled: root.field.selectedText.length > 0 && !root.field.readOnly
            onTriggered: root.field.cut()
        }
        QeMenuItem {
            focusPolicy: Qt.NoFocus
            text: qsTr("Copy")
            enabled: root.field.selectedText.length > 0
            onTriggered: root.field.copy()
        }
        QeMenuItem {
            focusPolicy: Qt.NoFocus
            text: qsTr("Paste")
            enabled: root.field.canPaste
            onTriggered: root.field.paste()
        }
        QeMenuItem {
            focusPolicy: Qt.NoFocus
            text: qsTr("Select all")
            enabled: root.field.length > 0
            onTriggered: root.field.selectAll()
        }
    }
}
