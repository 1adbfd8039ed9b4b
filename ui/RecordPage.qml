import QtQuick
import QtQuick.Controls

// The record's page: the sleeve and its faces on the left, the title, edition and marks at the
// top right, one scrolling area under them with the tracks and the folded lines, and the
// transport bar along the bottom. The window places it once and never rebuilds it, so it keeps
// the face shown and the output picker while the listener is elsewhere.
Item {
    id: npView

    // Named `window`, not `win`: the window's binding `win` on both sides would read this one.
    required property var window
    required property var addOverlay
    required property var editOverlay

    visible: window.screen === "nowplaying"
    enabled: visible && !(editOverlay && editOverlay.visible === true)

    property bool details: false
    readonly property bool compact: height < 760 || width < 900
    // Asked once per record, and again only when a mark changes: the record map itself is
    // reassigned with the same path from several places.
    readonly property var nahFiles: {
        void library.markTick
        return window.npNotAllHere && window.npPath !== "" ? library.notAllHereFiles(window.npPath) : []
    }
    readonly property bool sheetOpen: whichSheet.item !== null && whichSheet.item.visible === true
    // The full-screen view of the faces: off until the window brings it.
    property bool lightboxOn: false
    readonly property bool headHovered: npHover.hovered
    readonly property string nahClicksAt: nahCard.nahCol.clicksAt

    readonly property alias editionInfo: editionInfo
    readonly property alias worksInfo: worksInfo
    readonly property alias versionsInfo: versionsInfo
    // The two columns. Their ids are not `left` and `right`: inside any item those names are the
    // item's own anchor lines.
    readonly property Item leftColumn: leftCol
    readonly property Item rightColumn: rightCol
    readonly property alias rhead: rhead
    readonly property alias titleBlock: titleBlock
    readonly property alias editionRow: editionRow
    readonly property alias nahCard: nahCard
    readonly property alias buttonRow: buttonRow
    readonly property alias fmtCard: fmtCard
    readonly property alias discFormats: discFormats
    readonly property alias showAllLink: showAllLink
    readonly property alias backBtn: backBtn
    readonly property alias tlFlick: tlFlick
    readonly property alias tlAll: tlAll
    readonly property alias tlScroll: tlScroll
    readonly property alias tracksList: tracksList
    readonly property alias creditsSlot: creditsSlot
    readonly property alias folderLine: folderLine
    readonly property alias boxGrid: boxGrid
    readonly property alias othersSlot: othersSlot
    readonly property alias foldVersions: foldVersions
    readonly property alias versionsList: versionsList
    readonly property alias foldBox: foldBox
    readonly property alias foldOthers: foldOthers
    readonly property alias whichSheet: whichSheet
    readonly property alias transport: transport

    // The one door to the library's slow answers and to the choices of the librarian and the
    // versions, some of which this build may not have yet: a missing call answers nothing.
    // Tests hand in a stand-in that takes every such call.
    property var laterHost: null
    function later(name, args) {
        const host = laterHost ? laterHost : library
        if (!host || typeof host[name] !== "function")
            return undefined
        return host[name].apply(host, args ? args : [])
    }

    // The which-album sheet for the page's record, from the door and from the format card.
    function openWhichSheet() {
        if (whichSheet.item)
            whichSheet.item.openFor(editionInfo.askedFor)
    }

    function isNahTrack(p) {
        if (nahFiles.length === 0 || p === undefined || p === null || String(p) === "")
            return false
        const s = String(p)
        return nahFiles.indexOf(s.substring(s.lastIndexOf("/") + 1)) >= 0
    }

    function flagOf(which) {
        if (which === "versions")
            return versionsInfo.open
        if (which === "box")
            return versionsInfo.boxOpen
        return worksInfo.othersOpen
    }

    function openFold(which) {
        if (which === "versions")
            versionsInfo.open = true
        else if (which === "box")
            versionsInfo.boxOpen = true
        else
            worksInfo.othersOpen = true
        Qt.callLater(revealFold, which)
    }

    function foldOpened(which) {
        if (which !== "versions" && !versionsInfo.cmpOpen)
            versionsInfo.open = false
        if (which !== "box")
            versionsInfo.boxOpen = false
        if (which !== "others")
            worksInfo.othersOpen = false
        Qt.callLater(revealFold, which)
    }

    function revealFold(which) {
        const head = which === "versions" ? foldVersions : which === "box" ? foldBox : foldOthers
        if (!head || !head.visible)
            return
        const top = head.mapToItem(tlAll, 0, 0).y
        const maxY = Math.max(0, tlFlick.contentHeight - tlFlick.height)
        const want = Math.max(0, Math.min(top - 8, maxY))
        if (Math.abs(want - tlFlick.contentY) < 2)
            return
        tlScroll.stop()
        tlScroll.to = want
        tlScroll.start()
    }

    onVisibleChanged: {
        if (!visible)
            details = false
    }

    // The head of a folded line under the tracks; it only tells its tap, the page decides.
    component FoldHead: Item {
        id: fh
        // The page, for the window's faces and colours.
        property var page: null
        property string label: ""
        property bool open: false
        signal toggled()
        width: parent ? parent.width : 0
        height: visible ? 40 : 0

        readonly property var win: page ? page.window : null
        readonly property color ink: fhHover.hovered || open ? (win ? win.gold : Pal.paper06) : (win ? win.dim : Pal.paper07)

        Rectangle {
            width: parent.width
            height: 1
            color: Pal.ink28
        }
        Text {
            x: 4
            width: Math.max(0, fhArrow.x - 12 - x)
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: fh.label
            color: fh.ink
            font.family: fh.win ? fh.win.mono : "DejaVu Sans Mono"
            font.pixelSize: Sz.t12
            font.letterSpacing: 3
            elide: Text.ElideRight
        }
        Text {
            id: fhArrow
            x: parent.width - 16 - width
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: fh.open ? "⌄" : "›"
            color: fh.ink
            font.pixelSize: Sz.t14
        }
        HoverHandler {
            id: fhHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: fh.toggled()
        }
    }

    RecordEdition {
        id: editionInfo
        page: npView
    }
    RecordWorks {
        id: worksInfo
        page: npView
    }
    RecordVersions {
        id: versionsInfo
        page: npView
    }

    Row {
        id: backBtn
        objectName: "backBtn"
        x: 36
        y: 30
        z: 2
        spacing: 8
        enabled: !npView.sheetOpen
        readonly property var trail: npView.window.trail ? npView.window.trail : []
        readonly property int shownFrom: Math.max(0, trail.length - 3)

        Item {
            objectName: "backArrow"
            width: 44
            height: 44
            anchors.verticalCenter: parent.verticalCenter
            Rectangle {
                anchors.fill: parent
                radius: 22
                color: backHover.hovered ? Pal.ink40 : "transparent"
            }
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "‹"
                color: npView.window.parchment
                font.pixelSize: Sz.t26
            }
            // The disc reaches 16 px beyond the glyph on every side: the hover and tap area.
            Item {
                anchors.fill: parent
                HoverHandler {
                    id: backHover
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: {
                        const t = backBtn.trail
                        if (t.length > 0)
                            npView.window.goBackTo(t.length - 1)
                        else
                            npView.window.screen = "wall"
                    }
                }
            }
        }

        Text {
            objectName: "trailMore"
            anchors.verticalCenter: parent.verticalCenter
            visible: backBtn.trail.length > 3
            textFormat: Text.PlainText
            text: "…"
            color: moreHover.hovered ? npView.window.gold : npView.window.parchment
            font.family: npView.window.body
            font.pixelSize: Sz.t15
            HoverHandler {
                id: moreHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: npView.window.goBackTo(backBtn.trail.length - 4)
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: backBtn.trail.length > 3
            textFormat: Text.PlainText
            text: "·"
            color: npView.window.dim
            font.family: npView.window.body
            font.pixelSize: Sz.t15
        }

        Repeater {
            model: Math.min(3, backBtn.trail.length)
            Row {
                id: crumb
                required property int index
                readonly property int at: backBtn.shownFrom + index
                readonly property var entry: backBtn.trail[at] ? backBtn.trail[at] : ({})
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                spacing: 8
                Text {
                    objectName: "trailTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 180)
                    textFormat: Text.PlainText
                    text: crumb.entry.title ? String(crumb.entry.title) : ""
                    elide: Text.ElideRight
                    color: crumbHover.hovered ? npView.window.gold : npView.window.parchment
                    font.family: npView.window.body
                    font.pixelSize: Sz.t15
                    HoverHandler {
                        id: crumbHover
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: npView.window.goBackTo(crumb.at)
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "·"
                    color: npView.window.dim
                    font.family: npView.window.body
                    font.pixelSize: Sz.t15
                }
            }
        }

        Text {
            objectName: "placeName"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: npView.window.libraryPlaceName
            color: npView.window.dim
            font.family: npView.window.body
            font.pixelSize: Sz.t15
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: {
                    npView.window.trail = []
                    npView.window.screen = "wall"
                }
            }
        }
    }

    RecordSleeve {
        id: leftCol
        objectName: "left"
        page: npView
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: transport.top
        width: npView.width * 0.46
        enabled: !npView.sheetOpen
    }

    Item {
        id: rightCol
        objectName: "right"
        anchors.left: leftCol.right
        anchors.right: parent.right
        anchors.rightMargin: 56
        anchors.top: parent.top
        anchors.bottom: transport.top
        enabled: !npView.sheetOpen

        Column {
            id: rhead
            objectName: "rhead"
            width: parent.width
            y: npView.compact ? 30 : 56
            spacing: npView.compact ? 9 : 14

            HoverHandler {
                id: npHover
            }

            RecordTitle {
                id: titleBlock
                objectName: "titleBlock"
                page: npView
                width: rhead.width
            }
            RecordEditionLine {
                id: editionRow
                objectName: "editionRow"
                page: npView
                width: rhead.width
            }
            RecordButtons {
                id: buttonRow
                objectName: "buttonRow"
                page: npView
                width: rhead.width
            }
            RecordFormatCard {
                id: fmtCard
                objectName: "fmtCard"
                page: npView
                width: rhead.width
            }
            RecordNotAllHere {
                id: nahCard
                objectName: "nahCard"
                page: npView
                width: rhead.width
            }
            RecordDiscFormats {
                id: discFormats
                objectName: "discFormats"
                page: npView
                width: rhead.width
            }
            Column {
                id: showAllLink
                objectName: "showAllLink"
                width: rhead.width
                spacing: 5
                visible: npView.details && !versionsInfo.cmpOpen
                Text {
                    objectName: "showAllText"
                    textFormat: Text.PlainText
                    text: npView.window.showAllOutputs ? "Show fewer" : "Show all outputs"
                    color: npView.window.dim
                    font.family: npView.window.body
                    font.pixelSize: Sz.t12
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: {
                            npView.window.showAllOutputs = !npView.window.showAllOutputs
                            buttonRow.outChip.popup.open()
                        }
                    }
                }
            }
        }

        Flickable {
            id: tlFlick
            objectName: "tlFlick"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: rhead.bottom
            anchors.topMargin: 22
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 6
            contentWidth: width
            contentHeight: tlAll.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QeScrollBar {}

            NumberAnimation {
                id: tlScroll
                target: tlFlick
                property: "contentY"
                duration: 260
                easing.type: Easing.OutCubic
            }

            Column {
                id: tlAll
                objectName: "tlAll"
                width: tlFlick.width

                RecordTracks {
                    id: tracksList
                    objectName: "tracksSlot"
                    page: npView
                    width: parent.width
                }

                Column {
                    objectName: "foldColumn"
                    width: parent.width
                    topPadding: 18

                    FoldHead {
                        id: foldVersions
                        objectName: "foldVersions"
                        page: npView
                        label: versionsInfo.badgeKind === "cds" ? versionsInfo.badgeN + " CDS"
                                                                 : "VERSIONS · " + versionsInfo.badgeN
                        open: versionsInfo.open
                        visible: versionsInfo.badgeKind !== ""
                        onToggled: {
                            if (open)
                                versionsInfo.open = false
                            else
                                npView.openFold("versions")
                        }
                    }
                    VersionsList {
                        id: versionsList
                        objectName: "versionsList"
                        page: npView
                        width: parent.width
                    }
                    FoldHead {
                        id: foldBox
                        objectName: "foldBox"
                        page: npView
                        label: {
                            const b = versionsInfo.box
                            if (!b)
                                return "IN THIS BOX"
                            const t = b.title ? String(b.title) : ""
                            const cds = b.cds ? b.cds.length : 0
                            const discs = Number(b.discs || 0)
                            return "IN THIS BOX" + (t !== "" ? " · " + t.toUpperCase() : "")
                                    + " · CD " + versionsInfo.boxHere + " OF " + discs
                                    + (cds < discs ? " · " + cds + " HERE" : "")
                        }
                        open: versionsInfo.boxOpen
                        visible: versionsInfo.box !== null
                        onToggled: {
                            if (open)
                                versionsInfo.boxOpen = false
                            else
                                npView.openFold("box")
                        }
                    }
                    RecordBox {
                        id: boxGrid
                        objectName: "boxGrid"
                        page: npView
                        width: parent.width
                    }
                    FoldHead {
                        id: foldOthers
                        objectName: "foldOthers"
                        page: npView
                        label: "THIS MUSIC ON " + worksInfo.others.length + " OTHER ALBUM"
                               + (worksInfo.others.length === 1 ? "" : "S")
                        open: worksInfo.othersOpen
                        visible: worksInfo.others.length > 0
                        onToggled: {
                            if (open)
                                worksInfo.othersOpen = false
                            else
                                npView.openFold("others")
                        }
                    }
                    Loader {
                        id: othersSlot
                        objectName: "othersSlot"
                        readonly property bool perfMode: false
                        width: parent.width
                        height: item ? item.implicitHeight : 0
                        active: worksInfo.othersOpen
                        sourceComponent: RecordWorksList {
                            page: npView
                            perfMode: othersSlot.perfMode
                            width: othersSlot.width
                        }
                    }
                }

                RecordCreditsHost {
                    id: creditsSlot
                    objectName: "creditsSlot"
                    page: npView
                    width: parent.width
                }
                RecordFolderLine {
                    id: folderLine
                    objectName: "folderLine"
                    page: npView
                    width: parent.width
                }
            }
        }
    }

    // The which-album sheet, a modal popup over the page, once it is in the module.
    Loader {
        id: whichSheet
        objectName: "whichSheet"
        anchors.fill: parent
        Component.onCompleted: {
            const url = Qt.resolvedUrl("WhichAlbum.qml")
            if (Qt.createComponent(url).status === Component.Ready)
                setSource(url, { window: npView.window, words: editionInfo, page: npView })
        }
    }

    TransportBar {
        id: transport
        objectName: "transport"
        window: npView.window
        formatInRow: true
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        enabled: !npView.sheetOpen
    }
}
