import QtQuick
import QtQuick.Controls

// The Playlists place: one row per playlist with its size, the line that makes a new one, and
// "‹  Results" over a playlist opened from the search results. The open playlist's page is the
// wall's loader; this pane only lies beside it.
Item {
    id: pp
    objectName: "playlistsPane"

    required property Item wall
    readonly property var window: wall.window
    property alias newPlField: newPlField
    property alias plList: plList
    // Re-read on every change of the library's playlists, wherever it was made.
    readonly property var lists: library.playlists

    function countLine(entry) {
        const t = entry ? entry.tracks : undefined
        const n = t && t.length !== undefined ? t.length : 0
        return n + (n === 1 ? " track" : " tracks")
    }

    function openNamed(name) {
        const w = window
        wall.searchField.focus = false
        w.shelfFilter = ""
        w.artistFilter = ""
        w.searchQuery = ""
        w.openPlaylist = name
    }

    // Return in the name field: the library's own cleaning says what it stores, and that opens.
    function create() {
        const w = window
        const typed = String(newPlField.text).trim()
        const name = library.playlistName(typed)
        if (name !== "") {
            library.createPlaylist(typed)
            w.shelfFilter = ""
            w.artistFilter = ""
            w.openPlaylist = name
        }
        newPlField.text = ""
        w.addingPlaylist = false
    }

    Flickable {
        id: plList
        objectName: "plList"
        visible: pp.wall.visible && pp.window.libraryTab === "playlists" && pp.window.openPlaylist === ""
        x: 0
        y: 96
        width: pp.width
        height: Math.max(0, pp.height - y - pp.wall.bottomInset)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: plCol.height + 60

        Column {
            id: plCol
            objectName: "plCol"
            x: 40
            width: Math.min(plList.width - 80, 560)

            Repeater {
                model: pp.lists
                delegate: Item {
                    id: plRow
                    required property var modelData
                    objectName: "plRow"
                    readonly property string name: modelData && modelData.name ? String(modelData.name) : ""
                    width: plCol.width
                    height: 52
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: plRowHover.hovered ? Pal.ink40 : "transparent"
                    }
                    Text {
                        objectName: "plName"
                        x: 16
                        width: plRow.width - 110
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        text: plRow.name
                        color: plRowHover.hovered ? pp.window.gold : pp.window.parchment
                        font.family: pp.window.body
                        font.pixelSize: Sz.t18
                    }
                    Text {
                        objectName: "plCount"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: pp.countLine(plRow.modelData)
                        color: pp.window.dim
                        font.family: pp.window.body
                        font.pixelSize: Sz.t13
                    }
                    HoverHandler { id: plRowHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: pp.openNamed(plRow.name) }
                }
            }

            Item {
                id: newLine
                objectName: "newPlLine"
                width: plCol.width
                height: 36
                Text {
                    objectName: "newPlWords"
                    x: 22
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !pp.window.addingPlaylist
                    textFormat: Text.PlainText
                    text: "+ New playlist"
                    color: newWordsHover.hovered ? pp.window.parchment : pp.window.dim
                    font.family: pp.window.body
                    font.pixelSize: Sz.t14
                    HoverHandler { id: newWordsHover }
                    TapHandler {
                        onTapped: {
                            pp.window.addingPlaylist = true
                            newPlField.forceActiveFocus()
                        }
                    }
                }
                TextField {
                    id: newPlField
                    objectName: "newPlField"
                    x: 18
                    width: newLine.width - 36
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pp.window.addingPlaylist
                    placeholderText: "Playlist name…"
                    placeholderTextColor: Pal.gold15
                    color: pp.window.parchment
                    font.family: pp.window.body
                    font.pixelSize: Sz.t14
                    background: Rectangle {
                        color: Pal.ink11
                        radius: 5
                        border.width: 1
                        border.color: pp.window.gold
                    }
                    Keys.onReturnPressed: pp.create()
                    Keys.onEnterPressed: pp.create()
                    Keys.onEscapePressed: {
                        newPlField.text = ""
                        pp.window.addingPlaylist = false
                    }
                    QeFieldMenu { field: newPlField }
                }
            }
        }
    }

    // Over a playlist opened from the search results, while the word is remembered.
    Text {
        id: plBack
        objectName: "plBack"
        z: 2
        visible: pp.window.openPlaylist !== "" && pp.window.openPlaylist === pp.wall.findReturnList
                 && pp.wall.findReturn !== ""
        x: 40
        // Just under the top bar's line (y 63), which would run through the words 8 px below the
        // page's top (46); the page's title starts lower down.
        y: 66
        textFormat: Text.PlainText
        text: "‹  Results"
        color: plBackHover.hovered ? pp.window.gold : pp.window.parchment
        font.family: pp.window.body
        font.pixelSize: Sz.t16
        Rectangle {
            z: -1
            x: -12
            y: -12
            width: parent.width + 24
            height: parent.height + 24
            radius: 20
            color: plBackHover.hovered ? Pal.ink40 : "transparent"
        }
        HoverHandler { id: plBackHover; margin: 12; cursorShape: Qt.PointingHandCursor }
        TapHandler { margin: 12; onTapped: pp.wall.backToResults() }
    }
}
