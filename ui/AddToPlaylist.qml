import QtQuick
import QtQuick.Controls

// Puts tracks into a playlist: an existing one from the list, or a new one named on the spot.
// The library keeps the playlists; this only shows their names and sizes and asks it to fill them.
FocusScope {
    id: addOv

    required property var window
    property var pending: []
    property bool naming: false
    readonly property var lists: library.playlists

    visible: false

    function openFor(tracks) {
        pending = tracks ? tracks : []
        naming = false
        nameField.text = ""
        visible = true
        forceActiveFocus()
    }

    function close() {
        visible = false
        naming = false
        focus = false
        // An invisible item that kept the keyboard would take the next key.
        if (window.contentItem)
            window.contentItem.forceActiveFocus()
    }

    function pick(name) {
        library.addToPlaylist(String(name), pending)
        close()
    }

    function submitName() {
        const name = nameField.text.trim()
        if (name !== "") {
            library.createPlaylist(name)
            library.addToPlaylist(name, pending)
        }
        close()
    }

    Keys.onEscapePressed: close()

    Rectangle {
        anchors.fill: parent
        color: Pal.veil07
        MouseArea {
            objectName: "addBackdrop"
            anchors.fill: parent
            onClicked: addOv.close()
        }
    }

    Rectangle {
        id: card
        objectName: "addCard"
        anchors.centerIn: parent
        width: 300
        height: content.implicitHeight
        color: Pal.ink14
        border.width: 1
        border.color: Pal.ink56
        radius: 10
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Column {
            id: content
            width: parent.width
            Text {
                leftPadding: 18
                topPadding: 15
                bottomPadding: 9
                textFormat: Text.PlainText
                text: "ADD TO PLAYLIST"
                color: addOv.window.gold
                font.family: addOv.window.body
                font.pixelSize: Sz.t12
                font.letterSpacing: 2
            }
            Repeater {
                model: addOv.lists
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "playlistRow-" + index
                    width: content.width
                    height: 38
                    color: rowMouse.containsMouse ? Pal.ink29 : "transparent"
                    Text {
                        x: 18
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 18 - count.width - 16 - 8
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: String(parent.modelData.name)
                        color: addOv.window.parchment
                        font.family: addOv.window.body
                        font.pixelSize: Sz.t15
                    }
                    Text {
                        id: count
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: String(parent.modelData.tracks ? parent.modelData.tracks.length : 0)
                        color: Pal.gold15
                        font.family: addOv.window.mono
                        font.pixelSize: Sz.t11
                    }
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: addOv.pick(parent.modelData.name)
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Pal.ink40
            }
            Text {
                objectName: "newPlaylist"
                visible: !addOv.naming
                width: parent.width
                leftPadding: 18
                topPadding: 11
                bottomPadding: 13
                textFormat: Text.PlainText
                text: "+ New playlist…"
                color: addOv.window.gold
                font.family: addOv.window.body
                font.pixelSize: Sz.t15
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        addOv.naming = true
                        nameField.forceActiveFocus()
                    }
                }
            }
            Item {
                visible: addOv.naming
                width: parent.width
                height: nameField.height + 9 + 13
                TextField {
                    id: nameField
                    objectName: "playlistName"
                    x: 14
                    y: 9
                    width: parent.width - 28
                    placeholderText: "Name…"
                    placeholderTextColor: Pal.gold15
                    color: addOv.window.parchment
                    font.family: addOv.window.body
                    font.pixelSize: Sz.t15
                    background: Rectangle {
                        color: Pal.ink04
                        radius: 5
                        border.width: 1
                        border.color: addOv.window.gold
                    }
                    onAccepted: addOv.submitName()
                    Keys.onEscapePressed: addOv.close()
                    QeFieldMenu { field: nameField }
                }
            }
        }
    }
}
