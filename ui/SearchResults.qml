import QtQuick
import QtQuick.Controls
import Quenlet 1.0

// The grouped search results over the wall: artists as faces, albums as sleeves, tracks, shelves
// and playlists as rows, and one group shown whole, page by page. The finds run in `finder`; the
// pane asks nothing of its own.
Item {
    id: pane
    objectName: "findPane"

    required property Item wall
    // Makes one of the wall's sleeves; the sleeve takes its album row as `row`.
    required property Component sleeveMaker
    readonly property var window: wall.window
    property alias finder: finder
    property alias findFlick: findFlick
    property alias allGrid: allGrid

    // The answer shown; a test may hand in a result map of its own.
    property var f: finder.found || ({})
    readonly property int inner: width - 80
    readonly property int tileW: Math.round(188 * window.coverScale) + 20
    readonly property var artists: rowsOf("artists")
    readonly property var albums: rowsOf("albums")
    readonly property var tracks: rowsOf("tracks")
    readonly property var genres: rowsOf("genres")
    readonly property var lists: rowsOf("playlists")
    readonly property int artistsShown: Math.min(artists.length, Math.max(1, Math.floor(inner / 132)))
    readonly property int albumsShown: Math.min(albums.length, Math.max(1, Math.floor((inner + 20) / tileW)))
    readonly property int tracksShown: Math.min(tracks.length, 6)
    readonly property int genresShown: Math.min(genres.length, 4)
    readonly property int listsShown: Math.min(lists.length, 4)
    readonly property bool rightShown: genres.length > 0 || lists.length > 0
    // The open group's rows as one array, read by the grid's cells.
    property var allList: []

    FindModel {
        id: finder
        lib: library
        term: pane.wall.findMode ? pane.window.searchQuery : ""
    }

    function rowsOf(kind) {
        const v = f[kind]
        return v && v.length !== undefined ? v : []
    }

    function total(kind) {
        const v = kind === "tracks" ? f.trackHits : f[kind + "Total"]
        return Number(v) || 0
    }

    function firstAlbum() {
        const a = albums.length > 0 ? albums[0] : null
        return a && a.path ? a : null
    }

    function trackSub(row) {
        const album = row && row.album ? String(row.album) : ""
        const artist = row && row.artist ? String(row.artist) : ""
        return artist !== "" ? album + " - " + artist : album
    }

    function countLine(n, one, many) {
        const k = Number(n) || 0
        return k + (k === 1 ? one : many)
    }

    // Taking the focus notes the typed word among the recent searches.
    function dropFocus() {
        wall.searchField.focus = false
    }

    // The typed word, then the box emptied: its debounce later finds nothing to commit.
    function leaveBox() {
        const came = String(wall.searchField.text).trim()
        dropFocus()
        wall.searchField.text = ""
        return came
    }

    function openTrack(row) {
        if (!row || !row.dir)
            return
        const a = library.albumByDir(row.dir)
        if (!a || !a.title)
            return
        a.path = row.dir
        a.tracklist = library.tracksFor(row.dir)
        window.openAlbum(a, Number(row.index) || 0)
    }

    function openArtist(name) {
        const came = leaveBox()
        window.searchQuery = ""
        window.shelfFilter = ""
        window.artistFilter = name
        window.artistsFrom = "artists"
        wall.findReturn = came
    }

    function openShelf(name) {
        const came = leaveBox()
        window.searchQuery = ""
        window.artistFilter = ""
        window.shelfFilter = name
        wall.findReturn = came
    }

    function openList(name) {
        const came = leaveBox()
        wall.findReturn = came
        wall.findReturnList = name
        window.searchQuery = ""
        window.libraryTab = "playlists"
        window.openPlaylist = name
    }

    // A fetch made while another runs is dropped, so it is asked again while the results hold.
    Timer {
        id: findFaces
        objectName: "findFaces"
        interval: 1500
        repeat: true
        running: pane.wall.findMode
        onTriggered: library.fetchArtistFaces()
    }

    Rectangle {
        anchors.fill: parent
        color: Pal.ink17
    }

    Text {
        objectName: "findNothing"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 80)
        elide: Text.ElideMiddle
        visible: finder.empty
        textFormat: Text.PlainText
        text: "Nothing matches “" + String(pane.wall.searchField.text).trim() + "”."
        color: pane.window.dim
        font.family: pane.window.body
        font.pixelSize: Sz.t16
    }

    // ---- The groups ---------------------------------------------------------------------------
    Flickable {
        id: findFlick
        objectName: "findFlick"
        anchors.fill: parent
        visible: finder.allKind === ""
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: findCol.height + 60
        ScrollBar.vertical: QeScrollBar {}

        Column {
            id: findCol
            objectName: "findCol"
            x: 40
            y: 8
            width: pane.inner
            spacing: 6

            FindHead { objectName: "headArtists"; kind: "artists"; label: "ARTISTS"; shown: pane.artistsShown; results: pane }
            Row {
                id: artistRow
                objectName: "artistRow"
                visible: pane.artistsShown > 0
                height: visible ? 150 : 0
                spacing: 12
                Repeater {
                    model: pane.artists.slice(0, pane.artistsShown)
                    delegate: FindFace {
                        required property var modelData
                        objectName: "findFace"
                        who: modelData.artist ? String(modelData.artist) : ""
                        n: Number(modelData.count) || 0
                        tick: pane.wall.faceTick
                        window: pane.window
                        results: pane
                    }
                }
            }

            FindHead { objectName: "headAlbums"; kind: "albums"; label: "ALBUMS"; shown: pane.albumsShown; results: pane }
            Row {
                id: albumRow
                objectName: "albumRow"
                visible: pane.albumsShown > 0
                spacing: 20
                Repeater {
                    model: pane.albums.slice(0, pane.albumsShown)
                    delegate: Loader {
                        required property var modelData
                        objectName: "findSleeve"
                        sourceComponent: pane.sleeveMaker
                        onLoaded: item.row = Qt.binding(() => modelData)
                    }
                }
            }

            // Placed by hand: a positioner would skip the empty tracks column and pull the shelves left.
            Item {
                objectName: "findLower"
                width: pane.inner
                height: Math.max(tracksCol.height, pane.rightShown ? rightCol.height : 0)
                visible: pane.tracksShown > 0 || pane.rightShown
                Column {
                    id: tracksCol
                    objectName: "tracksCol"
                    width: pane.rightShown ? (pane.inner - 44) * 0.58 : pane.inner - 44
                    spacing: 2
                    FindHead { objectName: "headTracks"; kind: "tracks"; label: "TRACKS"; shown: pane.tracksShown; results: pane }
                    Repeater {
                        model: pane.tracks.slice(0, pane.tracksShown)
                        delegate: FindRow {
                            required property var modelData
                            objectName: "trackRow"
                            results: pane
                            head: modelData.title ? String(modelData.title) : ""
                            sub: pane.trackSub(modelData)
                            tint: modelData.base ? modelData.base : Pal.ink46
                            art: modelData.cover ? String(modelData.cover) : ""
                            onPicked: pane.openTrack(modelData)
                        }
                    }
                }
                Column {
                    id: rightCol
                    objectName: "rightCol"
                    x: (pane.inner - 44) * 0.58 + 44
                    visible: pane.rightShown
                    width: (pane.inner - 44) * 0.42
                    spacing: 2
                    FindHead { objectName: "headShelves"; kind: "genres"; label: "SHELVES"; shown: pane.genresShown; results: pane }
                    Repeater {
                        model: pane.genres.slice(0, pane.genresShown)
                        delegate: FindRow {
                            required property var modelData
                            objectName: "shelfRow"
                            results: pane
                            glyph: "▤"
                            head: modelData.genre ? String(modelData.genre) : ""
                            sub: pane.countLine(modelData.count, " album", " albums")
                            onPicked: pane.openShelf(String(modelData.genre || ""))
                        }
                    }
                    FindHead { objectName: "headPlaylists"; kind: "playlists"; label: "PLAYLISTS"; shown: pane.listsShown; results: pane }
                    Repeater {
                        model: pane.lists.slice(0, pane.listsShown)
                        delegate: FindRow {
                            required property var modelData
                            objectName: "listRow"
                            results: pane
                            glyph: "♫"
                            head: modelData.name ? String(modelData.name) : ""
                            sub: pane.countLine(modelData.tracks, " track", " tracks")
                            onPicked: pane.openList(String(modelData.name || ""))
                        }
                    }
                }
            }
        }
    }

    // ---- One group whole --------------------------------------------------------------------------
    Item {
        id: allView
        objectName: "allView"
        anchors.fill: parent
        visible: finder.allKind !== ""

        readonly property string kind: finder.allKind
        readonly property bool listKind: kind === "tracks" || kind === "genres" || kind === "playlists"

        // The grid's model only ever grows by the rows of a page, so the place in it holds.
        ListModel { id: allCells }

        function follow() {
            const rows = finder.allRows
            if (finder.allKind === "" || rows.length < allCells.count) {
                allCells.clear()
                pane.allList = rows
            } else {
                // A page only adds rows after the ones shown: added in place, they leave the cells
                // already made as they are instead of binding every one of them again.
                const list = pane.allList
                for (let i = list.length; i < rows.length; ++i)
                    list.push(rows[i])
            }
            for (let i = allCells.count; i < rows.length; ++i)
                allCells.append({ at: i })
            Qt.callLater(allView.fillView)
        }

        // A page that leaves the grid no taller than its view never reaches the bottom: the next
        // one is asked at once, so a tall window does not stop after one page.
        function fillView() {
            if (!allView.visible || !pane.wall.findMode || finder.allKind === "")
                return
            // Worked out from the rows, since the grid's own height follows only at its next layout.
            const cols = Math.max(1, Math.floor(allGrid.width / allGrid.cellWidth))
            const tall = Math.ceil(allCells.count / cols) * allGrid.cellHeight
            if (tall <= allGrid.height && allCells.count < finder.allTotal)
                finder.more()
        }

        Connections {
            target: finder
            function onAllChanged() { allView.follow() }
        }
        onVisibleChanged: if (visible) Qt.callLater(allView.fillView)

        Row {
            id: allHead
            objectName: "allHead"
            x: 40
            y: 10
            spacing: 12
            Text {
                id: allBack
                objectName: "allBack"
                textFormat: Text.PlainText
                text: "‹  Results"
                color: allBackHover.hovered ? pane.window.gold : pane.window.parchment
                font.family: pane.window.body
                font.pixelSize: Sz.t16
                Rectangle {
                    z: -1
                    x: -12
                    y: -12
                    width: parent.width + 24
                    height: parent.height + 24
                    radius: 20
                    color: allBackHover.hovered ? Pal.ink40 : "transparent"
                }
                HoverHandler { id: allBackHover; margin: 12; cursorShape: Qt.PointingHandCursor }
                TapHandler { margin: 12; onTapped: finder.closeAll() }
            }
            Text {
                objectName: "allTitle"
                textFormat: Text.PlainText
                text: "·   " + ({ artists: "Artists", albums: "Albums", tracks: "Tracks", genres: "Shelves",
                                  playlists: "Playlists" }[allView.kind] || "") + "   " + finder.allTotal
                color: pane.window.dim
                font.family: pane.window.body
                font.pixelSize: Sz.t16
            }
        }

        GridView {
            id: allGrid
            objectName: "allGrid"
            x: 40
            y: 52
            width: parent.width - 80
            height: Math.max(0, parent.height - y)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cacheBuffer: 600
            model: allCells
            cellWidth: allView.kind === "albums" ? pane.tileW
                     : allView.kind === "artists" ? 132 : Math.max(320, Math.floor(width / 2))
            cellHeight: allView.kind === "albums" ? Math.round(188 * pane.window.coverScale) + 48 + 18
                      : allView.kind === "artists" ? 156 : 60
            ScrollBar.vertical: QeScrollBar {}
            onAtYEndChanged: if (atYEnd && allView.visible && contentHeight > 0) finder.more()
            onHeightChanged: Qt.callLater(allView.fillView)

            delegate: Item {
                id: cell
                required property int at
                readonly property var row: pane.allList[at] || ({})
                width: allGrid.cellWidth
                height: allGrid.cellHeight
                Loader {
                    objectName: allView.kind === "albums" ? "allAlbum" : allView.kind === "artists" ? "allArtist" : "allLine"
                    sourceComponent: allView.kind === "albums" ? pane.sleeveMaker
                                   : allView.kind === "artists" ? allArtist : allLine
                    onLoaded: item.row = Qt.binding(() => cell.row)
                }
            }
        }

        Component {
            id: allArtist
            FindFace {
                property var row: ({})
                who: row.artist ? String(row.artist) : ""
                n: Number(row.count) || 0
                tick: pane.wall.faceTick
                window: pane.window
                results: pane
            }
        }
        Component {
            id: allLine
            FindRow {
                property var row: ({})
                width: allGrid.cellWidth - 24
                results: pane
                head: row.title ? String(row.title) : row.genre ? String(row.genre) : row.name ? String(row.name) : ""
                glyph: allView.kind === "genres" ? "▤" : allView.kind === "playlists" ? "♫" : ""
                tint: row.base ? row.base : Pal.ink46
                art: row.cover ? String(row.cover) : ""
                sub: allView.kind === "tracks" ? pane.trackSub(row)
                   : allView.kind === "genres" ? pane.countLine(row.count, " album", " albums")
                   : pane.countLine(row.tracks, " track", " tracks")
                onPicked: {
                    if (allView.kind === "tracks")
                        pane.openTrack(row)
                    else if (allView.kind === "genres")
                        pane.openShelf(String(row.genre || ""))
                    else
                        pane.openList(String(row.name || ""))
                }
            }
        }
    }
}
