import QtQuick
import QtQuick.Controls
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
    property alias searchDebounce: searchDebounce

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

    // The grouped results pane comes later; until it is here the window finds its own best match.
    function firstFoundAlbum() {
        if (!findMode)
            return null
        const pane = typeof findPane !== "undefined" ? findPane : null
        if (!pane || typeof pane.firstAlbum !== "function")
            return null
        const a = pane.firstAlbum()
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

        ListView {
            id: shelvesFlick
            objectName: "shelvesFlick"
            anchors.left: parent.left
            anchors.right: parent.right
            y: wallView.zoneTop + 8
            height: parent.height - y - wallView.bottomInset
            visible: wallView.window.openPlaylist === "" && wallView.onAlbums && !wallView.recentGrid
                     && !wallView.severalGrid && !wallView.artistWall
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
        // The artist's band comes with the artist's own wall; the name is kept for it.
        property string bandArtist: ""
        property bool stickTop: true
        readonly property int found: pageModel.count
        readonly property int cell: Math.round(188 * wall.window.coverScale) + 20
        readonly property int rowH: Math.round(188 * wall.window.coverScale) + 48 + 26
        readonly property bool overflow: !wrap && ((pageModel.count > 0 ? pageModel.count : count) * cell - 20) > width

        width: parent ? parent.width : 0
        spacing: 12

        AlbumPageModel {
            id: pageModel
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
                model: shelf.wrap ? pageModel : null
                ScrollBar.vertical: QeScrollBar {}
                delegate: shelfSleeve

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
                required property var model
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
