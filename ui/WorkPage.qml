import QtQuick
import QtQuick.Controls
import "comparelevels.js" as Levels

// Every performance in the library of one work (or of the works one tile stands for), over the
// composer's wall: the complete ones in the order the listener picks, then those holding only
// some of its parts. The page looks the albums up once, when the answer arrives.
Rectangle {
    id: page

    required property var window
    required property var work

    property var rows: []
    property var parts: []
    property bool loading: true
    property string order: "year"
    property string loadedFor: ""
    readonly property var whole: sorted(true)
    readonly property var partial: sorted(false)
    // The complete rows, then the partial ones, as the list shows them. The list takes them in
    // the turn after the answer, so the answer's handler never waits for the rows in sight.
    readonly property var listed: whole.concat(partial)
    property var shown: []
    onListedChanged: Qt.callLater(page.show)
    function show() { shown = listed }
    readonly property color slow: Pal.red21

    // ---- The table of parts ------------------------------------------------------------------------
    readonly property var tableRows: whole
    readonly property bool tableShows: parts.length >= 2 && tableRows.length >= 2
    // Per part: null, or the lowest and highest time (seconds) of two or more differing times.
    readonly property var extremes: {
        // Row by row, each row's times read once: a thousand rows of a hundred parts are many cells.
        const np = parts.length
        const n = new Array(np).fill(0)
        const lo = new Array(np).fill(Infinity)
        const hi = new Array(np).fill(-Infinity)
        for (const r of tableRows) {
            const ps = r && r.ps ? r.ps : null
            if (!ps)
                continue
            for (let c = 0; c < np; ++c) {
                const s = Number(ps[c]) || 0
                if (s <= 0)
                    continue
                ++n[c]
                if (s < lo[c])
                    lo[c] = s
                if (s > hi[c])
                    hi[c] = s
            }
        }
        const out = []
        for (let c = 0; c < np; ++c)
            out.push(n[c] >= 2 && lo[c] !== hi[c] ? { lo: lo[c], hi: hi[c] } : null)
        return out
    }

    // ---- Comparing two performances ------------------------------------------------------------
    // The session and the engine; tests hand in stand-ins.
    property var session: typeof compare === "object" ? compare : null
    property var player: typeof engine === "object" ? engine : null
    property var pickA: null
    property var pickB: null
    property int partCol: 0
    property bool mine: false
    // The session's generation when this page's start was accepted: another caller's start
    // replaces the comparison without passing "idle", and only the generation tells.
    property int ownGen: -1
    readonly property string cmpPhase: session ? String(session.phase) : "idle"
    readonly property int cmpGen: session ? Number(session.gen) : -1
    readonly property string cmpSong: session && session.song ? String(session.song) : ""
    readonly property int cmpSelected: session ? Number(session.selected) : 0
    readonly property int cmpLevel: session ? Number(session.level) : 0
    readonly property bool cmpLive: mine && cmpPhase !== "idle" && cmpGen === ownGen
    readonly property bool cmpReady: cmpLive && session.ready === true && cmpPhase !== "ended"
    readonly property var partCount: {
        const np = parts.length
        const out = new Array(np).fill(0)
        for (const r of rows) {
            const pi = r && r.pi ? r.pi : null
            if (!pi)
                continue
            for (let c = 0; c < np; ++c) {
                const v = pi[c]
                if (v !== undefined && v !== null && Number(v) >= 0)
                    ++out[c]
            }
        }
        return out
    }
    readonly property bool comparable: parts.length > 0 && partCount.some(n => n >= 2)
    readonly property bool aHasMate: pickA === null || partCount.some((n, c) => n >= 2 && idxOf(pickA, c) >= 0)
    readonly property bool tooApart: {
        const a = secsOf(pickA, partCol)
        const b = secsOf(pickB, partCol)
        return a > 0 && b > 0 && (a > 3 * b || b > 3 * a)
    }
    readonly property var sharedPartsNow: sharedParts()
    readonly property bool canStart: pickA !== null && pickB !== null && partCol >= 0 && partCol < parts.length
                                     && idxOf(pickA, partCol) >= 0 && idxOf(pickB, partCol) >= 0 && !tooApart
    readonly property string partTitle: partCol >= 0 && partCol < parts.length ? partLabel(partCol) : ""
    readonly property var levelNames: Levels.names.map(n => n.t)

    function sameRow(a, b) { return a !== null && b !== null && a !== undefined && b !== undefined && a.dir === b.dir }

    function partLabel(c) {
        const p = parts[c]
        const t = p && p.title ? String(p.title) : ""
        return t !== "" ? t : "Part " + (c + 1)
    }

    function sharedParts() {
        if (pickA === null || pickB === null)
            return []
        const out = []
        for (let c = 0; c < parts.length; ++c) {
            if (idxOf(pickA, c) >= 0 && idxOf(pickB, c) >= 0)
                out.push(c)
        }
        return out
    }

    function letterOf(r) {
        if (sameRow(pickA, r))
            return "A"
        if (sameRow(pickB, r))
            return "B"
        return ""
    }

    function sharesWithA(r) {
        if (pickA === null || pickB !== null || sameRow(pickA, r))
            return true
        for (let c = 0; c < parts.length; ++c) {
            if (idxOf(pickA, c) >= 0 && idxOf(r, c) >= 0)
                return true
        }
        return false
    }

    function togglePick(r) {
        if (sameRow(pickA, r)) {
            pickA = pickB
            pickB = null
            return
        }
        if (sameRow(pickB, r)) {
            pickB = null
            return
        }
        if (pickA === null)
            pickA = r
        else
            pickB = r
        const shared = sharedParts()
        if (shared.length > 0 && shared.indexOf(partCol) < 0)
            partCol = shared[0]
    }

    // Complete rows are picked in the table while it shows.
    function rowDotShown(r) {
        return comparable && parts.length > 0 && !(r && r.complete && tableShows)
    }

    function pickOf(r) {
        const who = performer(r.artist)
        return { dir: r.pdir !== "" ? r.pdir : r.dir, track: idxOf(r, partCol), perf: true, wayKind: "", wayKey: "",
                 label: who, name: r.year > 0 ? who + " " + r.year : who, format: "" }
    }

    function startCompare() {
        if (!canStart || !session)
            return
        const a = pickOf(pickA)
        const b = pickOf(pickB)
        mine = true
        const refused = session.start([a, b], a.dir, a.track, 0, -1, partTitle, "desktop", "desktop", "This computer", true)
        if (String(refused) === "")
            ownGen = Number(session.gen)
        else
            mine = false
    }

    // This page's comparison is the session's live one: started here and not replaced since.
    function ownLive() {
        return mine && !!session && String(session.phase) !== "idle" && Number(session.gen) === ownGen
    }

    function stopCompare() {
        if (ownLive())
            session.stop()
    }

    // Leaving: a comparison a phone has taken over goes on.
    function leaveCompare() {
        if (ownLive())
            session.stopIfDesktop()
        mine = false
    }

    Connections {
        target: page.session
        function onChanged() {
            if (page.mine && (String(page.session.phase) === "idle" || Number(page.session.gen) !== page.ownGen))
                page.mine = false
        }
    }

    Component.onDestruction: leaveCompare()

    function pressOther() {
        session.press(cmpSelected === 0 ? 1 : 0)
    }
    Shortcut {
        sequence: "Left"
        enabled: page.cmpReady && page.window.screen === "wall" && page.window.lightboxOpen !== true
        onActivated: page.pressOther()
    }
    Shortcut {
        sequence: "Right"
        enabled: page.cmpReady && page.window.screen === "wall" && page.window.lightboxOpen !== true
        onActivated: page.pressOther()
    }
    Shortcut {
        sequence: "1"
        enabled: page.cmpReady && page.window.screen === "wall"
        onActivated: page.session.press(0)
    }
    Shortcut {
        sequence: "2"
        enabled: page.cmpReady && page.window.screen === "wall"
        onActivated: page.session.press(1)
    }

    readonly property string composer: work && work.composer !== undefined && work.composer !== null
                                       ? String(work.composer) : ""
    readonly property string catno: work && work.catno ? String(work.catno) : ""
    readonly property string title: work && work.title !== undefined && work.title !== null
                                    ? String(work.title) : ""

    objectName: "workPage"
    color: Pal.ink05

    function canonsText(w) {
        return JSON.stringify(w && w.canons ? Array.from(w.canons) : [])
    }

    function reload() {
        loadedFor = canonsText(work)
        leaveCompare()
        pickA = null
        pickB = null
        partCol = 0
        rows = []
        parts = []
        loading = true
        const canons = work && work.canons ? Array.from(work.canons) : []
        library.worksPerformancesLater(canons)
        // The library never answers an empty list: the request only clears an older one, and
        // the answer is known.
        if (canons.length === 0)
            take({})
    }

    onWorkChanged: {
        // Emptied only while the window closes the page: nothing to ask. Before the first
        // request the page is still being made.
        if (!work || loadedFor === "")
            return
        if (canonsText(work) === loadedFor)
            return
        console.info("[work] another work on the open page: " + title)
        reload()
    }

    Component.onCompleted: reload()

    Connections {
        target: library
        function onWorksPerformancesReady(canons, perfs) {
            if (JSON.stringify(canons ? Array.from(canons) : []) !== page.canonsText(page.work))
                return
            page.take(perfs)
        }
    }

    function take(v) {
        const answer = v && v.rows ? v.rows : []
        const out = []
        for (let i = 0; i < answer.length; ++i) {
            const r = answer[i]
            if (!r)
                continue
            const a = library.albumByDir(String(r.dir === undefined || r.dir === null ? "" : r.dir))
            if (!a || !a.title)
                continue
            out.push({
                dir: String(r.dir),
                secs: Number(r.secs) || 0,
                complete: r.complete === true,
                works: Number(r.works) || 0,
                parts: Number(r.parts) || 0,
                ps: r.ps ? r.ps : [],
                pi: r.pi ? r.pi : [],
                pdir: r.pdir ? String(r.pdir) : "",
                title: String(a.title),
                artist: a.artist ? String(a.artist) : "",
                year: Number(a.year) || 0,
                cover: a.cover ? String(a.cover) : "",
                a: a
            })
        }
        // The old rows go first: the table never makes the old rows' cells for the new parts.
        rows = []
        parts = v && v.parts ? v.parts : []
        rows = out
        loading = false
    }

    function performer(artist) {
        const credit = artist === undefined || artist === null ? "" : String(artist)
        const words = composer.trim().split(/\s+/)
        const surname = words[words.length - 1].toLowerCase()
        if (surname === "")
            return credit
        const kept = credit.split(/\s*;\s*/).filter(piece => piece.toLowerCase().indexOf(surname) < 0)
        return kept.length > 0 ? kept.join("; ") : credit
    }

    function timeOf(s) {
        const n = Number(s)
        return n > 0 ? library.clock(n) : ""
    }

    function sorted(complete) {
        const list = rows.filter(r => r.complete === complete)
        if (order === "fastest")
            list.sort((a, b) => (a.secs > 0 ? a.secs : 1e9) - (b.secs > 0 ? b.secs : 1e9))
        else if (order === "slowest")
            list.sort((a, b) => b.secs - a.secs)
        else
            list.sort((a, b) => (a.year > 0 ? a.year : 9999) - (b.year > 0 ? b.year : 9999))
        return list
    }

    function idxOf(r, c) {
        if (!r || !r.pi)
            return -1
        const v = r.pi[c]
        return v === undefined || v === null ? -1 : Number(v)
    }

    function secsOf(r, c) {
        if (!r || !r.ps)
            return 0
        return Number(r.ps[c]) || 0
    }

    function partsOf(r) {
        const out = []
        const n = r ? Math.max(r.pi ? r.pi.length : 0, r.ps ? r.ps.length : 0) : 0
        for (let c = 0; c < n; ++c) {
            if (idxOf(r, c) >= 0 || secsOf(r, c) > 0)
                out.push(c)
        }
        return out
    }

    function partName(c) {
        const p = parts[c]
        const t = p && p.title ? String(p.title) : ""
        const name = t !== "" ? t : "Part " + (c + 1)
        return p && p.of ? String(p.of) + ": " + name : name
    }

    function partNames(r) {
        const held = partsOf(r)
        if (held.length === 0)
            return timeOf(r ? r.secs : 0)
        if (held.length > 2)
            return held.length + " parts"
        return held.map(c => partName(c)).join(", ")
    }

    // A catalogue number never stands on a line of its own, away from its abbreviation.
    function keepNumbers(t) {
        return t.replace(/\b(K\.|KV|BWV|Op\.|op\.|No\.|no\.|Nr\.|RV|Hob\.|D\.?|HWV|Sz\.|S\.|L\.|Wq\.)\s(?=[0-9IVXL])/g,
                         "$1\u00a0")
    }

    // Nothing the page's own items leave unhandled reaches the wall beneath.
    MouseArea {
        objectName: "workShield"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    // Only the rows in sight (and a little beyond) are made: an answer of hundreds of
    // performances must not hold the window while every row is built.
    ListView {
        id: list
        objectName: "workList"
        anchors.fill: parent
        leftMargin: 40
        rightMargin: 40
        clip: true
        spacing: 6
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QeScrollBar {}
        model: page.shown

        // When the header grows (the count line and the orders come with the answer) the list
        // keeps its first row in place, which would push the header's top out of sight: a list
        // at its top stays at its top.
        property bool atTop: true
        onContentYChanged: atTop = contentY <= originY + 0.5
        onOriginYChanged: if (atTop) contentY = originY

        header: Column {
            id: col
            objectName: "workColumn"
            width: list.width - 80
            topPadding: 18
            bottomPadding: 6
            spacing: 6

            Text {
                objectName: "workBack"
                textFormat: Text.PlainText
                text: "‹  " + (page.composer !== "" ? page.composer : "Back")
                color: backHover.hovered ? page.window.parchment : page.window.dim
                font.family: page.window.body
                font.pixelSize: Sz.t15
                HoverHandler { id: backHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.window.workPage = null }
            }
            Item { width: 1; height: 8 }
            Text {
                objectName: "workComposer"
                width: col.width
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: page.composer + (page.catno !== "" && page.title.indexOf(page.catno) < 0
                                       ? "  ·  " + page.catno : "")
                color: page.window.gold
                font.family: page.window.body
                font.pixelSize: Sz.t15
            }
            Text {
                objectName: "workTitle"
                width: col.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: page.keepNumbers(page.title)
                color: page.window.parchment
                font.family: page.window.body
                font.pixelSize: Sz.t38
            }
            Text {
                objectName: "workCount"
                visible: !page.loading
                textFormat: Text.PlainText
                text: page.rows.length + (page.rows.length === 1 ? " performance" : " performances")
                      + (page.whole.length > 0 && page.partial.length > 0
                         ? "  ·  " + page.whole.length + " complete" : "")
                color: page.window.dim
                font.family: page.window.body
                font.pixelSize: Sz.t14
            }
            Text {
                objectName: "workLoading"
                visible: page.loading
                textFormat: Text.PlainText
                text: "Loading…"
                color: page.window.dim
                font.family: page.window.body
                font.pixelSize: Sz.t14
            }
            Row {
                objectName: "workOrders"
                visible: page.whole.length >= 2
                spacing: 24
                topPadding: 10
                Repeater {
                    model: [{ key: "year", word: "Year" }, { key: "fastest", word: "Fastest" },
                            { key: "slowest", word: "Slowest" }]
                    delegate: Text {
                        id: word
                        required property var modelData
                        readonly property bool current: page.order === modelData.key
                        objectName: "order_" + modelData.key
                        textFormat: Text.PlainText
                        text: modelData.word
                        color: current ? page.window.gold
                                       : wordHover.hovered ? page.window.parchment : page.window.dim
                        font.family: page.window.body
                        font.pixelSize: Sz.t15
                        Rectangle {
                            visible: word.current
                            y: word.height + 3
                            width: word.width
                            height: 1
                            color: page.window.gold
                        }
                        HoverHandler { id: wordHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: page.order = word.modelData.key }
                    }
                }
            }
            Text {
                objectName: "wholeHead"
                visible: page.whole.length > 0
                topPadding: 18
                textFormat: Text.PlainText
                text: "COMPLETE PERFORMANCES"
                color: page.window.dim
                font.family: page.window.mono
                font.pixelSize: Sz.t12
                font.letterSpacing: 3
            }
        }

        delegate: Column {
            id: slot
            required property var modelData
            required property int index
            // The first of the partial rows carries their heading.
            readonly property bool first: !modelData.complete
                                          && (index === 0 || page.shown[index - 1].complete)
            // The table and the comparison stand after the last complete row, or before the
            // partial rows' heading when there is no complete one; this row keeps their room.
            readonly property bool carries: modelData.complete
                                            ? index + 1 >= page.shown.length || !page.shown[index + 1].complete
                                            : index === 0
            readonly property Item hold: carries ? (modelData.complete ? holdAfter : holdBefore) : null
            readonly property Item host: page
            width: list.width - 80
            spacing: 6
            onHoldChanged: page.takeBlock(slot)
            Component.onCompleted: page.takeBlock(slot)
            Component.onDestruction: page.dropBlock(slot)
            Item {
                id: holdBefore
                width: 1
                height: slot.hold === holdBefore ? block.height : 0
                visible: height > 0
            }
            Text {
                objectName: slot.first ? "partialHead" : ""
                visible: slot.first
                topPadding: 22
                textFormat: Text.PlainText
                text: "PARTS OF IT, ELSEWHERE"
                color: page.window.dim
                font.family: page.window.mono
                font.pixelSize: Sz.t12
                font.letterSpacing: 3
            }
            PerformanceRow {
                host: page
                modelData: slot.modelData
                PerfDot { page: slot.host; row: slot.modelData; x: -26; y: 20 }
            }
            Item {
                id: holdAfter
                width: 1
                height: slot.hold === holdAfter ? block.height : 0
                visible: height > 0
            }
        }

        footer: Item { width: 1; height: 42 }

        // Made once and kept while the rows around it come and go with the scroll: it stands over
        // the room its row keeps, and is hidden while that row is not made.
        Column {
            id: block
            objectName: "workBlock"
            parent: list.contentItem
            x: 0
            y: page.blockSlot !== null && page.blockSlot.hold !== null ? page.blockSlot.y + page.blockSlot.hold.y : 0
            width: list.width - 80
            visible: page.blockSlot !== null && (page.tableShows || page.comparable)
            spacing: 6
            readonly property Item host: page
            // The table makes only the rows the list shows.
            PerfTable {
                objectName: "perfTable"
                page: block.host
                width: block.width
                viewTop: list.contentY - block.y - y
                viewHeight: list.height
            }
            WorkCompare { objectName: "workCompare"; page: block.host; width: block.width }
        }
    }

    // The row that keeps the room of the table and the comparison.
    property Item blockSlot: null
    function takeBlock(slot) {
        if (slot.hold !== null)
            blockSlot = slot
        else if (blockSlot === slot)
            blockSlot = null
    }
    function dropBlock(slot) {
        if (blockSlot === slot)
            blockSlot = null
    }
}
