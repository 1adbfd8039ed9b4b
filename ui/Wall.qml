import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Quenlet 1.0

// The library wall, the home screen: the top bar with the search box, and the shelves of sleeves.
// It draws nothing of its own; every navigation state lives in the window, and the wall derives
// from it which view shows.
Item {
    id: wallView

    required property var window
    required property var addOverlay
    required property var shelfIndexModel
    required property var genreIndexModel
    required property var genreTilesModel
    required property var genreSmallModel
    required property var genreListModel
    required property var trackResultsModel
    required property var artistIndexModel

    property real bottomInset: 0
    property bool worksShowing: false
    property string findReturn: ""
    property string findReturnList: ""

    property alias searchField: searchField
    // The Artists grid's face counter, which every face of the search reads too.
    readonly property int faceTick: artistsGrid.faceTick
    property alias searchDebounce: searchDebounce
    property alias playlistLoader: plLoader
    readonly property var playlistView: plLoader.item
    // Who answers the later questions of an artist's wall (related artists, a composer's works).
    property var answers: library

    // The one guard in front of the later questions: an asker the library lacks is passed over.
    function askLater(asker, name) {
        const a = answers
        if (a && typeof a[asker] === "function")
            a[asker](name)
    }

    // The window's instance sets no visibility: the rule lives here, so the wall never shows
    // through the settings screen.
    visible: window.screen === "wall" && library.folders.length > 0
    enabled: visible

    readonly property bool onAlbums: window.libraryTab === "albums"
    readonly property bool lineMode: onAlbums && window.artistFilter === "" && window.searchQuery === ""
                                     && window.openPlaylist === ""
    readonly property bool recentWallOn: onAlbums && window.recentWall && window.artistFilter === ""
                                         && window.searchQuery === "" && window.openPlaylist === ""
    readonly property bool recentGrid: (lineMode && window.shelfFilter === "" && !window.severalWall) || recentWallOn
    readonly property bool severalGrid: lineMode && window.shelfFilter === "" && window.severalWall && !recentWallOn
    readonly property bool artistWall: onAlbums && window.artistFilter !== "" && window.searchQuery === ""
                                       && window.openPlaylist === ""
    readonly property bool findMode: onAlbums && window.searchQuery.length >= 1 && window.artistFilter === ""
                                     && window.shelfFilter === "" && window.openPlaylist === ""
    // The Genres and Playlists places have no line of words under the bar.
    readonly property int zoneTop: {
        const t = window.libraryTab
        if (t === "genres" || t === "playlists")
            return 86
        if (t === "albums" && window.openPlaylist !== "" && window.artistFilter === "" && window.shelfFilter === ""
                && window.searchQuery === "" && !window.recentWall)
            return 86
        return 118
    }
    readonly property bool recentShows: searchField.activeFocus && searchField.text === ""
                                        && window.recentSearches.length > 0

    function crateName(genre) {
        const g = String(genre === undefined || genre === null ? "" : genre)
        if (g === "")
            return library.uiWords.newArrivals
        if (g === "\u0001versions")
            return library.uiWords.versions
        return g
    }

    // Enter opens the first album already on show, asking nothing of the database.
    function firstFoundAlbum() {
        if (!findMode)
            return null
        const a = findPane.firstAlbum()
        return a && a.path ? a : null
    }

    function backToResults() {
        const t = findReturn
        findReturn = ""
        findReturnList = ""
        window.artistFilter = ""
        window.shelfFilter = ""
        window.openPlaylist = ""
        window.recentWall = false
        window.severalWall = false
        window.libraryTab = "albums"
        searchField.text = t
        window.searchQuery = t.toLowerCase()
        // The word is committed already; a late commit of the timer would only repeat it.
        searchDebounce.stop()
    }

    function leaveRecent() {
        const w = window
        if (w.recentWall && (w.artistFilter !== "" || w.shelfFilter !== "" || w.libraryTab !== "albums"))
            w.recentWall = false
        if (w.severalWall && (w.artistFilter !== "" || w.shelfFilter !== "" || w.libraryTab !== "albums"
                              || w.searchQuery !== ""))
            w.severalWall = false
    }

    function forgetIfLeft() {
        if (findReturn !== "" && window.artistFilter === "" && window.shelfFilter === "")
            findReturn = ""
        if (window.artistFromPlaying !== "" && window.artistFilter !== window.artistFromPlaying)
            window.artistFromPlaying = ""
    }

    // A face of the grid or a row of the list opens the artist's wall; the tab changes last.
    function openArtistFace(name) {
        const w = window
        searchField.focus = false
        w.shelfFilter = ""
        w.artistFilter = name
        w.artistsFrom = w.libraryTab === "composers" ? "composers" : "artists"
        w.libraryTab = "albums"
    }

    function toCrates() {
        window.artistFilter = ""
        window.shelfFilter = ""
        window.recentWall = false
        window.severalWall = false
        window.libraryTab = "genres"
    }

    function guardBareWall() {
        const w = window
        if (w.libraryTab === "albums" && w.openPlaylist === "" && w.searchQuery === "" && w.artistFilter === ""
                && w.shelfFilter === "" && !w.recentWall && !w.severalWall)
            w.libraryTab = "genres"
    }

    function leaveScope() {
        const w = window
        if (findReturn !== "") {
            backToResults()
            return
        }
        if (w.artistFromPlaying !== "" && w.artistFromPlaying === w.artistFilter) {
            w.artistFromPlaying = ""
            w.artistFilter = ""
            w.libraryTab = "artists"
            w.screen = "nowplaying"
            return
        }
        if (w.recentWall) {
            w.recentWall = false
            w.libraryTab = "genres"
            return
        }
        const back = w.artistFilter !== "" ? w.artistsFrom : "genres"
        w.artistFilter = ""
        w.shelfFilter = ""
        if (w.searchQuery === "")
            w.libraryTab = back
    }

    // The line under the bar during a search: the field's text as typed, the numbers of the
    // committed search.
    function contextText() {
        const w = window
        if (w.searchQuery === "")
            return ""
        const scope = w.shelfFilter !== "" ? " in " + w.shelfFilter
                                           : w.artistFilter !== "" ? " by " + w.artistFilter : ""
        const typed = searchField.text
        const albums = shelfIndexModel ? shelfIndexModel.totalCount : 0
        const tracks = trackResultsModel ? trackResultsModel.count : 0
        if (albums <= 0 && tracks <= 0)
            return "No results for “" + typed + "”" + scope
        let t = "Results for “" + typed + "”" + scope + "    ·    " + albums + (albums === 1 ? " album" : " albums")
        // The track list is cut at 30 rows.
        if (tracks > 0)
            t += "    ·    " + tracks + (tracks >= 30 ? "+" : "") + (tracks === 1 ? " track" : " tracks")
        return t
    }

    // The one-letter rule: a single unit below the ideographic scripts is no query.
    function committedText(typed) {
        let q = String(typed).trim().toLowerCase()
        if (q.length === 1 && q.charCodeAt(0) < 0x2E80)
            q = ""
        return q
    }

    Connections {
        target: wallView.window
        function onArtistFilterChanged() { wallView.forgetIfLeft(); wallView.leaveRecent(); Qt.callLater(wallView.guardBareWall) }
        function onShelfFilterChanged() { wallView.forgetIfLeft(); wallView.leaveRecent(); Qt.callLater(wallView.guardBareWall) }
        function onLibraryTabChanged() { wallView.leaveRecent(); Qt.callLater(wallView.guardBareWall) }
        function onSearchQueryChanged() { wallView.leaveRecent(); Qt.callLater(wallView.guardBareWall) }
        function onOpenPlaylistChanged() {
            if (wallView.findReturnList !== wallView.window.openPlaylist)
                wallView.findReturnList = ""
        }
    }

    Timer {
        id: searchDebounce
        objectName: "searchDebounce"
        interval: 180
        onTriggered: {
            const q = wallView.committedText(searchField.text)
            const w = wallView.window
            if (q !== "") {
                wallView.findReturn = ""
                w.artistFilter = ""
                w.shelfFilter = ""
            }
            w.searchQuery = q
            if (w.searchQuery !== "") {
                w.openPlaylist = ""
                w.libraryTab = "albums"
            }
        }
    }

    Item {
        id: mainArea
        objectName: "mainArea"
        anchors.fill: parent

        // Closes the recent list on a press anywhere else, and lets the press go on.
        MouseArea {
            anchors.fill: parent
            z: 50
            enabled: wallView.recentShows
            onPressed: function (mouse) {
                searchField.focus = false
                wallView.forceActiveFocus()
                mouse.accepted = false
            }
        }

        // ---- The top bar ---------------------------------------------------------------------
        Item {
            id: topBar
            objectName: "topBar"
            z: 60
            x: 0
            y: 14
            width: parent.width
            height: 50

            Rectangle {
                objectName: "barLine"
                x: 40
                anchors.bottom: parent.bottom
                width: parent.width - 80
                height: 1
                color: Pal.ink56
                visible: !wallView.artistWall
            }

            Text {
                id: placeTitle
                objectName: "placeTitle"
                x: 40
                anchors.verticalCenter: searchBox.verticalCenter
                textFormat: Text.PlainText
                text: wallView.window.libraryPlaceName
                color: wallView.window.parchment
                font.family: wallView.window.body
                font.pixelSize: Sz.tabs
                visible: !wallView.findMode
            }

            Rectangle {
                id: searchBox
                objectName: "searchBox"
                anchors.right: parent.right
                anchors.rightMargin: 40
                y: 0
                width: 320
                height: 40
                radius: 7
                color: searchField.activeFocus ? Pal.ink44 : Pal.ink32
                border.color: searchField.activeFocus ? wallView.window.gold : Pal.ink56
                border.width: searchField.activeFocus ? 1.5 : 1

                Text {
                    id: srchIcon
                    objectName: "srchIcon"
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "⌕"
                    color: searchField.activeFocus ? wallView.window.gold : Pal.paper02
                    font.pixelSize: Sz.search + 2
                }

                TextField {
                    id: searchField
                    objectName: "searchField"
                    anchors.left: srchIcon.right
                    anchors.leftMargin: 6
                    anchors.right: clearBtn.visible ? clearBtn.left : parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    height: 40
                    leftPadding: 0
                    topPadding: 0
                    bottomPadding: 0
                    verticalAlignment: TextInput.AlignVCenter
                    background: Item {}
                    placeholderText: "Search your library…"
                    placeholderTextColor: Pal.gold25
                    maximumLength: 200
                    color: wallView.window.parchment
                    font.family: wallView.window.body
                    font.pixelSize: Sz.search
                    selectionColor: wallView.window.gold
                    selectedTextColor: Pal.ink17

                    // Escape: a text is noted and emptied (the focus stays, so the recent list
                    // shows); an empty field lets the focus go.
                    function escapeSearch() {
                        if (text !== "") {
                            wallView.window.noteSearch(text)
                            text = ""
                        } else {
                            focus = false
                            wallView.forceActiveFocus()
                        }
                    }

                    onTextChanged: searchDebounce.restart()
                    onActiveFocusChanged: {
                        if (!activeFocus)
                            wallView.window.noteSearch(text)
                    }
                    Keys.onPressed: function (ev) {
                        if (ev.key === Qt.Key_Return || ev.key === Qt.Key_Enter) {
                            wallView.window.openFirstSearchResult()
                            ev.accepted = true
                        } else if (ev.key === Qt.Key_Escape) {
                            escapeSearch()
                            ev.accepted = true
                        } else if (ev.matches(StandardKey.Paste)) {
                            paste()
                            ev.accepted = true
                        }
                    }

                    QeFieldMenu { field: searchField }
                }

                Text {
                    id: clearBtn
                    objectName: "clearBtn"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: searchField.text !== ""
                    textFormat: Text.PlainText
                    text: "×"
                    color: clearHover.hovered ? wallView.window.parchment : wallView.window.dim
                    font.pixelSize: Sz.t17
                    HoverHandler { id: clearHover; cursorShape: Qt.PointingHandCursor }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: {
                            wallView.window.noteSearch(searchField.text)
                            searchField.text = ""
                        }
                    }
                }
            }

            // The order switch of an artist's wall: the icon shows what a tap gives.
            Rectangle {
                id: orderBtn
                objectName: "orderBtn"
                readonly property bool toTitle: wallView.window.artistWallOrder === "year"
                readonly property string tip: toTitle ? "Sort A to Z" : "Sort by year"
                readonly property color ink: orderHover.hovered ? wallView.window.gold : wallView.window.dim
                visible: wallView.onAlbums && wallView.window.openPlaylist === "" && wallView.window.searchQuery === ""
                         && wallView.window.artistFilter !== "" && !wallView.worksShowing
                anchors.right: searchBox.left
                anchors.rightMargin: 12
                anchors.verticalCenter: searchBox.verticalCenter
                width: 40
                height: 40
                radius: 20
                color: orderHover.hovered ? Pal.ink40 : "transparent"
                Canvas {
                    objectName: "orderIcon"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    readonly property color ink: orderBtn.ink
                    readonly property bool toTitle: orderBtn.toTitle
                    onInkChanged: requestPaint()
                    onToTitleChanged: requestPaint()
                    onPaint: {
                        const g = getContext("2d")
                        g.reset()
                        g.fillStyle = ink
                        g.strokeStyle = ink
                        if (toTitle) {
                            g.font = "600 12px '" + wallView.window.body + "'"
                            g.textAlign = "center"
                            g.textBaseline = "middle"
                            g.fillText("AZ", 10, 10.5)
                            return
                        }
                        g.lineWidth = 1.4
                        g.strokeRect(2.5, 4.5, 15, 13)
                        g.fillRect(2.5, 4.5, 15, 3)
                        g.fillRect(6, 1.5, 2, 4)
                        g.fillRect(12, 1.5, 2, 4)
                        for (const x of [5, 9, 13])
                            g.fillRect(x, 10.5, 2.4, 2.4)
                    }
                }
                HoverHandler { id: orderHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: wallView.window.artistWallOrder = orderBtn.toTitle ? "title" : "year" }
                ToolTip.visible: orderHover.hovered
                ToolTip.delay: 500
                ToolTip.text: tip
            }

            // The view switch of the Genres and Artists tabs.
            Rectangle {
                id: viewBtn
                objectName: "viewBtn"
                readonly property bool onGenres: wallView.window.libraryTab === "genres"
                readonly property bool onArtists: wallView.window.libraryTab === "artists"
                                                  || wallView.window.libraryTab === "composers"
                readonly property bool asList: onGenres ? wallView.window.genresAsList : wallView.window.artistsAsList
                readonly property string tip: asList ? "Show as tiles" : "Show as a list"
                readonly property color ink: viewHover.hovered ? wallView.window.gold : wallView.window.dim
                visible: (onGenres || onArtists) && wallView.window.openPlaylist === "" && wallView.window.searchQuery === ""
                anchors.right: searchBox.left
                anchors.rightMargin: 12
                anchors.verticalCenter: searchBox.verticalCenter
                width: 40
                height: 40
                radius: 20
                color: viewHover.hovered ? Pal.ink40 : "transparent"
                Canvas {
                    objectName: "viewIcon"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    readonly property color ink: viewBtn.ink
                    readonly property bool asList: viewBtn.asList
                    onInkChanged: requestPaint()
                    onAsListChanged: requestPaint()
                    onPaint: {
                        const g = getContext("2d")
                        g.reset()
                        g.fillStyle = ink
                        if (asList) {
                            for (let k = 0; k < 3; ++k) {
                                for (let r = 0; r < 3; ++r)
                                    g.fillRect(1.5 + 6 * k, 1.5 + 6 * r, 4.6, 4.6)
                            }
                            return
                        }
                        for (let r = 0; r < 4; ++r) {
                            g.fillRect(1.5, 2.5 + 4.6 * r, 2.4, 2.4)
                            g.fillRect(6, 3 + 4.6 * r, 12.5, 1.4)
                        }
                    }
                }
                HoverHandler { id: viewHover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    onTapped: {
                        const w = wallView.window
                        if (viewBtn.onGenres)
                            w.genresAsList = !w.genresAsList
                        else
                            w.artistsAsList = !w.artistsAsList
                    }
                }
                ToolTip.visible: viewHover.hovered
                ToolTip.delay: 500
                ToolTip.text: tip
            }

            // The recent searches, under the empty focused box.
            Rectangle {
                id: recentDrop
                objectName: "recentDrop"
                z: 100
                visible: wallView.recentShows
                anchors.top: searchBox.bottom
                anchors.topMargin: 4
                anchors.left: searchBox.left
                width: searchBox.width
                height: recentCol.height + 10
                color: Pal.ink11
                border.color: Pal.ink43
                border.width: 1
                radius: 6

                Column {
                    id: recentCol
                    x: 5
                    y: 5
                    width: parent.width - 10
                    spacing: 0
                    Text {
                        width: parent.width
                        leftPadding: 6
                        topPadding: 2
                        bottomPadding: 4
                        textFormat: Text.PlainText
                        text: "RECENT"
                        color: wallView.window.gold
                        font.family: wallView.window.body
                        font.pixelSize: Sz.t10
                        font.letterSpacing: 1.5
                    }
                    Repeater {
                        model: wallView.window.recentSearches
                        delegate: Rectangle {
                            id: recentRow
                            required property var modelData
                            objectName: "recentRow"
                            width: recentCol.width
                            height: 26
                            radius: 4
                            color: rowHover.hovered ? Pal.ink30 : "transparent"
                            HoverHandler { id: rowHover }
                            Text {
                                x: 8
                                width: parent.width - 16
                                anchors.verticalCenter: parent.verticalCenter
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: String(recentRow.modelData)
                                color: wallView.window.dim
                                font.family: wallView.window.body
                                font.pixelSize: Sz.t13
                            }
                            // A MouseArea takes no focus, so the field keeps it while the entry lands.
                            MouseArea {
                                anchors.fill: parent
                                onClicked: searchField.text = String(recentRow.modelData)
                            }
                        }
                    }
                }
            }
        }

        // ---- The line under the bar: genre line, artist words or context row --------------------
        ListView {
            id: genreLine
            objectName: "genreLine"
            // While on, moves of the line glide; an arrow's page turns it on for a moment.
            property bool glide: false
            readonly property real endX: originX + Math.max(0, contentWidth - width)

            function bounded(v) {
                return Math.max(originX, Math.min(endX, v))
            }

            function showCurrent() {
                if (!visible)
                    return
                const g = wallView.window.shelfFilter
                if (g === "") {
                    positionViewAtBeginning()
                    return
                }
                const m = wallView.genreIndexModel
                const i = m && typeof m.indexOfGenre === "function" ? m.indexOfGenre(g) : -1
                if (i >= 0)
                    positionViewAtIndex(i, ListView.Center)
            }

            function page(dir) {
                glide = true
                contentX = bounded(contentX + dir * 0.6 * width)
                glideOff.restart()
            }

            z: 40
            visible: wallView.lineMode
            orientation: ListView.Horizontal
            spacing: 28
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            height: 30
            y: topBar.y + topBar.height + 12
            width: Math.min(contentWidth, mainArea.width - (lineBack.visible ? 300 : 140))
            x: Math.round((mainArea.width - width) / 2)
            model: wallView.genreIndexModel

            onVisibleChanged: Qt.callLater(genreLine.showCurrent)
            onCountChanged: Qt.callLater(genreLine.showCurrent)

            Behavior on contentX {
                enabled: genreLine.glide
                NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
            }
            Timer {
                id: glideOff
                interval: 300
                onTriggered: genreLine.glide = false
            }
            Connections {
                target: wallView.window
                function onShelfFilterChanged() { Qt.callLater(genreLine.showCurrent) }
            }

            header: Row {
                spacing: 28
                width: implicitWidth + 28
                LineWord {
                    objectName: "wordNewArrivals"
                    wall: wallView
                    label: "new arrivals"
                    on: wallView.window.shelfFilter === "" && !wallView.window.severalWall
                    onClicked: {
                        const w = wallView.window
                        w.severalWall = false
                        w.shelfFilter = ""
                        w.recentWall = true
                    }
                }
                LineWord {
                    objectName: "wordVersions"
                    wall: wallView
                    label: "versions"
                    on: wallView.window.shelfFilter === "" && wallView.window.severalWall
                    onClicked: {
                        const w = wallView.window
                        w.shelfFilter = ""
                        w.recentWall = false
                        w.severalWall = true
                    }
                }
            }
            delegate: LineWord {
                required property string genre
                required property int count
                objectName: "genreWord"
                wall: wallView
                label: genre.toLowerCase()
                on: wallView.window.shelfFilter === genre
                onClicked: {
                    wallView.window.severalWall = false
                    wallView.window.shelfFilter = genre
                }
            }

            // The wheel moves the line sideways: the one way besides dragging to the far end.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                onWheel: function (ev) {
                    genreLine.contentX = genreLine.bounded(genreLine.contentX - wallView.window.wheelPx(ev, true))
                    ev.accepted = true
                }
            }
        }

        Repeater {
            model: [-1, 1]
            delegate: Text {
                id: lineArrow
                required property int modelData
                objectName: modelData < 0 ? "lineLeft" : "lineRight"
                z: 41
                visible: genreLine.visible && (modelData < 0 ? genreLine.contentX > genreLine.originX + 2
                                                             : genreLine.contentX < genreLine.originX + genreLine.contentWidth
                                                               - genreLine.width - 2)
                x: modelData < 0 ? genreLine.x - 26 : genreLine.x + genreLine.width + 12
                y: genreLine.y + 4
                textFormat: Text.PlainText
                text: modelData < 0 ? "◂" : "▸"
                color: arrowHover.hovered ? wallView.window.gold : wallView.window.dim
                font.pixelSize: Sz.t15
                Rectangle {
                    z: -1
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    radius: 18
                    color: arrowHover.hovered ? Pal.ink40 : "transparent"
                }
                HoverHandler { id: arrowHover; margin: 12; cursorShape: Qt.PointingHandCursor }
                TapHandler { margin: 12; onTapped: genreLine.page(lineArrow.modelData) }
            }
        }

        Text {
            id: lineBack
            objectName: "lineBack"
            z: 41
            visible: wallView.lineMode
            x: 40
            y: topBar.y + topBar.height + (wallView.findReturn !== "" ? 10 : 15)
            textFormat: Text.PlainText
            text: wallView.findReturn !== "" ? "‹" : "‹  Genres"
            color: lineBackHover.hovered ? wallView.window.gold : wallView.window.parchment
            font.family: wallView.window.body
            font.pixelSize: wallView.findReturn !== "" ? Sz.t26 : Sz.t15
            Rectangle {
                z: -1
                anchors.centerIn: parent
                width: 44
                height: 44
                radius: 22
                color: lineBackHover.hovered ? Pal.ink40 : "transparent"
            }
            HoverHandler { id: lineBackHover; margin: 16; cursorShape: Qt.PointingHandCursor }
            TapHandler {
                margin: 16
                onTapped: {
                    if (wallView.findReturn !== "")
                        wallView.backToResults()
                    else
                        wallView.toCrates()
                }
            }
        }

        Row {
            id: artistWords
            objectName: "artistWords"
            z: 40
            visible: wallView.window.libraryTab === "artists" || wallView.window.libraryTab === "composers"
            y: topBar.y + topBar.height + 12
            x: Math.round((mainArea.width - width) / 2)
            spacing: 30
            LineWord {
                objectName: "wordAll"
                wall: wallView
                label: "all"
                on: wallView.window.libraryTab === "artists"
                onClicked: wallView.window.libraryTab = "artists"
            }
            LineWord {
                objectName: "wordComposers"
                wall: wallView
                label: "composers"
                on: wallView.window.libraryTab === "composers"
                onClicked: wallView.window.libraryTab = "composers"
            }
            Rectangle {
                objectName: "wordsDivider"
                y: 6
                width: 1
                height: 18
                color: wallView.window.dim
                opacity: 0.35
            }
            Repeater {
                model: [{ key: "amount", label: "most" }, { key: "name", label: "a-z" },
                        { key: "newest", label: "newest" }, { key: "oldest", label: "oldest" }]
                delegate: LineWord {
                    required property var modelData
                    objectName: "orderWord"
                    wall: wallView
                    label: modelData.label
                    on: wallView.window.artistSort === modelData.key
                    onClicked: wallView.window.artistSort = modelData.key
                }
            }
        }

        Row {
            id: contextRow
            objectName: "contextRow"
            z: 40
            visible: wallView.window.openPlaylist === "" && wallView.onAlbums && !wallView.lineMode
                     && (contextTxt.text !== "" || wallView.artistWall)
            x: 40
            y: topBar.y + topBar.height + 14
            spacing: 10
            Text {
                id: contextBack
                objectName: "contextBack"
                anchors.verticalCenter: parent.verticalCenter
                visible: wallView.window.artistFilter !== "" || wallView.window.shelfFilter !== ""
                textFormat: Text.PlainText
                text: "‹"
                color: contextBackHover.hovered ? wallView.window.gold : wallView.window.parchment
                font.pixelSize: Sz.t38
                Rectangle {
                    z: -1
                    anchors.centerIn: parent
                    width: 56
                    height: 56
                    radius: 28
                    color: contextBackHover.hovered ? Pal.ink40 : "transparent"
                }
                HoverHandler { id: contextBackHover; margin: 16; cursorShape: Qt.PointingHandCursor }
                TapHandler { margin: 16; onTapped: wallView.leaveScope() }
            }
            Text {
                id: contextTxt
                objectName: "contextTxt"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: wallView.contextText()
                color: wallView.window.dim
                font.family: wallView.window.body
                font.pixelSize: Sz.t14
            }
        }

        // ---- The zones -----------------------------------------------------------------------
        Loader {
            id: recentLoader
            objectName: "recentLoader"
            x: 40
            y: wallView.zoneTop + 8
            width: parent.width - 80
            height: parent.height - y - wallView.bottomInset
            active: wallView.visible && wallView.recentGrid
            sourceComponent: Shelf {
                wall: wallView
                recent: true
                wrap: true
                bare: true
                viewportHeight: recentLoader.height
            }
        }
        Loader {
            id: severalLoader
            objectName: "severalLoader"
            x: 40
            y: wallView.zoneTop + 8
            width: parent.width - 80
            height: parent.height - y - wallView.bottomInset
            active: wallView.visible && wallView.severalGrid
            sourceComponent: Shelf {
                wall: wallView
                several: true
                wrap: true
                bare: true
                viewportHeight: severalLoader.height
            }
        }
        Loader {
            id: artistLoader
            objectName: "artistLoader"
            x: 40
            y: wallView.zoneTop + 8
            width: parent.width - 80
            height: parent.height - y - wallView.bottomInset
            active: wallView.visible && wallView.artistWall
            sourceComponent: Shelf {
                wall: wallView
                wrap: true
                bare: true
                order: wallView.window.artistWallOrder
                bandArtist: wallView.window.artistFilter
                viewportHeight: artistLoader.height
            }
        }

        // ---- The tracks of a search inside a wall ---------------------------------------------------
        Item {
            id: tracksZone
            objectName: "tracksZone"
            readonly property int rowH: 52
            readonly property bool shown: wallView.onAlbums && wallView.window.openPlaylist === ""
                                          && wallView.window.shelfFilter === "" && wallView.window.searchQuery !== ""
                                          && !!wallView.trackResultsModel && wallView.trackResultsModel.count > 0
            anchors.left: parent.left
            anchors.right: parent.right
            y: wallView.zoneTop
            visible: shown
            // The cap keeps the zone from starving the wall on short windows.
            height: shown ? Math.min(Math.min(wallView.trackResultsModel.count, 5) * rowH + 30, 0.34 * mainArea.height) : 0
            // Only growing and shrinking glide: hidden, the zone is gone at once.
            Behavior on height {
                enabled: tracksZone.shown
                NumberAnimation { duration: Sz.quick; easing.type: Easing.OutCubic }
            }

            Text {
                id: tracksLabel
                objectName: "tracksLabel"
                x: 40
                y: 4
                textFormat: Text.PlainText
                text: "Tracks"
                color: wallView.window.gold
                font.family: wallView.window.body
                font.pixelSize: Sz.t13
                font.letterSpacing: 2
            }

            ListView {
                id: tracksList
                objectName: "tracksList"
                anchors.left: parent.left
                anchors.leftMargin: 40
                anchors.right: parent.right
                anchors.rightMargin: 40
                anchors.top: tracksLabel.bottom
                anchors.topMargin: 6
                anchors.bottom: parent.bottom
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: tracksZone.shown ? wallView.trackResultsModel : null
                ScrollBar.vertical: QeScrollBar {}

                delegate: Item {
                    id: trow
                    objectName: "trow"
                    required property string track
                    required property string albumTitle
                    required property string artist
                    required property string cover
                    required property int trackIndex
                    required property var album
                    width: tracksList.width
                    height: tracksZone.rowH

                    Rectangle {
                        anchors.fill: parent
                        anchors.rightMargin: 2
                        radius: 5
                        color: trHov.hovered ? Pal.ink15 : "transparent"
                    }
                    HoverHandler { id: trHov }

                    Row {
                        x: 6
                        width: parent.width - 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        Rectangle {
                            objectName: "trCoverBox"
                            width: 40
                            height: 40
                            radius: 3
                            clip: true
                            color: trow.album && trow.album.base ? trow.album.base : Pal.ink30
                            Image {
                                objectName: "trCover"
                                anchors.fill: parent
                                visible: trow.cover !== ""
                                source: trow.cover
                                asynchronous: true
                                sourceSize: Qt.size(40, 40)
                                fillMode: Image.PreserveAspectCrop
                                // A whole unfolded sleeve: its front is the right-hand square.
                                horizontalAlignment: status === Image.Ready && implicitWidth >= 1.5 * implicitHeight
                                                     ? Image.AlignRight : Image.AlignHCenter
                                onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
                            }
                        }
                        Column {
                            width: parent.width - 52
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                objectName: "trTitle"
                                width: parent.width
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: trow.track
                                color: wallView.window.parchment
                                font.family: wallView.window.body
                                font.pixelSize: Sz.t15
                            }
                            Text {
                                objectName: "trAlbum"
                                width: parent.width
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: trow.albumTitle + " - " + trow.artist
                                color: wallView.window.dim
                                font.family: wallView.window.body
                                font.pixelSize: Sz.t12
                            }
                        }
                    }
                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onTapped: wallView.window.openAlbum(trow.album, trow.trackIndex)
                    }
                }
            }

            // Only the wheel: clicks and hovering reach the rows.
            MouseArea {
                objectName: "tracksWheel"
                anchors.fill: tracksList
                acceptedButtons: Qt.NoButton
                onWheel: function (wheel) {
                    const d = wallView.window.wheelPx(wheel, false)
                    const maxY = Math.max(0, tracksList.contentHeight - tracksList.height)
                    // Rows that fit never make the wheel dead: it scrolls the shelves below.
                    if (maxY <= 0)
                        shelvesFlick.wheelBy(d)
                    else
                        tracksList.contentY = Math.max(0, Math.min(maxY, tracksList.contentY - d))
                    wheel.accepted = true
                }
            }
        }

        ListView {
            id: shelvesFlick
            objectName: "shelvesFlick"
            anchors.left: parent.left
            anchors.right: parent.right
            y: tracksZone.visible ? tracksZone.y + tracksZone.height + 12 : wallView.zoneTop + 8
            height: parent.height - y - wallView.bottomInset
            // The search results cover the shelves whole: none is made, counted or paged under them.
            visible: wallView.window.openPlaylist === "" && wallView.onAlbums && !wallView.recentGrid
                     && !wallView.severalGrid && !wallView.artistWall && !wallView.findMode
            model: visible ? wallView.shelfIndexModel : null
            topMargin: 6
            bottomMargin: 90
            spacing: 38
            cacheBuffer: 1200
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: QeScrollBar {}

            function wheelBy(dy) {
                const lo = originY - topMargin
                const hi = Math.max(lo, originY + contentHeight + bottomMargin - height)
                contentY = Math.max(lo, Math.min(hi, contentY - dy))
            }

            delegate: Item {
                id: shelfRow
                required property string genre
                required property int count
                width: shelvesFlick.width
                height: shelfBody.height
                Shelf {
                    id: shelfBody
                    wall: wallView
                    x: 40
                    width: shelfRow.width - 80
                    genre: shelfRow.genre
                    count: shelfRow.count
                    wrap: wallView.window.shelfFilter !== ""
                    bare: wallView.lineMode
                    viewportHeight: shelvesFlick.height
                }
            }
        }
        // The wheel scrolls the shelves list even over a carousel; presses pass through.
        MouseArea {
            objectName: "wheelCatcher"
            anchors.fill: shelvesFlick
            acceptedButtons: Qt.NoButton
            enabled: shelvesFlick.visible && wallView.window.shelfFilter === ""
            onWheel: function (wheel) {
                shelvesFlick.wheelBy(wallView.window.wheelPx(wheel, false))
                wheel.accepted = true
            }
        }

        // ---- The open playlist: nothing of it exists while none is open -------------------------
        Loader {
            id: plLoader
            objectName: "plLoader"
            anchors.fill: parent
            anchors.topMargin: 46
            active: wallView.window.openPlaylist !== ""
            sourceComponent: PlaylistView {
                window: wallView.window
                bottomInset: wallView.bottomInset
            }
        }
        PlaylistsPane {
            anchors.fill: parent
            wall: wallView
        }

        // ---- The grouped search results, over the wall ------------------------------------------
        SearchResults {
            id: findPane
            z: 45
            y: topBar.y + topBar.height + 6
            width: parent.width
            height: Math.max(0, parent.height - y - wallView.bottomInset)
            visible: wallView.findMode
            wall: wallView
            sleeveMaker: Component {
                Sleeve {
                    property var row: ({})
                    wall: wallView
                    albumData: row
                    title: row.title || ""
                    artist: row.artist || ""
                    base: row.base ? row.base : Pal.ink46
                    accent: row.accent ? row.accent : Pal.gold22
                    badge: row.badge || ""
                    cover: row.cover || ""
                    notAllHere: row.notAllHere === true
                }
            }
        }

        // ---- The Artists and Composers tabs: faces, or a list ------------------------------------
        GridView {
            id: artistsGrid
            objectName: "artistsGrid"
            readonly property int face: Math.round(132 * wallView.window.coverScale)
            readonly property int cols: Math.max(2, Math.floor((width - 80) / (face + 58)))
            property bool everShown: false
            // Counts every new batch of artist photos, also while hidden; the search faces read it.
            property int faceTick: 0
            visible: (wallView.window.libraryTab === "artists" || wallView.window.libraryTab === "composers")
                     && wallView.window.openPlaylist === "" && !wallView.window.artistsAsList
            onVisibleChanged: if (visible) everShown = true
            Component.onCompleted: if (visible) everShown = true
            anchors.left: parent.left
            anchors.right: parent.right
            y: wallView.zoneTop
            height: Math.max(0, parent.height - y - wallView.bottomInset)
            leftMargin: 40
            rightMargin: 40
            topMargin: 10
            bottomMargin: 60
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            cellWidth: Math.floor((width - 80) / cols)
            cellHeight: face + 74
            cacheBuffer: 2 * cellHeight
            model: everShown ? wallView.artistIndexModel : null
            ScrollBar.vertical: QeScrollBar {}
            delegate: ArtistCell {
                wall: wallView
                width: artistsGrid.cellWidth
                height: artistsGrid.cellHeight
                face: artistsGrid.face
                tick: artistsGrid.faceTick
            }
            // A fetch made while a batch runs is dropped, so it is asked again while faces show.
            Timer {
                objectName: "facesTimer"
                interval: 2500
                repeat: true
                running: artistsGrid.visible
                onTriggered: library.fetchArtistFaces()
            }
            Connections {
                target: library
                function onFacesReady(dir) {
                    if (dir === ":artists")
                        artistsGrid.faceTick += 1
                }
            }
        }

        ListView {
            id: artistsList
            objectName: "artistsList"
            property bool everShown: false
            property int faceTick: 0
            visible: (wallView.window.libraryTab === "artists" || wallView.window.libraryTab === "composers")
                     && wallView.window.openPlaylist === "" && wallView.window.artistsAsList
            onVisibleChanged: if (visible) everShown = true
            Component.onCompleted: if (visible) everShown = true
            anchors.left: parent.left
            anchors.right: parent.right
            y: wallView.zoneTop
            height: Math.max(0, parent.height - y - wallView.bottomInset)
            leftMargin: 40
            rightMargin: 40
            topMargin: 6
            bottomMargin: 60
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: everShown ? wallView.artistIndexModel : null
            ScrollBar.vertical: QeScrollBar {}
            delegate: ArtistRow {
                wall: wallView
                width: artistsList.width - 80
                tick: artistsList.faceTick
            }
            Timer {
                objectName: "listFacesTimer"
                interval: 2500
                repeat: true
                running: artistsList.visible
                onTriggered: library.fetchArtistFaces()
            }
            Connections {
                target: library
                function onFacesReady(dir) {
                    if (dir === ":artists")
                        artistsList.faceTick += 1
                }
            }
        }

        // ---- The Genres tab as crates, with the small shelves as words -----------------------
        GridView {
            id: genresGrid
            objectName: "genresGrid"
            readonly property int tile: Math.round(Sz.tileBase * wallView.window.coverScale)
            readonly property int cols: Math.max(2, Math.floor((width - 80 + 30) / (tile + 30)))
            property bool everShown: false
            visible: wallView.window.libraryTab === "genres" && wallView.window.openPlaylist === ""
                     && !wallView.window.genresAsList
            onVisibleChanged: if (visible) everShown = true
            Component.onCompleted: if (visible) everShown = true
            anchors.left: parent.left
            anchors.right: parent.right
            y: 88
            height: Math.max(0, parent.height - y - wallView.bottomInset)
            leftMargin: 40
            rightMargin: 40
            topMargin: 10
            bottomMargin: 60
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cellWidth: Math.floor((width - 80) / cols)
            cellHeight: tile + 30
            cacheBuffer: cellHeight
            model: everShown ? wallView.genreTilesModel : null
            ScrollBar.vertical: QeScrollBar {}
            delegate: GenreCrate {
                wall: wallView
                grid: genresGrid
            }
            footer: SmallShelves {
                wall: wallView
                width: genresGrid.width - 80
                model: genresGrid.everShown ? wallView.genreSmallModel : null
            }
            // A developer's way to the words at the end.
            Timer {
                interval: 900
                running: wallView.window.devGenresEnd === true && genresGrid.visible
                onTriggered: genresGrid.positionViewAtEnd()
            }
        }

        // ---- The Genres tab as a list ---------------------------------------------------------
        ListView {
            id: genresList
            objectName: "genresList"
            property bool everShown: false
            anchors.left: parent.left
            anchors.right: parent.right
            y: 88
            height: parent.height - y - wallView.bottomInset
            visible: wallView.visible && wallView.window.libraryTab === "genres" && wallView.window.openPlaylist === ""
                     && wallView.window.genresAsList
            onVisibleChanged: if (visible) everShown = true
            Component.onCompleted: if (visible) everShown = true
            model: everShown ? wallView.genreListModel : null
            leftMargin: 40
            rightMargin: 40
            topMargin: 10
            bottomMargin: 60
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QeScrollBar {}

            delegate: Item {
                id: glRow
                required property string genre
                required property int count
                readonly property bool isRecent: genre === ""
                readonly property bool isSeveral: genre === "\u0001versions"
                readonly property bool synthetic: isRecent || isSeveral
                property int unseen: 0
                property int severalN: 0
                objectName: "genreRow"
                width: genresList.width - 80
                height: 52

                function refresh() {
                    if (isRecent) {
                        const seen = Number(library.uiVar("newArrivalsSeen", 0)) || 0
                        unseen = wallView.genreIndexModel.arrivalsSince(seen)
                    } else if (isSeveral) {
                        severalN = wallView.genreIndexModel.severalCount()
                    }
                }
                Component.onCompleted: refresh()
                Connections {
                    target: library
                    function onShelvesChanged() { glRow.refresh() }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: glHover.hovered ? Pal.ink40 : "transparent"
                }
                Text {
                    objectName: "glName"
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: glRight.x - 16 - x
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: wallView.crateName(glRow.genre)
                    color: glRow.synthetic || glHover.hovered ? wallView.window.gold : wallView.window.parchment
                    font.family: wallView.window.body
                    font.pixelSize: Sz.t16
                }
                Text {
                    id: glRight
                    objectName: "glRight"
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: glRow.isRecent ? (glRow.unseen > 0 ? "JUST IN" : "")
                        : glRow.isSeveral ? (glRow.severalN > 0 ? String(glRow.severalN) : "")
                        : String(glRow.count)
                    color: glRow.isRecent ? wallView.window.gold : wallView.window.dim
                    font.family: wallView.window.body
                    font.pixelSize: glRow.isRecent ? Sz.t12 : Sz.t13
                    font.letterSpacing: glRow.isRecent ? 2 : 0
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Pal.ink40
                    opacity: 0.6
                }
                HoverHandler { id: glHover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    onTapped: {
                        const w = wallView.window
                        const recent = glRow.isRecent
                        const several = glRow.isSeveral
                        const g = glRow.genre
                        searchField.focus = false
                        w.artistFilter = ""
                        w.shelfFilter = recent || several ? "" : g
                        if (recent) {
                            library.setUiVar("newArrivalsSeen", String(Date.now()))
                            glRow.unseen = 0
                            w.recentWall = true
                        }
                        w.severalWall = several
                        w.libraryTab = "albums"
                    }
                }
            }
        }
    }

    // ---- One word of the line under the bar ---------------------------------------------------
    component LineWord: Item {
        id: lw
        property Item wall: null
        property string label: ""
        property bool on: false
        signal clicked()

        width: lwTxt.implicitWidth
        height: 30

        Text {
            id: lwTxt
            objectName: "lwTxt"
            y: 3
            textFormat: Text.PlainText
            text: lw.label
            color: lw.on ? lw.wall.window.gold : lwHov.hovered ? lw.wall.window.parchment : lw.wall.window.dim
            font.family: lw.wall.window.body
            font.pixelSize: Sz.t15
        }
        Rectangle {
            objectName: "lwLine"
            y: 27
            width: lw.width
            height: 1
            color: lw.wall.window.gold
            visible: lw.on
        }
        HoverHandler { id: lwHov; cursorShape: Qt.PointingHandCursor }
        TapHandler {
            onTapped: {
                // The word acts with the search field's focus gone, so its recent list closes.
                if (lw.wall.searchField.activeFocus) {
                    lw.wall.searchField.focus = false
                    lw.wall.forceActiveFocus()
                }
                lw.clicked()
            }
        }
    }

    // ---- One list of records over its own paged model ---------------------------------------
    component Shelf: Column {
        id: shelf
        // The wall root: inline components do not see the ids of this file.
        property Item wall: null
        property string genre: ""
        property int count: 0
        property bool recent: false
        property bool several: false
        property string order: ""
        property bool wrap: false
        property bool bare: false
        property int viewportHeight: 0
        // ---- An artist's wall: the band, the related artists and a composer's works ----
        property string bandArtist: ""
        property var bandAlso: []
        property var bandMembers: []
        property var works: []
        property int worksTotal: 0
        property var worksLife: []
        property bool showWorks: false
        property bool worksWanted: false
        readonly property bool worksOn: showWorks && works.length > 0
        // While set, the grid goes back to its top whenever its header grows or shrinks.
        property bool stickTop: false
        readonly property int bandH: bandArtist !== "" ? 230 : 0
        readonly property int bandLift: bandArtist !== "" ? wall.zoneTop + 8 : 0
        readonly property real bandFadeFrom: Math.min(0.95, (bandLift + 0.42 * bandH) / Math.max(1, bandLift + 1.9 * bandH))
        property int faceTick: 0
        readonly property string bandFace: {
            faceTick
            return bandArtist !== "" ? String(library.artistFace(bandArtist) || "") : ""
        }
        readonly property var bandCredit: bandFace !== "" ? library.artistFaceCredit(bandArtist) : ({})
        readonly property var bandCrate: {
            faceTick
            return bandArtist !== "" && bandFace === "" ? (library.artistCrate(bandArtist) || []) : []
        }
        readonly property bool bandShown: bandFace !== "" || bandCrate.length > 0
        // A works answer that came while the records were still being counted waits for the count:
        // with the count still 0 an artist with records of their own would read as having none.
        property var worksPending: null

        // The artist the band was last started for: a first value may arrive both by its change and
        // at completion, and is asked about once.
        property string bandStarted: "\u0001"

        function startBand() {
            if (bandStarted === bandArtist)
                return
            bandStarted = bandArtist
            bandAlso = []
            bandMembers = []
            works = []
            worksLife = []
            worksTotal = 0
            worksPending = null
            showWorks = false
            const w = wall.window
            worksWanted = w.artistsFrom === "composers" || w.openWorksFirst === true
            if (w.openWorksFirst === true)
                w.openWorksFirst = false
            if (bandArtist !== "") {
                wall.askLater("relatedLater", bandArtist)
                wall.askLater("composerWorksLater", bandArtist)
            }
        }

        function takeWorks(v) {
            const rows = v && v.rows ? v.rows : []
            let twice = false
            for (let i = 0; i < rows.length; ++i) {
                if ((Number(rows[i] ? rows[i].perfs : 0) || 0) >= 2)
                    twice = true
            }
            const qualify = rows.length >= 3 || twice
            const noOwn = pageModel.count === 0
            if (!qualify && !(noOwn && rows.length > 0))
                return
            worksLife = v.life ? v.life : []
            worksTotal = Number(v.total) > 0 ? Number(v.total) : rows.length
            works = rows
            showWorks = worksWanted || noOwn
        }

        function toTop() {
            grid.contentY = grid.originY
        }

        // The columns of the first row whose sleeve would cover the photograph's middle (all of it
        // but the outer 72 % of each side's fade). A whole empty row never happens: with three or
        // more columns one sleeve stays at each end, with fewer none is left out.
        function gapColumns(photoX, photoW, fade, pad, cellWidth, cols) {
            const f = fade * 0.72
            const l = photoX + photoW * f
            const r = photoX + photoW * (1 - f)
            let out = []
            for (let c = 0; c < cols; ++c) {
                const a = pad + c * cellWidth
                const b = a + cell - 20
                if (b > l && a < r)
                    out.push(c)
            }
            if (out.length === cols)
                out = cols >= 3 ? out.slice(1, cols - 1) : []
            return out
        }

        function countSettled() {
            if (pageModel.counting)
                return
            pageCounted = true
            if (worksPending !== null) {
                const v = worksPending
                worksPending = null
                takeWorks(v)
            }
        }

        function worksFacts() {
            let t = ""
            const life = worksLife || []
            if (life.length === 2 && String(life[0]) !== "")
                t += String(life[0]) + "–" + String(life[1]) + " · "
            t += "composer · " + worksTotal + (worksTotal === 1 ? " work" : " works")
            if (worksTotal > works.length)
                t += " · the " + works.length + " most played here"
            return t
        }

        onBandArtistChanged: startBand()
        onShowWorksChanged: {
            stickTop = true
            toTop()
            worksTop.restart()
        }
        onWorksOnChanged: wall.worksShowing = worksOn
        Component.onCompleted: if (bandArtist !== "") startBand()
        Component.onDestruction: if (worksOn) wall.worksShowing = false

        Timer {
            id: worksTop
            interval: 400
            onTriggered: {
                shelf.toTop()
                shelf.stickTop = false
            }
        }
        // No picture yet: the library is asked to fetch the photos it has queued.
        Timer {
            objectName: "facePoll"
            interval: 2500
            repeat: true
            running: shelf.bandArtist !== "" && !shelf.bandShown
            onTriggered: library.fetchArtistFaces()
        }
        Connections {
            target: library
            function onFacesReady(key) {
                if (key === ":artists" && shelf.bandArtist !== "")
                    shelf.faceTick += 1
            }
        }
        Connections {
            target: shelf.wall.answers
            ignoreUnknownSignals: true
            function onComposerWorksReady(name, v) {
                if (name !== shelf.bandArtist)
                    return
                if (!shelf.pageCounted)
                    shelf.worksPending = v
                else
                    shelf.takeWorks(v)
            }
            function onRelatedReady(name, v) {
                if (name !== shelf.bandArtist)
                    return
                shelf.bandAlso = v && v.alsoIn ? v.alsoIn : []
                shelf.bandMembers = v && v.members ? v.members : []
            }
        }
        Connections {
            target: pageModel
            function onCountingChanged() {
                // The model sets its count just after it stops counting: settle on the next turn.
                if (pageModel.counting)
                    shelf.pageCounted = false
                else
                    Qt.callLater(shelf.countSettled)
            }
            // Another question's rows: back to the start, as a new list begins.
            function onRestarted() {
                shelf.toTop()
                shelfFlick.positionViewAtBeginning()
            }
        }
        readonly property int found: pageModel.count
        readonly property bool pageCounting: pageModel.counting
        // The records have been counted since the last question began: until then a count of 0
        // says nothing about the artist's own records.
        property bool pageCounted: false
        readonly property int cell: Math.round(188 * wall.window.coverScale) + 20
        readonly property int rowH: Math.round(188 * wall.window.coverScale) + 48 + 26
        readonly property bool overflow: !wrap && ((pageModel.count > 0 ? pageModel.count : count) * cell - 20) > width

        width: parent ? parent.width : 0
        spacing: 12

        AlbumPageModel {
            id: pageModel
            objectName: "pageModel"
            recent: shelf.recent
            several: shelf.several
            order: shelf.order
            genre: shelf.genre
            libraryTotal: wall.shelfIndexModel ? wall.shelfIndexModel.totalCount : 0
            artistFilter: wall.window.artistFilter
            searchQuery: wall.window.searchQuery
            initialCount: shelf.order !== "" ? -1 : shelf.count
            pinned: wall.window.pinsFor(shelf.recent ? "" : shelf.several ? "\u0001versions" : shelf.genre)
            refreshTick: library.markTick + (shelf.recent || shelf.several ? library.scanTick : 0)
        }
        Connections {
            target: library
            function onArtArrived(dir, cover) { pageModel.coverArrived(dir, cover) }
        }

        Row {
            objectName: "shelfHeading"
            visible: !shelf.bare
            spacing: 12
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: 20
                radius: 1.5
                color: wall.window.gold
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: shelf.recent ? "Recently added" : shelf.several ? "In several versions" : shelf.genre
                color: wall.window.parchment
                font.family: wall.window.body
                font.pixelSize: Sz.t23
            }
            Text {
                objectName: "shelfCount"
                readonly property int n: shelf.several ? shelf.found : shelf.count
                anchors.verticalCenter: parent.verticalCenter
                visible: !shelf.recent
                textFormat: Text.PlainText
                text: n + (n === 1 ? " album" : " albums")
                color: wall.window.gold
                font.family: wall.window.body
                font.pixelSize: Sz.t12
            }
        }

        Item {
            id: body
            objectName: "shelfBody"
            width: shelf.width
            height: shelf.wrap ? Math.max(shelf.rowH, shelf.viewportHeight - (shelf.bare ? 0 : 56)) : shelf.rowH

            // The artist's photograph, or a collection's fan of covers, behind the grid. It starts at
            // the top of the wall and scrolls away with the grid's content.
            Item {
                id: bandClip
                objectName: "bandClip"
                visible: shelf.bandShown && wall.window.workPage === null
                y: -shelf.bandLift
                width: body.width
                height: body.height + shelf.bandLift
                clip: true

                FontMetrics {
                    id: bandNameFm
                    font.family: wall.window.body
                    font.pixelSize: Sz.t38
                }

                Item {
                    id: bandPhoto
                    objectName: "bandPhoto"
                    readonly property real aspect: bandImg.implicitHeight > 0 ? bandImg.implicitWidth / bandImg.implicitHeight : 0
                    readonly property real want: aspect * height / Math.max(1, bandClip.width)
                    readonly property real frac: shelf.bandFace === "" ? 0.55 : Math.max(0.55, Math.min(0.88, want))
                    readonly property real fade: 0.25 - (frac - 0.55) / (0.88 - 0.55) * 0.15
                    visible: shelf.bandShown
                    width: Math.round(bandClip.width * frac)
                    height: Math.round(shelf.bandLift + 1.9 * shelf.bandH)
                    x: Math.round((bandClip.width - width) / 2)
                    y: -(grid.contentY - grid.originY)
                    layer.enabled: visible
                    layer.effect: OpacityMask { maskSource: bandMaskV }

                    Item {
                        anchors.fill: parent
                        layer.enabled: bandPhoto.visible
                        layer.effect: OpacityMask { maskSource: bandMaskH }
                        Item {
                            id: photoBox
                            anchors.fill: parent
                            clip: true
                            Image {
                                id: bandImg
                                objectName: "bandImg"
                                readonly property real sc: implicitWidth > 0 && implicitHeight > 0
                                                           ? Math.max(photoBox.width / implicitWidth, photoBox.height / implicitHeight) : 1
                                source: shelf.bandFace
                                asynchronous: true
                                cache: true
                                sourceSize.width: 1400
                                width: implicitWidth * sc
                                height: implicitHeight * sc
                                x: (photoBox.width - width) / 2
                                // The focus of a photograph lies about a sixth of the way down.
                                y: -(height - photoBox.height) * 0.17
                            }
                        }
                    }
                }
                // Mask sources only: a smooth fall at the bottom and at each side (a straight ramp
                // ends in a break the eye reads as a line).
                Rectangle {
                    id: bandMaskV
                    visible: false
                    layer.enabled: true
                    width: bandPhoto.width
                    height: bandPhoto.height
                    readonly property real f0: shelf.bandFadeFrom
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 1) }
                        GradientStop { position: bandMaskV.f0; color: Qt.rgba(0, 0, 0, 1) }
                        GradientStop { position: bandMaskV.f0 + (0.96 - bandMaskV.f0) * 0.25; color: Qt.rgba(0, 0, 0, 0.844) }
                        GradientStop { position: bandMaskV.f0 + (0.96 - bandMaskV.f0) * 0.5; color: Qt.rgba(0, 0, 0, 0.5) }
                        GradientStop { position: bandMaskV.f0 + (0.96 - bandMaskV.f0) * 0.75; color: Qt.rgba(0, 0, 0, 0.156) }
                        GradientStop { position: 0.96; color: Qt.rgba(0, 0, 0, 0) }
                        GradientStop { position: 1.0; color: "transparent" }
                    }
                }
                Rectangle {
                    id: bandMaskH
                    visible: false
                    layer.enabled: true
                    width: bandPhoto.width
                    height: bandPhoto.height
                    readonly property real f: bandPhoto.fade
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0) }
                        GradientStop { position: 0.25 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.156) }
                        GradientStop { position: 0.5 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.5) }
                        GradientStop { position: 0.75 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.844) }
                        GradientStop { position: bandMaskH.f; color: Qt.rgba(0, 0, 0, 1) }
                        GradientStop { position: 1 - bandMaskH.f; color: Qt.rgba(0, 0, 0, 1) }
                        GradientStop { position: 1 - 0.75 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.844) }
                        GradientStop { position: 1 - 0.5 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.5) }
                        GradientStop { position: 1 - 0.25 * bandMaskH.f; color: Qt.rgba(0, 0, 0, 0.156) }
                        GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0) }
                    }
                }
                // The wall's tabs and search box read over any photograph.
                Rectangle {
                    visible: bandPhoto.visible
                    x: bandPhoto.x
                    y: bandPhoto.y
                    width: bandPhoto.width
                    height: shelf.bandLift + 40
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Pal.veil03 }
                        GradientStop { position: 1.0; color: Pal.veil01 }
                    }
                }
                // A collection artist's fan: solid like the tiles, outside the photograph's fades.
                Item {
                    id: bandFan
                    objectName: "bandFan"
                    visible: shelf.bandFace === "" && shelf.bandCrate.length > 0
                    x: bandPhoto.x
                    y: bandPhoto.y
                    width: bandPhoto.width
                    height: bandPhoto.height
                    Repeater {
                        model: bandFan.visible ? shelf.bandCrate : []
                        delegate: Rectangle {
                            id: fanCover
                            objectName: "fanCover"
                            required property int index
                            required property var modelData
                            readonly property real mid: (shelf.bandCrate.length - 1) / 2
                            readonly property real off: index - mid
                            readonly property real side: shelf.bandH * 0.95 * 1.25
                            width: side
                            height: side
                            radius: 5
                            color: Pal.grey02
                            x: (bandFan.width - side) / 2
                            y: shelf.bandLift + 0.55 * shelf.bandH - bandNameFm.xHeight + Math.abs(off) * 0.05 * shelf.bandH
                            z: 10 - 2 * Math.abs(off)
                            transform: Rotation {
                                origin.x: fanCover.side / 2
                                origin.y: fanCover.side
                                angle: fanCover.off * 11
                            }
                            Image {
                                anchors.fill: parent
                                source: String(fanCover.modelData)
                                asynchronous: true
                                cache: true
                                sourceSize: Qt.size(400, 400)
                                fillMode: Image.PreserveAspectCrop
                                onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 5
                                color: Pal.grey02
                                opacity: 0.14 * Math.abs(fanCover.off)
                            }
                        }
                    }
                }
            }

            GridView {
                id: grid
                objectName: "grid"
                readonly property int cols0: Math.max(1, Math.floor((body.width + 20) / shelf.cell))
                readonly property int pad: Math.max(0, Math.floor((body.width - (cols0 * shelf.cell - 20)) / 2))
                readonly property int cols: Math.max(1, Math.floor(width / cellWidth))
                visible: shelf.wrap
                x: pad
                y: 0
                width: Math.max(body.width - pad, 1)
                height: body.height
                cellWidth: Math.min(shelf.cell, Math.floor(width / cols0))
                cellHeight: shelf.rowH
                cacheBuffer: 2 * shelf.rowH
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                model: shelf.wrap && !shelf.worksOn ? pageModel : null
                ScrollBar.vertical: QeScrollBar {}
                delegate: shelfSleeve
                // The columns of the first row left empty under the artist's photograph.
                readonly property var holes: bandClip.visible
                    ? shelf.gapColumns(bandPhoto.x, bandPhoto.width, bandPhoto.fade, pad, cellWidth, cols) : []
                readonly property var firstSlots: {
                    const out = []
                    for (let c = 0; c < cols; ++c) {
                        if (holes.indexOf(c) < 0)
                            out.push(c)
                    }
                    return out
                }
                bottomMargin: holes.length > 0 ? shelf.rowH : 0
                displayMarginBeginning: holes.length > 0 ? shelf.rowH : 0
                onOriginYChanged: if (shelf.stickTop) shelf.toTop()
                onContentHeightChanged: if (shelf.stickTop) shelf.toTop()

                header: Column {
                    width: grid.width

                    // The artist's name, groups and members, and the photograph's credit.
                    Item {
                        id: bandItem
                        objectName: "bandItem"
                        width: parent.width
                        height: shelf.bandH
                        visible: shelf.bandH > 0

                        Text {
                            objectName: "bandName"
                            x: 6
                            width: parent.width - 12
                            y: parent.height - 26 - (relFlow.visible ? relFlow.height + 4 : 0) - height
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: shelf.bandArtist
                            color: wall.window.parchment
                            font.family: wall.window.body
                            font.pixelSize: Sz.t38
                            style: Text.Raised
                            styleColor: Pal.veil03
                        }

                        Column {
                            id: relFlow
                            objectName: "relFlow"
                            x: 8
                            y: parent.height - 26 - height
                            width: parent.width - 16
                            spacing: 2
                            visible: shelf.bandAlso.length > 0 || shelf.bandMembers.length > 0
                            Repeater {
                                model: [{ label: "Also in", names: shelf.bandAlso }, { label: "Members", names: shelf.bandMembers }]
                                delegate: Row {
                                    id: relRow
                                    objectName: "relRow"
                                    required property var modelData
                                    readonly property var names: modelData.names || []
                                    visible: names.length > 0
                                    spacing: 8
                                    Text {
                                        objectName: "relLabel"
                                        anchors.verticalCenter: parent.verticalCenter
                                        textFormat: Text.PlainText
                                        text: relRow.modelData.label
                                        color: wall.window.dim
                                        font.family: wall.window.body
                                        font.pixelSize: Sz.t14
                                        style: Text.Raised
                                        styleColor: Pal.veil03
                                    }
                                    Capsule {
                                        wall: shelf.wall
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: relRow.names.length > 0
                                        label: relRow.names.length > 0 ? String(relRow.names[0]) : ""
                                        onTapped: wall.window.artistFilter = label
                                    }
                                    Capsule {
                                        id: moreCap
                                        wall: shelf.wall
                                        anchors.verticalCenter: parent.verticalCenter
                                        more: true
                                        visible: relRow.names.length > 1
                                        label: "+" + (relRow.names.length - 1) + " more"
                                        onTapped: moreMenu.popup()
                                        QeMenu {
                                            id: moreMenu
                                            objectName: "moreMenu"
                                            Instantiator {
                                                model: relRow.names
                                                delegate: QeMenuItem {
                                                    required property var modelData
                                                    text: String(modelData)
                                                    onTriggered: wall.window.artistFilter = String(modelData)
                                                }
                                                onObjectAdded: function (i, o) { moreMenu.insertItem(i, o) }
                                                onObjectRemoved: function (i, o) { moreMenu.removeItem(o) }
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        Text {
                            objectName: "bandCreditLine"
                            readonly property string line: shelf.bandFace === "" ? ""
                                : wall.window.creditLine(shelf.bandCredit.author ? String(shelf.bandCredit.author) : "",
                                                         shelf.bandCredit.licence ? String(shelf.bandCredit.licence) : "")
                            visible: line !== ""
                            x: 8
                            width: parent.width - 16
                            y: parent.height - 6 - height
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: line
                            color: Pal.gold03
                            font.family: wall.window.body
                            font.pixelSize: Sz.t12
                            font.italic: true
                        }
                    }

                    // Works or records, with the composer's years and numbers at the right.
                    Item {
                        objectName: "worksSwitch"
                        width: parent.width
                        height: shelf.works.length > 0 ? 44 : 0
                        visible: shelf.works.length > 0
                        Row {
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 26
                            Repeater {
                                model: [{ word: "Works", flag: true }, { word: "Albums", flag: false }]
                                delegate: Text {
                                    id: switchWord
                                    objectName: "switchWord"
                                    required property var modelData
                                    readonly property bool current: shelf.showWorks === modelData.flag
                                    // A composer with no records of their own has no records to switch to.
                                    visible: modelData.flag || pageModel.count > 0
                                    textFormat: Text.PlainText
                                    text: modelData.word
                                    color: current ? wall.window.gold : switchHover.hovered ? wall.window.parchment : wall.window.dim
                                    font.family: wall.window.body
                                    font.pixelSize: Sz.t17
                                    Rectangle {
                                        y: parent.height + 3
                                        width: parent.width
                                        height: 1
                                        color: wall.window.gold
                                        visible: switchWord.current
                                    }
                                    HoverHandler { id: switchHover; cursorShape: Qt.PointingHandCursor }
                                    TapHandler { onTapped: shelf.showWorks = switchWord.modelData.flag }
                                }
                            }
                        }
                        Text {
                            objectName: "worksFacts"
                            anchors.right: parent.right
                            anchors.rightMargin: 24
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: shelf.worksFacts()
                            color: wall.window.dim
                            font.family: wall.window.body
                            font.pixelSize: Sz.t14
                        }
                    }

                    // The works, in place of the records; the first row keeps the photograph's gaps.
                    Item {
                        id: worksArea
                        objectName: "worksArea"
                        readonly property int tileH: shelf.rowH + 30
                        readonly property int first: grid.firstSlots.length
                        readonly property int rows: shelf.works.length <= first ? 1
                                                    : 1 + Math.ceil((shelf.works.length - first) / grid.cols)
                        visible: shelf.showWorks && shelf.works.length > 0
                        width: grid.width
                        height: visible ? rows * tileH + 24 : 0
                        Repeater {
                            model: worksArea.visible ? shelf.works : []
                            delegate: WorkTile {
                                wall: shelf.wall
                                composer: shelf.bandArtist
                                tileH: worksArea.tileH
                                cell: shelf.cell
                                col: index < worksArea.first ? grid.firstSlots[index] : (index - worksArea.first) % grid.cols
                                row: index < worksArea.first ? 0 : 1 + Math.floor((index - worksArea.first) / grid.cols)
                            }
                        }
                    }
                }

                WheelHandler {
                    acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                    target: null
                    onWheel: function (ev) {
                        shelf.stickTop = false
                        const top = grid.originY
                        const bottom = Math.max(top, grid.originY + grid.contentHeight + grid.bottomMargin - grid.height)
                        grid.contentY = Math.max(top, Math.min(bottom, grid.contentY - wall.window.wheelPx(ev, false)))
                        ev.accepted = true
                    }
                }
            }

            ListView {
                id: shelfFlick
                objectName: "shelfFlick"
                visible: !shelf.wrap
                anchors.fill: parent
                orientation: ListView.Horizontal
                spacing: 20
                topMargin: 6
                cacheBuffer: 2 * shelf.cell
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                model: shelf.wrap ? null : pageModel
                delegate: shelfSleeve
                Behavior on contentX {
                    enabled: !shelfFlick.dragging && !shelfFlick.flicking
                    NumberAnimation { duration: Sz.gentle; easing.type: Easing.OutCubic }
                }
                ScrollBar.horizontal: QeScrollBar {
                    id: hbar
                    policy: ScrollBar.AlwaysOn
                    visible: shelf.overflow
                }
            }

            Rectangle {
                id: leftArrow
                objectName: "leftArrow"
                x: 2
                y: Math.round(96 * wall.window.coverScale) - 18
                width: 36
                height: 36
                radius: 18
                visible: shelf.overflow && shelfFlick.contentX > 2
                color: leftHover.hovered ? wall.window.gold : Pal.veil06
                border.width: 1
                border.color: Pal.ink61
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: "‹"
                    font.pixelSize: Sz.t24
                    color: leftHover.hovered ? Pal.ink17 : wall.window.parchment
                }
                HoverHandler { id: leftHover }
                MouseArea {
                    anchors.fill: parent
                    onClicked: shelfFlick.contentX = Math.max(0, shelfFlick.contentX - 0.85 * shelfFlick.width)
                }
            }
            Rectangle {
                id: rightArrow
                objectName: "rightArrow"
                x: body.width - width - 2
                y: Math.round(96 * wall.window.coverScale) - 18
                width: 36
                height: 36
                radius: 18
                visible: shelf.overflow && shelfFlick.contentX < shelfFlick.contentWidth - shelfFlick.width - 2
                color: rightHover.hovered ? wall.window.gold : Pal.veil06
                border.width: 1
                border.color: Pal.ink61
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: "›"
                    font.pixelSize: Sz.t24
                    color: rightHover.hovered ? Pal.ink17 : wall.window.parchment
                }
                HoverHandler { id: rightHover }
                MouseArea {
                    anchors.fill: parent
                    onClicked: shelfFlick.contentX = Math.min(shelfFlick.contentWidth - shelfFlick.width,
                                                              shelfFlick.contentX + 0.85 * shelfFlick.width)
                }
            }
        }

        Component {
            id: shelfSleeve
            Sleeve {
                id: placed
                required property var model
                required property int index
                // Where the sleeve is drawn: around the gaps under the photograph, never in them.
                readonly property bool inGrid: GridView.view === grid
                readonly property int slot: {
                    const holes = inGrid ? grid.holes : []
                    if (holes.length === 0)
                        return index
                    const first = grid.firstSlots
                    return index < first.length ? first[index] : index + holes.length
                }
                transform: Translate {
                    x: placed.inGrid ? ((placed.slot % grid.cols) - (placed.index % grid.cols)) * grid.cellWidth : 0
                    y: placed.inGrid ? (Math.floor(placed.slot / grid.cols) - Math.floor(placed.index / grid.cols)) * grid.cellHeight : 0
                }
                wall: shelf.wall
                albumData: model.albumData || ({})
                title: model.title || ""
                artist: model.artist || ""
                base: model.base ? model.base : Pal.ink46
                accent: model.accent ? model.accent : Pal.gold22
                badge: model.badge || ""
                cover: model.cover || ""
                notAllHere: model.notAllHere === true
                artistLine: shelf.order === ""
                under: {
                    if (shelf.order === "")
                        return ""
                    const y = Number(model.albumData ? model.albumData.year : 0) || 0
                    if (y > 0)
                        return String(y)
                    return shelf.order === "year" ? "year unknown" : ""
                }
            }
        }
    }

    // ---- A related artist's capsule on the band ----------------------------------------------------
    component Capsule: Rectangle {
        id: cap
        property Item wall: null
        property string label: ""
        property bool more: false
        signal tapped()

        width: capTxt.implicitWidth + 24
        height: capTxt.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(0.055, 0.04, 0.024, 0.72)
        border.width: 1
        border.color: capHover.hovered ? cap.wall.window.gold
                                       : cap.more ? Qt.rgba(0.80, 0.75, 0.6, 0.25) : Qt.rgba(0.94, 0.78, 0.45, 0.28)
        Text {
            id: capTxt
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: cap.label
            color: cap.more ? cap.wall.window.dim : cap.wall.window.gold
            font.family: cap.wall.window.body
            font.pixelSize: Sz.t14
        }
        HoverHandler { id: capHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: cap.tapped() }
    }

    // ---- One work of a composer: a small stack of its records' covers, its title and numbers -----
    component WorkTile: Item {
        id: wt
        property Item wall: null
        required property int index
        required property var modelData
        property string composer: ""
        property int tileH: 0
        property int cell: 0
        property int col: 0
        property int row: 0
        property var covers: []
        readonly property int side: cell - 20
        readonly property int sleeve: Math.round(side * 0.84)
        readonly property int step: Math.round((side - sleeve) / 2)
        readonly property string title: modelData && modelData.title ? String(modelData.title) : ""
        readonly property string catno: modelData && modelData.catno ? String(modelData.catno) : ""
        readonly property int perfs: modelData ? (Number(modelData.perfs) || 0) : 0
        // A work page over the wall takes every click; none may reach the tiles beneath.
        readonly property bool live: wall.window.workPage === null

        objectName: "workTile"
        x: col * cell
        y: row * tileH + 8
        width: side
        height: tileH

        // Up to three covers, in the order of the work's folders; folders without one are passed over.
        Component.onCompleted: {
            const out = []
            const dirs = modelData && modelData.dirs ? modelData.dirs : []
            for (let i = 0; i < dirs.length && out.length < 3; ++i) {
                const r = library.albumByDir(String(dirs[i]))
                if (r && r.cover)
                    out.push(String(r.cover))
            }
            covers = out
        }

        Item {
            width: wt.side
            height: wt.side
            Repeater {
                model: Math.max(1, wt.covers.length)
                delegate: Rectangle {
                    id: square
                    objectName: "workSquare"
                    required property int index
                    x: index * wt.step
                    y: (2 - index) * wt.step
                    z: -index
                    width: wt.sleeve
                    height: wt.sleeve
                    radius: 4
                    color: Pal.ink13
                    Image {
                        anchors.fill: parent
                        visible: source !== ""
                        source: square.index < wt.covers.length ? wt.covers[square.index] : ""
                        fillMode: Image.PreserveAspectCrop
                        sourceSize: Qt.size(360, 360)
                        asynchronous: true
                        cache: true
                        onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 4
                        color: Pal.grey02
                        opacity: 0.12 * square.index
                    }
                }
            }
        }
        Text {
            id: wtTitle
            objectName: "workTitle"
            y: wt.side + 8
            width: wt.side
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: wt.title
            color: wtHover.hovered ? wt.wall.window.gold : wt.wall.window.parchment
            font.family: wt.wall.window.body
            font.pixelSize: Sz.t15
        }
        Text {
            objectName: "workCatno"
            y: wtTitle.y + wtTitle.height + 3
            width: wt.side - (wtChip.visible ? wtChip.width + 8 : 0)
            visible: wt.catno !== "" && wt.title.indexOf(wt.catno) < 0
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: wt.catno
            color: wt.wall.window.dim
            font.family: wt.wall.window.body
            font.pixelSize: Sz.t13
        }
        Text {
            id: wtChip
            objectName: "workChip"
            x: wt.side - width
            y: wtTitle.y + wtTitle.height + 4
            visible: wt.perfs >= 2
            textFormat: Text.PlainText
            text: wt.perfs + " PERFORMANCES ›"
            color: wt.wall.window.gold
            font.family: wt.wall.window.mono
            font.pixelSize: Sz.t11
            font.letterSpacing: 1.5
        }
        HoverHandler { id: wtHover; enabled: wt.live; cursorShape: Qt.PointingHandCursor }
        TapHandler { enabled: wt.live; onTapped: wt.wall.window.openWork(wt.modelData, wt.composer) }
    }

    // ---- The album tile -----------------------------------------------------------------------
    component Sleeve: Item {
        id: s
        property Item wall: null
        property var albumData: ({})
        property string title: ""
        property string artist: ""
        property string under: ""
        property bool artistLine: true
        property color base: Pal.ink46
        property color accent: Pal.gold22
        property string badge: ""
        property bool notAllHere: false
        property string cover: ""

        readonly property var ad: albumData || ({})
        readonly property int versions: Number(ad.versions) || 0
        readonly property bool newVersion: !!ad.newVersion
        readonly property bool grouped: !!ad.grouped
        readonly property int cds: Number(ad.cds) || 0
        readonly property int cdsOf: Number(ad.cdsOf) || 0
        readonly property bool stacked: versions > 1 || cds > 1
        readonly property bool inBox: typeof ad.boxPath === "string" && ad.boxPath !== ""
        readonly property string path: typeof ad.path === "string" ? ad.path : ""
        // The row has not arrived yet: nothing on the tile acts.
        readonly property bool arrived: path !== ""
        readonly property string want: cover === "" ? "" : "image://thumb/" + encodeURIComponent(cover)
        readonly property string chipText: {
            if (inBox && !stacked && !newVersion)
                return "IN A BOX ›"
            if (newVersion)
                return "NEW VERSION ›"
            if (cds > 1 && cdsOf > cds)
                return cds + " OF " + cdsOf + " CDS ›"
            if (cds > 1)
                return cds + " CDS ›"
            return versions + " VERSIONS ›"
        }
        readonly property string underText: {
            let t
            if (under !== "")
                t = under
            else if (!artistLine)
                t = ""
            else if (artist === "")
                t = library.uiWords.unknownArtist
            else
                t = artist
            return String(t).toUpperCase()
        }
        // Paths reported by this tile: a pooled tile handed a new row reports that row too.
        property var reported: ({})

        function report() {
            if (cover === "" && path !== "" && !reported[path]) {
                reported[path] = true
                library.lookingAt(path)
            }
        }
        onPathChanged: report()
        onCoverChanged: report()
        Component.onCompleted: report()
        GridView.onReused: report()

        function open(showVersions) {
            const w = wall.window
            if (ad && ad.box && !newVersion) {
                w.openBox(ad)
                return
            }
            if (newVersion || !grouped)
                w.openAlbumShowing(ad, showVersions)
            else
                w.openRecord(ad, showVersions)
        }

        function openItsBox() {
            wall.window.openBox({ path: ad.boxPath, title: ad.boxTitle, year: ad.boxYear, cover: ad.boxCover,
                                      artist: ad.artist, genre: ad.genre, base: ad.base })
        }

        function addToPlaylist() {
            const w = wall.window
            wall.addOverlay.openFor(w.enrichAlbum(w.albumWithTracks(ad)))
        }

        width: Math.round(188 * wall.window.coverScale)
        height: width + 48
        scale: hov.hovered ? 1.04 : 1.0
        Behavior on scale { NumberAnimation { duration: Sz.brisk; easing.type: Easing.OutCubic } }

        HoverHandler { id: hov }

        Item {
            id: artbox
            objectName: "artbox"
            width: s.width
            height: s.width - 4

            Rectangle {
                objectName: "groundShadow"
                width: art.width * 0.92
                height: 28
                x: (artbox.width - width) / 2
                y: art.y + art.height - 9
                radius: 9
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Pal.veil03 }
                    GradientStop { position: 0.5; color: Pal.veil02 }
                    GradientStop { position: 1.0; color: Pal.veil01 }
                }
            }
            Repeater {
                id: sheets
                objectName: "sheets"
                model: s.stacked ? (s.cds > 1 ? 3 : 2) : 0
                delegate: Rectangle {
                    required property int index
                    x: art.x + (sheets.count - index) * 4
                    y: art.y - (sheets.count - index) * 4
                    width: art.width
                    height: art.height
                    radius: 4
                    color: Pal.ink56
                    border.width: 1
                    border.color: Pal.ink61
                }
            }
            Rectangle {
                id: art
                objectName: "art"
                readonly property bool pictureShows: wallCover.visible
                width: artbox.width - 12
                height: width
                x: (artbox.width - width) / 2
                y: (artbox.height - height) / 2
                radius: 5
                clip: true
                color: pictureShows ? "transparent" : s.base
                border.width: 1
                border.color: pictureShows ? "transparent" : Qt.lighter(s.base, 1.3)

                Image {
                    id: wallCover
                    objectName: "wallCover"
                    anchors.fill: parent
                    asynchronous: true
                    cache: true
                    source: s.want
                    sourceSize.width: wall.window.coverDecodePx
                    sourceSize.height: wall.window.coverDecodePx
                    fillMode: Image.PreserveAspectCrop
                    horizontalAlignment: status === Image.Ready && implicitWidth >= 1.5 * implicitHeight
                                         ? Image.AlignRight : Image.AlignHCenter
                    visible: s.cover !== "" && status !== Image.Error
                    onStatusChanged: if (status === Image.Error) library.coverUnreadable(s.cover)
                }
                Item {
                    objectName: "placeholder"
                    anchors.fill: parent
                    visible: s.cover === "" || wallCover.status === Image.Error
                    Rectangle {
                        anchors.fill: parent
                        gradient: Gradient {
                            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.06) }
                            GradientStop { position: 0.30; color: Qt.rgba(1, 1, 1, 0) }
                        }
                    }
                    Rectangle {
                        objectName: "disc"
                        x: 0.10 * parent.width
                        y: 0.12 * parent.height
                        width: 0.42 * parent.width
                        height: width
                        radius: width / 2
                        color: s.accent
                        opacity: 0.92
                    }
                }
                Rectangle {
                    objectName: "badge"
                    visible: s.badge !== ""
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.topMargin: 8
                    anchors.rightMargin: 8
                    height: 19
                    width: badgeText.implicitWidth + 14
                    radius: 3
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Qt.lighter(wall.window.gold, 1.3) }
                        GradientStop { position: 1.0; color: Qt.darker(wall.window.gold, 1.18) }
                    }
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: s.badge
                        color: Pal.ink30
                        font.bold: true
                        font.pixelSize: Sz.t9
                        font.family: wall.window.body
                    }
                }
                TornCorner {
                    objectName: "tornCorner"
                    anchors.fill: parent
                    visible: s.notAllHere
                    label: s.ad.nahClicks === true ? "SOUND FLAWS" : "NOT ALL HERE"
                    leg: 0.56
                    labelSize: 9
                    labelFamily: wall.window.body
                }
            }
            Connections {
                target: typeof drives !== "undefined" ? drives : null
                ignoreUnknownSignals: true
                function onFolderBack() {
                    if (wallCover.status !== Image.Error)
                        return
                    wallCover.source = ""
                    wallCover.source = Qt.binding(function () { return s.want })
                }
            }
        }

        MouseArea {
            objectName: "tileClick"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                if (!s.arrived)
                    return
                wall.searchField.focus = false
                s.open(false)
            }
        }

        Column {
            z: 1
            x: 6
            y: artbox.height + 9
            width: s.width - 12
            spacing: 1
            Text {
                objectName: "titleTxt"
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: s.title
                color: wall.window.parchment
                font.family: wall.window.body
                font.pixelSize: Sz.t15
                font.weight: Font.Medium
            }
            Item {
                width: parent.width
                height: underTxt.implicitHeight
                Text {
                    id: underTxt
                    objectName: "underTxt"
                    width: verChip.visible ? parent.width - (verChip.width + 8) : parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: s.underText
                    color: wall.window.dim
                    font.family: wall.window.body
                    font.pixelSize: Sz.t9
                    font.letterSpacing: 0.5
                }
                Rectangle {
                    id: verChip
                    objectName: "verChip"
                    z: 2
                    visible: s.stacked || s.newVersion || s.inBox
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 15
                    width: chipTxt.implicitWidth + 12
                    radius: 3
                    opacity: chipHover.hovered ? 1.0 : 0.85
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Pal.shine01 }
                        GradientStop { position: 1.0; color: Pal.shine02 }
                    }
                    Text {
                        id: chipTxt
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: s.chipText
                        color: Pal.ink17
                        font.family: wall.window.mono
                        font.pixelSize: Sz.t9
                        font.letterSpacing: 1
                    }
                    HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        onClicked: {
                            if (!s.arrived)
                                return
                            wall.searchField.focus = false
                            if (s.inBox && !s.stacked && !s.newVersion)
                                s.openItsBox()
                            else
                                s.open(true)
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "plusBtn"
            z: 1
            x: 14
            y: 12
            width: 19
            height: 19
            radius: 3
            visible: hov.hovered && s.arrived
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.lighter(wall.window.gold, 1.3) }
                GradientStop { position: 1.0; color: Qt.darker(wall.window.gold, 1.18) }
            }
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "+"
                color: Pal.ink30
                font.bold: true
                font.pixelSize: Sz.t15
                font.family: wall.window.body
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -3
                onClicked: {
                    if (s.arrived)
                        s.addToPlaylist()
                }
            }
        }
    }
}
