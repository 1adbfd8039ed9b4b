import QtQuick

// Where the record lives on disk, at the bottom of the page's column: quiet until looked at. A
// left press opens the folder; a right press offers copying the path.
Column {
    id: folderLine

    required property var page
    readonly property var win: page.window
    readonly property string albumPath: win.album && win.album.path ? String(win.album.path) : ""
    readonly property alias folderMenu: folderMenu

    visible: albumPath !== ""
    width: parent ? parent.width : 0

    Item { width: 1; height: 16 }
    Rectangle {
        width: folderLine.width
        height: 1
        color: Pal.ink28
    }
    Item { width: 1; height: 12 }
    Row {
        width: folderLine.width
        spacing: 10
        Text {
            y: 2
            textFormat: Text.PlainText
            text: "FOLDER"
            color: Pal.ink64
            font.family: folderLine.win.mono
            font.pixelSize: Sz.t10
            font.letterSpacing: 2.5
        }
        // Plain text with one press area: a selectable text would swallow the right press.
        Text {
            id: folderText
            objectName: "folderText"
            width: Math.max(0, folderLine.width - 70)
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            text: folderLine.win.folderDisplay(folderLine.albumPath)
            color: folderArea.containsMouse ? folderLine.win.gold : Pal.ink64
            font.family: folderLine.win.mono
            font.pixelSize: Sz.t11
            MouseArea {
                id: folderArea
                objectName: "folderArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: mouse => {
                    if (mouse.button === Qt.RightButton)
                        folderMenu.popup(folderText, mouse.x, mouse.y)
                    else
                        folderLine.win.openFolder(folderLine.albumPath)
                }
            }
        }
    }

    QeMenu {
        id: folderMenu
        objectName: "folderMenu"
        QeMenuItem {
            text: "Copy path"
            onTriggered: folderLine.win.copyToClipboard(
                typeof paths !== "undefined" && paths ? paths.full(folderLine.albumPath) : folderLine.albumPath)
        }
        QeMenuItem {
            text: "Open folder"
            onTriggered: folderLine.win.openFolder(folderLine.albumPath)
        }
    }
}
