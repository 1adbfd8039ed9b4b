import QtQuick
import QtQuick.Controls

// The head of the record page's right column: the shelves the record is filed on, its title with
// the title menu, and the artist row (the link to the artist's wall, the pencil for the tag
// editor, the names mark). It shows the record open on the page, never the one sounding.
Column {
    id: block

    required property var page
    readonly property var window: page.window
    readonly property var album: window.album ? window.album : ({})
    readonly property string path: album.path ? String(album.path) : ""
    readonly property bool synthetic: album.synthetic === true
    readonly property bool compact: page.compact
    // The tag editor is not in the window yet: the pencil waits for it.
    readonly property bool editorThere: !!page.editOverlay && typeof page.editOverlay.openFor === "function"

    property alias shelvesLine: shelvesLine
    property alias titleEdit: titleEdit
    property alias titleMenu: titleMenu
    property alias npArtistRow: npArtistRow
    property alias npArtistLink: npArtistLink
    property alias pencil: pencil
    property alias namesMark: namesMark
    property alias nmTip: nmTip

    // Worked out afresh on every reassignment of the page's record.
    property bool mixtapeNow: false
    property bool fineOffered: false
    property var shelves: []

    spacing: compact ? 9 : 14

    function refreshRecord() {
        mixtapeNow = path !== "" && library.isMixtape(path) === true
        fineOffered = path !== "" && library.notAllHere(path) === true
        const fallback = album.genre ? String(album.genre) : ""
        const s = window.npPath !== "" ? page.later("shelvesShown", [window.npPath, fallback]) : []
        shelves = s ? s : []
    }

    function openArtist() {
        const w = window
        w.trail = []
        w.openPlaylist = ""
        w.searchQuery = ""
        w.shelfFilter = ""
        w.recentWall = false
        w.severalWall = false
        const who = page.worksInfo.artistTarget(npArtistLink.text)
        w.artistFilter = who
        w.artistsFrom = "artists"
        w.artistFromPlaying = who
        w.libraryTab = "albums"
        w.screen = "wall"
    }

    Component.onCompleted: refreshRecord()
    Connections {
        target: block.window
        function onAlbumChanged() { block.refreshRecord() }
    }

    Text {
        id: shelvesLine
        objectName: "shelvesLine"
        width: block.width
        visible: block.shelves.length > 0
        textFormat: Text.PlainText
        text: block.shelves.join("  ·  ").toUpperCase()
        color: block.window.gold
        font.family: block.window.body
        font.pixelSize: Sz.t13
        font.letterSpacing: 4
        wrapMode: Text.WordWrap
    }

    TextEdit {
        id: titleEdit
        objectName: "recordTitle"
        width: block.width
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        text: block.album.title ? String(block.album.title) : ""
        color: block.window.parchment
        selectionColor: block.window.gold
        selectedTextColor: Pal.ink17
        font.family: block.window.body
        font.weight: Font.Medium
        font.pixelSize: block.compact ? 26 : Sz.npTitle
        wrapMode: TextEdit.WordWrap

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: mouse => titleMenu.popup()
        }
    }

    QeMenu {
        id: titleMenu
        objectName: "titleMenu"

        QeMenuItem {
            objectName: "copyTitle"
            text: "Copy title"
            onTriggered: block.window.copyToClipboard(block.album.title ? String(block.album.title) : "")
        }
        QeMenuItem {
            objectName: "copyArtistTitle"
            text: "Copy artist - title"
            onTriggered: block.window.copyToClipboard((block.album.artist ? String(block.album.artist) : "") + " - "
                                                      + (block.album.title ? String(block.album.title) : ""))
        }
        QeMenuItem {
            objectName: "copyPath"
            text: "Copy path"
            enabled: block.path !== ""
            onTriggered: block.window.copyToClipboard(paths.full(block.path))
        }
        QeMenuItem {
            objectName: "openFolder"
            text: "Open folder"
            enabled: block.path !== ""
            onTriggered: block.window.openFolder(block.path)
        }
        QeMenuItem {
            objectName: "mixtapeEntry"
            text: block.path !== "" && block.mixtapeNow ? "This is a record" : "This is a mixtape"
            enabled: block.path !== "" && !block.synthetic
            onTriggered: {
                library.setMixtape(block.path, !library.isMixtape(block.path))
                block.refreshRecord()
            }
        }
        QeMenuItem {
            objectName: "fineEntry"
            text: "This record is fine"
            visible: block.path !== "" && block.fineOffered
            height: visible ? implicitHeight : 0
            onTriggered: {
                library.setAllHere(block.path, true)
                block.refreshRecord()
            }
        }
    }

    Row {
        id: npArtistRow
        objectName: "npArtistRow"
        spacing: 14

        TextMetrics {
            id: npArtistTm
            font: npArtistLink.font
            text: npArtistLink.text
        }

        TextEdit {
            id: npArtistLink
            objectName: "npArtistLink"
            readonly property bool linkable: block.path !== "" && !block.synthetic && text !== ""
            readonly property bool hot: linkable && artistLinkHov.hovered
            // Whether text was selected when the press came: a tap then only ends the selection.
            property bool selectingAtPress: false
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(Math.ceil(npArtistTm.advanceWidth) + 2, block.width - 2 * (26 + 14)))
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            text: block.album.artist ? String(block.album.artist) : ""
            font.family: block.window.body
            font.pixelSize: block.compact ? Sz.t18 : Sz.t22
            font.underline: hot
            color: hot ? block.window.gold : block.window.dim
            selectionColor: block.window.gold
            selectedTextColor: Pal.ink17
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere

            HoverHandler {
                id: artistLinkHov
                cursorShape: npArtistLink.linkable ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
            TapHandler {
                objectName: "artistTap"
                gesturePolicy: TapHandler.DragThreshold
                onPressedChanged: {
                    if (pressed)
                        npArtistLink.selectingAtPress = npArtistLink.selectedText !== ""
                }
                onTapped: {
                    if (npArtistLink.linkable && !npArtistLink.selectingAtPress && npArtistLink.selectedText === "")
                        block.openArtist()
                }
            }
        }

        Rectangle {
            id: pencil
            objectName: "pencil"
            anchors.verticalCenter: parent.verticalCenter
            visible: block.page.headHovered && block.path !== "" && !block.synthetic && block.editorThere
            width: 26
            height: 26
            radius: 13
            color: pencHover.hovered ? Pal.ink47 : "transparent"
            border.width: 1
            border.color: pencHover.hovered ? block.window.gold : Pal.ink59
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "✎"
                color: block.window.gold
                font.pixelSize: Sz.t13
            }
            HoverHandler {
                id: pencHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: block.page.editOverlay.openFor(block.window.album)
            }
        }

        Rectangle {
            id: namesMark
            objectName: "namesMark"
            readonly property string dir: block.window.album && block.window.album.path ? String(block.window.album.path) : ""
            property int state: 0
            anchors.verticalCenter: parent.verticalCenter
            visible: state > 0 && dir !== ""
            width: 26
            height: 26
            radius: 13
            color: nmHov.hovered ? Pal.ink47 : "transparent"
            border.width: 1
            border.color: nmHov.hovered ? block.window.gold : Pal.ink59

            function refresh() {
                const s = dir !== "" ? block.page.later("suggestedNamesState", [dir]) : 0
                state = s === undefined || s === null ? 0 : Number(s)
            }

            function flip() {
                if (dir === "")
                    return
                if (block.page.later("toggleSuggestedNames", [dir]) !== true) {
                    refresh()
                    return
                }
                refresh()
                const w = block.window
                const fresh = library.albumByDir(dir)
                const copy = {}
                for (const k in w.album)
                    copy[k] = w.album[k]
                if (fresh && fresh.title !== undefined) {
                    copy.title = fresh.title
                    copy.artist = fresh.artist
                    copy.genre = fresh.genre
                }
                copy.tracklist = library.tracksFor(dir)
                w.album = copy
                const np = w.npAlbum
                if (np && np.path !== undefined && String(np.path) === dir) {
                    const sounding = {}
                    for (const k in np)
                        sounding[k] = np[k]
                    if (fresh && fresh.title !== undefined) {
                        sounding.title = fresh.title
                        sounding.artist = fresh.artist
                    }
                    w.npAlbum = sounding
                    w.syncRemoteNp()
                }
            }

            Component.onCompleted: refresh()
            onDirChanged: refresh()
            Connections {
                target: library
                function onShelvesChanged() { namesMark.refresh() }
            }

            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "♫"
                color: namesMark.state === 1 ? block.window.gold : Pal.gold13
                font.pixelSize: Sz.t14
            }
            HoverHandler {
                id: nmHov
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: namesMark.flip()
            }
            ToolTip {
                id: nmTip
                objectName: "nmTip"
                visible: nmHov.hovered
                delay: 350
                text: namesMark.state === 1
                      ? "Track names from the album database. The disc gives none. Click to show what the disc says."
                      : "Track names as the disc gives them. Click to show the names from the album database."
                contentItem: Text {
                    TextMetrics {
                        id: nmTm
                        font.family: block.window.body
                        font.pixelSize: Sz.t13
                        text: nmTip.text
                    }
                    textFormat: Text.PlainText
                    text: nmTip.text
                    color: block.window.parchment
                    font.family: block.window.body
                    font.pixelSize: Sz.t13
                    wrapMode: Text.WordWrap
                    width: Math.min(320, Math.ceil(nmTm.advanceWidth) + 1)
                }
                background: Rectangle {
                    color: Pal.ink25
                    radius: 6
                    border.width: 1
                    border.color: Pal.ink64
                }
            }
        }
    }
}
