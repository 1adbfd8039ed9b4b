import QtQuick
import QtQuick.Controls

// A box set of different albums over the wall: its sleeve and counts, what to do with the whole
// box, and one tile per CD the library holds; the CDs that are not here are only counted.
Rectangle {
    id: page

    required property var window
    required property var box
    property var addOverlay: null
    property var cds: []
    property int discs: 0
    property bool loading: true
    readonly property var missing: missingOf(cds, discs)
    property bool missingOpen: false

    readonly property string path: box && box.path ? String(box.path) : ""
    readonly property bool phoneHolds: !!window.remoteObj && window.remoteObj.phoneActive === true
    readonly property bool canRadio: typeof window.startRadio === "function"

    objectName: "boxPage"
    color: Pal.ink05

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }

    function dirs() { return cds.map(cd => textOf(cd.dir)) }

    function missingOf(list, n) {
        const here = {}
        for (const cd of list) {
            const first = Number(cd.n) || 0
            const last = cd.last !== undefined && cd.last !== null ? Number(cd.last) : first
            for (let d = first; d <= last; ++d)
                here[d] = true
        }
        const out = []
        for (let d = 1; d <= n; ++d) {
            if (!here[d])
                out.push(d)
        }
        return out
    }

    function countLine() {
        const bits = []
        const year = Number(box ? box.year : 0) || 0
        if (year > 0)
            bits.push(String(year))
        if (discs > 0)
            bits.push(cds.length < discs ? cds.length + " of " + discs + " CDs" : discs + " CDs")
        return bits.join("  ·  ")
    }

    function sectionHead() {
        if (loading)
            return "Loading…"
        return "IN THIS BOX  ·  " + (cds.length < discs ? cds.length + " OF " + discs : discs) + " CDS"
    }

    function missingLine() {
        const n = missing.length
        const head = n + (n === 1 ? " CD of this box is not here" : " CDs of this box are not here")
        return missingOpen ? head + ": CD " + missing.join(", CD ") + "." : head + ". ›"
    }

    function albumOf(dir) {
        const a = library.albumByDir(textOf(dir))
        return a && a.title ? a : null
    }

    function playOne(dir) {
        const a = albumOf(dir)
        if (!a)
            return
        const album = window.albumWithTracks(a)
        window.npAlbum = album
        window.playFrom(album.tracklist ? album.tracklist : [], 0, window.albumKey(a))
    }

    function addAll() {
        if (!addOverlay)
            return
        let tracks = []
        for (const cd of cds) {
            const a = albumOf(cd.dir)
            if (a)
                tracks = tracks.concat(window.enrichAlbum(window.albumWithTracks(a)))
        }
        if (tracks.length > 0)
            addOverlay.openFor(tracks)
    }

    function showApart() {
        library.setCdsApart(path, true)
        window.boxPage = null
    }

    function openCd(dir) {
        const a = albumOf(dir)
        if (a)
            window.openAlbum(a)
    }

    function openOwn(dir) {
        const a = albumOf(dir)
        if (a)
            window.openAlbumShowing(a, true)
    }

    Component.onCompleted: library.versionsLater(path)

    Connections {
        target: library
        function onVersionsReady(dir, v) {
            if (!page.box || page.path === "")
                return
            if (dir !== page.path) {
                // The library keeps one pending question: another page's may have replaced ours.
                if (page.loading)
                    library.versionsLater(page.path)
                return
            }
            const b = v && v.box ? v.box : null
            page.cds = b && b.cds ? b.cds : []
            page.discs = b ? (Number(b.discs) > 0 ? Number(b.discs) : page.cds.length) : 0
            page.loading = false
        }
    }

    component BoxPill: Rectangle {
        id: pill
        property string label: ""
        property string tip: ""
        property var win: null
        signal clicked()
        width: pillText.implicitWidth + 30
        height: 34
        radius: 17
        color: pillHover.hovered ? Pal.ink40 : "transparent"
        border.width: 1
        border.color: pillHover.hovered ? pill.win.gold : Pal.ink56
        Text {
            id: pillText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: pill.label
            color: pillHover.hovered ? pill.win.gold : pill.win.parchment
            font.family: pill.win.body
            font.pixelSize: Sz.t13
        }
        HoverHandler { id: pillHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: pill.clicked() }
        ToolTip.visible: pillHover.hovered && tip !== ""
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    // Nothing the page's own items leave unhandled reaches the wall beneath.
    MouseArea {
        objectName: "boxShield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Flickable {
        id: flick
        objectName: "boxFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: col.height + 60
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QeScrollBar {}

        Column {
            id: col
            objectName: "boxColumn"
            x: 40
            y: 18
            width: flick.width - 80
            spacing: 28

            Text {
                objectName: "boxBack"
                textFormat: Text.PlainText
                text: "‹  " + (page.textOf(page.box ? page.box.artist : "") !== "" ? String(page.box.artist) : "Back")
                color: backHover.hovered ? page.window.parchment : page.window.dim
                font.family: page.window.body
                font.pixelSize: Sz.t15
                HoverHandler { id: backHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.window.boxPage = null }
            }

            Flow {
                id: head
                objectName: "boxHead"
                width: col.width
                spacing: 40

                Item {
                    id: sleeveArea
                    objectName: "boxSleeve"
                    width: Math.min(300, col.width)
                    height: width
                    Repeater {
                        model: [12, 8, 4]
                        delegate: Rectangle {
                            required property int modelData
                            x: modelData
                            y: -modelData
                            width: sleeveArea.width
                            height: sleeveArea.height
                            radius: 4
                            color: Pal.ink56
                            border.width: 1
                            border.color: Pal.ink61
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 4
                        color: page.box && page.box.base ? page.box.base : Pal.ink46
                        clip: true
                        Image {
                            anchors.fill: parent
                            source: page.textOf(page.box ? page.box.cover : "")
                            fillMode: Image.PreserveAspectCrop
                            sourceSize: Qt.size(600, 600)
                            asynchronous: true
                            cache: true
                            onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
                        }
                    }
                }

                Column {
                    id: block
                    objectName: "boxText"
                    width: Math.max(320, col.width - 340)
                    spacing: 10
                    Text {
                        objectName: "boxKicker"
                        readonly property string genre: page.textOf(page.box ? page.box.genre : "")
                        textFormat: Text.PlainText
                        text: genre !== "" ? genre.toUpperCase() + "  ·  BOX" : "BOX"
                        color: page.window.gold
                        font.family: page.window.body
                        font.pixelSize: Sz.t13
                        font.letterSpacing: 3
                    }
                    Text {
                        objectName: "boxTitle"
                        width: block.width
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        text: page.textOf(page.box ? page.box.title : "")
                        color: page.window.parchment
                        font.family: page.window.body
                        font.pixelSize: Sz.t38
                    }
                    Text {
                        objectName: "boxArtist"
                        width: block.width
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        text: page.textOf(page.box ? page.box.artist : "")
                        color: page.window.dim
                        font.family: page.window.body
                        font.pixelSize: Sz.t20
                    }
                    Text {
                        objectName: "boxCounts"
                        textFormat: Text.PlainText
                        text: page.countLine()
                        color: page.window.dim
                        font.family: page.window.mono
                        font.pixelSize: Sz.t12
                    }
                    Item { width: 1; height: 6 }
                    Flow {
                        objectName: "boxButtons"
                        width: block.width
                        spacing: 10
                        Rectangle {
                            id: playAll
                            objectName: "boxPlay"
                            visible: page.cds.length > 0
                            width: playRow.implicitWidth + 32
                            height: 34
                            radius: 17
                            color: playAllHover.hovered ? Pal.shine01 : page.window.gold
                            Row {
                                id: playRow
                                anchors.centerIn: parent
                                spacing: 8
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    textFormat: Text.PlainText
                                    text: "▶"
                                    color: Pal.ink17
                                    font.pixelSize: Sz.t11
                                }
                                Text {
                                    objectName: "boxPlayText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    textFormat: Text.PlainText
                                    text: "Play from CD " + (page.cds.length > 0 ? page.textOf(page.cds[0].n) : "")
                                    color: Pal.ink17
                                    font.family: page.window.body
                                    font.pixelSize: Sz.t13
                                }
                            }
                            HoverHandler { id: playAllHover; cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: page.window.playBox(page.dirs(), page.path) }
                        }
                        BoxPill {
                            win: page.window
                            objectName: "boxRadio"
                            visible: page.cds.length > 0 && !page.phoneHolds && page.canRadio
                            label: "Radio"
                            tip: "A station from your own records, starting from this box"
                            onClicked: page.window.startRadio(page.textOf(page.cds[0].dir), "", 0)
                        }
                        BoxPill {
                            win: page.window
                            objectName: "boxAdd"
                            visible: page.cds.length > 0 && page.addOverlay !== null
                            label: "Add to playlist"
                            tip: "Add every CD of this box"
                            onClicked: page.addAll()
                        }
                        BoxPill {
                            id: morePill
                            win: page.window
                            objectName: "boxMore"
                            label: "⋯"
                            tip: "More"
                            onClicked: boxMenu.popup(morePill, 0, morePill.height + 4)
                        }
                    }
                }
            }

            Column {
                objectName: "boxContents"
                width: col.width
                spacing: 16
                Text {
                    objectName: "boxSection"
                    textFormat: Text.PlainText
                    text: page.sectionHead()
                    color: page.window.dim
                    font.family: page.window.mono
                    font.pixelSize: Sz.t12
                    font.letterSpacing: 2
                }
                Rectangle { width: col.width; height: 1; color: Pal.ink25 }
                Flow {
                    id: grid
                    objectName: "grid"
                    readonly property int cols: Math.max(1, Math.floor((width + 24) / (170 + 24)))
                    readonly property real tileW: (width - (cols - 1) * 24) / cols
                    width: col.width
                    spacing: 24
                    Repeater {
                        model: page.cds
                        delegate: Column {
                            id: cd
                            required property var modelData
                            readonly property string dir: page.textOf(modelData.dir)
                            readonly property int year: Number(modelData.year) || 0
                            objectName: "cd"
                            width: grid.tileW
                            spacing: 5
                            Rectangle {
                                objectName: "cdSleeve"
                                width: grid.tileW
                                height: width
                                radius: 3
                                color: Pal.ink20
                                clip: true
                                Image {
                                    anchors.fill: parent
                                    source: page.textOf(cd.modelData.cover)
                                    fillMode: Image.PreserveAspectCrop
                                    sourceSize: Qt.size(360, 360)
                                    asynchronous: true
                                    cache: true
                                    onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
                                }
                                // Counts only when released within the sleeve.
                                MouseArea {
                                    objectName: "cdOpen"
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: if (!cdPlay.hovered) page.openCd(cd.dir)
                                }
                                Rectangle {
                                    id: cdPlay
                                    objectName: "cdPlay"
                                    readonly property bool hovered: cdPlayArea.containsMouse
                                    x: 8
                                    y: parent.height - 8 - height
                                    width: 30
                                    height: 30
                                    radius: 15
                                    color: hovered ? page.window.gold : Qt.rgba(0.06, 0.04, 0.03, 0.8)
                                    Text {
                                        anchors.centerIn: parent
                                        textFormat: Text.PlainText
                                        text: "▶"
                                        color: cdPlay.hovered ? Pal.ink17 : page.window.gold
                                        font.pixelSize: Sz.t11
                                    }
                                    MouseArea {
                                        id: cdPlayArea
                                        anchors.fill: parent
                                        hoverEnabled: true
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: page.playOne(cd.dir)
                                        ToolTip.visible: containsMouse
                                        ToolTip.text: "Play this CD"
                                    }
                                }
                            }
                            Text {
                                objectName: "cdLabel"
                                textFormat: Text.PlainText
                                text: "CD " + page.textOf(cd.modelData.n)
                                      + (cd.modelData.last !== undefined && cd.modelData.last !== null
                                         ? "–" + cd.modelData.last : "")
                                      + (cd.year > 0 ? "  ·  " + cd.year : "")
                                color: page.window.gold
                                font.family: page.window.mono
                                font.pixelSize: Sz.t11
                            }
                            Text {
                                objectName: "cdTitle"
                                width: grid.tileW
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: page.textOf(cd.modelData.title)
                                color: page.window.parchment
                                font.family: page.window.body
                                font.pixelSize: Sz.t15
                            }
                            Text {
                                objectName: "cdOwn"
                                visible: cd.modelData.alsoOwn === true
                                textFormat: Text.PlainText
                                text: "also on its own ›"
                                color: ownHover.hovered ? page.window.gold : page.window.dim
                                font.family: page.window.body
                                font.pixelSize: Sz.t12
                                HoverHandler { id: ownHover; cursorShape: Qt.PointingHandCursor }
                                TapHandler { onTapped: page.openOwn(cd.modelData.ownDir) }
                            }
                        }
                    }
                }
                Text {
                    objectName: "boxMissing"
                    visible: !page.loading && page.missing.length > 0
                    width: col.width
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: page.missingLine()
                    color: missingHover.hovered ? page.window.parchment : page.window.dim
                    font.family: page.window.body
                    font.pixelSize: Sz.t14
                    HoverHandler { id: missingHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.missingOpen = !page.missingOpen }
                }
            }
        }
    }

    QeMenu {
        id: boxMenu
        objectName: "boxMenu"
        QeMenuItem {
            text: "Show the CDs separately"
            onTriggered: page.showApart()
        }
        QeMenuItem {
            text: "Open folder"
            onTriggered: page.window.openFolder(paths.parentOf(page.path))
        }
    }
}
