import QtQuick
import QtTest
import QuenletUi

// The record page's tracks and credits. The tracklist and the credits against a recording window
// (the library's answers sent on the real library's own signals, as its workers would), then both
// on the page of the real window over a generated library (tst_recordtracks.library).
TestCase {
    id: testCase
    name: "RecordTracks"
    when: windowShown
    visible: true
    width: 1200
    height: 900

    // ---- A recording window and page ------------------------------------------------------------
    // Where a finished test's credits box is pointed: no record, so it asks for nothing.
    QtObject {
        id: idleWindow
        property var album: ({})
        property string npPath: ""
        property color gold: "#d4a85a"
        property color dim: "#8a8070"
        property color parchment: "#e8dcc0"
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
    }
    QtObject {
        id: fakeWindow
        property var album: ({})
        property string npPath: album && album.path ? String(album.path) : ""
        property string npKey: ""
        property int npIndex: 0
        property bool phoneOut: false
        property var phone: null
        property var npWork: null
        property string npWorkFor: ""
        property var albumGone: null
        property color gold: "#d4a85a"
        property color dim: "#8a8070"
        property color parchment: "#e8dcc0"
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
        property var played: []
        property var radios: []
        property var opened: []
        property var trail: ["x"]
        property string openPlaylist: "p"
        property string searchQuery: "q"
        property string shelfFilter: "s"
        property bool recentWall: true
        property bool severalWall: true
        property bool openWorksFirst: false
        property string artistFilter: ""
        property string artistsFrom: ""
        property string artistFromPlaying: ""
        property string libraryTab: "playlists"
        property string screen: "nowplaying"
        function playTrack(i) { played = played.concat([i]) }
        function startRadio(dir, title, i) { radios = radios.concat([[dir, title, i]]) }
        function albumKey(a) {
            if (!a)
                return ""
            if (a.path)
                return String(a.path)
            return (a.title ? String(a.title) : "") + "|" + (a.artist ? String(a.artist) : "")
        }
        function phoneRowSounding(dir, i) {
            return phoneOut && phone !== null && phone.playing && phone.dir === dir && phone.index === i
                    && !String(phone.queue).startsWith("pl:")
        }
        function enrichTrack(t, a) { return { title: t.title, path: t.path, album: a.title } }
        function openAlbum(a, i, via) { opened = opened.concat([[a, i, via]]) }
        property var folderOps: []
        function openFolder(p) { folderOps = folderOps.concat([["open", p]]) }
        function copyToClipboard(t) { folderOps = folderOps.concat([["copy", t]]) }
        function folderDisplay(p) { return "[disk] " + p }
        function openAlbumShowing(a, v) { opened = opened.concat([[a, "showing", v]]) }
        function creditLine(author, licence) {
            return licence ? "photo " + author + " · " + licence : ""
        }
    }
    QtObject {
        id: fakeWorks
        property var heads: ({})
        property var movements: ({})
        property int perfsIndex: -1
        property var targets: ({})
        property var perfs: null
        property var others: []
        function togglePerfs(i) { perfsIndex = perfsIndex === i ? -1 : i }
        function timeOf(s) { return Number(s) > 0 ? library.clock(Number(s)) : "" }
        function howOf(r) { return r.complete === true ? "the whole work" : Number(r.parts) + " parts" }
        function artistTarget(c) { return targets[c] ? targets[c] : "" }
    }
    QtObject {
        id: fakeOverlay
        property var asked: []
        function openFor(list) { asked = asked.concat([list]) }
    }
    QtObject {
        id: fakeVersions
        property var box: null
        property bool boxOpen: false
        property var data: ({})
    }
    QtObject {
        id: fakePage
        property var window: fakeWindow
        property var worksInfo: fakeWorks
        property var versionsInfo: fakeVersions
        property var calls: []
        function later(name, args) { calls = calls.concat([[name].concat(args)]) }
        property var addOverlay: fakeOverlay
        property var nahNames: []
        function isNahTrack(p) {
            return p !== undefined && nahNames.indexOf(String(p).substring(String(p).lastIndexOf("/") + 1)) >= 0
        }
    }

    Component { id: tracksMaker; RecordTracks { page: fakePage; width: 700 } }
    Component { id: boxMaker; RecordBox { page: fakePage } }
    Component { id: worksListMaker; RecordWorksList { page: fakePage } }
    Component { id: folderMaker; RecordFolderLine { page: fakePage; width: 700 } }
    Component { id: creditsMaker; Credits { window: fakeWindow; width: 700 } }

    function resetFakes() {
        fakeWindow.album = ({})
        fakeWindow.npKey = ""
        fakeWindow.npIndex = 0
        fakeWindow.phoneOut = false
        fakeWindow.phone = null
        fakeWindow.npWork = null
        fakeWindow.npWorkFor = ""
        fakeWindow.albumGone = null
        fakeWindow.played = []
        fakeWindow.radios = []
        fakeWindow.opened = []
        fakeWorks.heads = ({})
        fakeWorks.movements = ({})
        fakeWorks.perfsIndex = -1
        fakeWorks.targets = ({})
        fakeOverlay.asked = []
        fakePage.nahNames = []
        fakePage.calls = []
        fakeWorks.perfs = null
        fakeWorks.others = []
        fakeVersions.box = null
        fakeVersions.boxOpen = false
        fakeVersions.data = ({})
        fakeWindow.folderOps = []
    }

    function tracksOf(n, disc, firstTitle) {
        const out = []
        for (let i = 0; i < n; ++i) {
            const t = { title: (firstTitle ? firstTitle : "Track ") + (i + 1), path: "/m/rec/" + (i + 1) + ".flac", time: "3:0" + (i % 10) }
            if (disc !== undefined)
                t.disc = disc
            out.push(t)
        }
        return out
    }

    function makeTracks(album) {
        resetFakes()
        fakeWindow.album = album
        const t = createTemporaryObject(tracksMaker, testCase)
        verify(t !== null)
        waitForRendering(t)
        return t
    }

    function block(t, i) {
        const b = findChild(t, "track" + i)
        verify(b !== null, "block " + i)
        return b
    }
    function part(t, i, name) {
        const f = findChild(block(t, i), name)
        verify(f !== null, name + " of " + i)
        return f
    }

    // ---- Disc rules and numbering ----------------------------------------------------------------
    function test_discs_data() {
        const two = tracksOf(11, 1).concat(tracksOf(16, 2))
        const titled = tracksOf(2, 1).concat(tracksOf(2, 2))
        titled[2].discTitle = "Encores"
        return [
            { tag: "one disc, no disc field", list: tracksOf(3), rules: {}, numbers: ["01", "02", "03"] },
            { tag: "two discs of 11 and 16", list: two, rules: { 0: "CD 1", 11: "CD 2" },
              numbers: ["01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11",
                        "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14", "15", "16"] },
            { tag: "a disc with a title", list: titled, rules: { 0: "CD 1", 2: "CD 2 · Encores" },
              numbers: ["01", "02", "01", "02"] }
        ]
    }
    function test_discs(data) {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: data.list })
        for (let i = 0; i < data.list.length; ++i) {
            const rule = part(t, i, "discRule")
            const want = data.rules[i]
            compare(rule.visible, want !== undefined, "rule above " + i)
            compare(rule.height, want !== undefined ? 30 : 0)
            if (want !== undefined)
                compare(part(t, i, "discLabel").text, want)
            compare(part(t, i, "number").text, data.numbers[i], "number of " + i)
        }
    }

    function test_synthetic() {
        const t = makeTracks({ path: "/m/rec", title: "Loose", synthetic: true,
                                tracklist: [{ title: "Only", path: "/m/rec/x.flac", time: "1:00" }] })
        fakePage.nahNames = ["x.flac"]
        compare(part(t, 0, "number").visible, false)
        tryCompare(part(t, 0, "nahMark"), "visible", true)
        compare(part(t, 0, "nahMark").x, 16)
        compare(part(t, 0, "title").x, 38)
        compare(t.radioEnabled(t.list[0]), false, "a loose track has no seed")
        fakeWindow.album = { path: "/m/rec", synthetic: true,
                             tracklist: [{ title: "Pick", path: "/m/rec/x.flac", radioDir: "/m/other", radioTrackIndex: 4 }] }
        compare(t.radioEnabled(t.list[0]), true)
        t.startRadioFrom(0)
        compare(fakeWindow.radios, [["/m/other", "Pick", 4]])
        fakeWindow.album = { path: "/m/rec", tracklist: tracksOf(2) }
        compare(t.radioEnabled(t.list[1]), true)
        t.startRadioFrom(1)
        compare(fakeWindow.radios[1], ["/m/rec", "Track 2", 1])
        fakeWindow.album = { title: "No folder", tracklist: tracksOf(1) }
        compare(t.radioEnabled(t.list[0]), false)
    }

    // ---- Lit rows --------------------------------------------------------------------------------
    function test_lit_data() {
        return [
            { tag: "the album queue lights its index", key: "/m/rec", index: 2, phoneOut: false, phone: null, lit: [2] },
            { tag: "a playlist lights nothing", key: "pl:mix", index: 2, phoneOut: false, phone: null, lit: [] },
            { tag: "a box lights nothing", key: "box:b", index: 2, phoneOut: false, phone: null, lit: [] },
            { tag: "the radio lights nothing", key: "radio:", index: 2, phoneOut: false, phone: null, lit: [] },
            { tag: "the phone's track only", key: "/m/rec", index: 6, phoneOut: true,
              phone: { playing: true, dir: "/m/rec", index: 2, queue: "/m/rec" }, lit: [2] },
            { tag: "the phone from a playlist", key: "/m/rec", index: 6, phoneOut: true,
              phone: { playing: true, dir: "/m/rec", index: 2, queue: "pl:mix" }, lit: [] }
        ]
    }
    function test_lit(data) {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(8) })
        fakeWindow.npKey = data.key
        fakeWindow.npIndex = data.index
        fakeWindow.phone = data.phone
        fakeWindow.phoneOut = data.phoneOut
        for (let i = 0; i < 8; ++i) {
            const on = data.lit.indexOf(i) >= 0
            compare(block(t, i).isPlaying, on, "row " + i)
            if (on)
                compare(Qt.colorEqual(part(t, i, "row").color, Pal.ink39), true, "background of " + i)
            compare(Qt.colorEqual(part(t, i, "number").color, on ? fakeWindow.gold : Pal.gold12), true)
        }
    }

    // ---- Works: headings, movement names, other performances --------------------------------------
    function test_workHeading() {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(6) })
        fakeWorks.heads = { "2": { title: "Quartet No. 1", catno: "Op. 7", composer: "Anna Berg" } }
        fakeWorks.movements = { "2": "I. Allegro", "3": "II. Largo", "4": "III. Scherzo", "5": "IV. Finale" }
        waitForRendering(t)
        compare(part(t, 1, "workHead").visible, false)
        compare(part(t, 2, "workHead").visible, true)
        compare(part(t, 2, "workTitle").text, "Quartet No. 1")
        compare(part(t, 2, "workComposer").text, "Anna Berg")
        verify(part(t, 2, "workHead").height >= 18 + part(t, 2, "workTitle").height)
        compare(part(t, 1, "title").text, "Track 2")
        compare(part(t, 2, "title").text, "I. Allegro")
        compare(part(t, 5, "title").text, "IV. Finale")
        const head = part(t, 2, "workHead")
        verify(head.mapToItem(t, 0, 0).y > part(t, 1, "row").mapToItem(t, 0, 0).y, "heading stands between rows 2 and 3")
    }

    function test_composerLink() {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(2) })
        fakeWorks.heads = { "0": { title: "W", composer: "Nobody Known" } }
        t.openComposer("Nobody Known")
        compare(fakeWindow.screen, "nowplaying", "an artist that cannot be resolved opens nothing")
        compare(fakeWindow.searchQuery, "q")
        fakeWorks.targets = { "Anna Berg": "Berg, Anna" }
        waitForRendering(t)
        fakeWorks.heads = { "0": { title: "W", composer: "Anna Berg" } }
        waitForRendering(t)
        mouseClick(part(t, 0, "workComposer"))
        compare(fakeWindow.screen, "wall")
        compare(fakeWindow.trail, [])
        compare(fakeWindow.openPlaylist, "")
        compare(fakeWindow.searchQuery, "")
        compare(fakeWindow.shelfFilter, "")
        compare(fakeWindow.recentWall, false)
        compare(fakeWindow.severalWall, false)
        compare(fakeWindow.openWorksFirst, true)
        compare(fakeWindow.artistFilter, "Berg, Anna")
        compare(fakeWindow.artistsFrom, "artists")
        compare(fakeWindow.artistFromPlaying, "Berg, Anna")
        compare(fakeWindow.libraryTab, "albums")
        compare(fakeWindow.played, [])
    }

    function test_otherPerformances() {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(4) })
        fakeWindow.npKey = "/m/rec"
        fakeWindow.npIndex = 1
        compare(part(t, 1, "perfs").visible, false, "nothing before the work arrives")
        fakeWindow.npWork = { others: 3 }
        fakeWindow.npWorkFor = "/m/rec|2"
        compare(part(t, 1, "perfs").visible, false, "a work for another track shows nothing")
        fakeWindow.npWorkFor = "/m/rec|1"
        compare(part(t, 1, "perfs").visible, true)
        compare(part(t, 1, "perfs").text, "▸ 3")
        compare(part(t, 2, "perfs").visible, false, "only the lit row")
        fakeWindow.npWork = { others: 0 }
        compare(part(t, 1, "perfs").visible, false)
        fakeWindow.npWork = { others: 3 }
        waitForRendering(t)
        mouseClick(part(t, 1, "perfs"))
        compare(fakeWorks.perfsIndex, 1)
        compare(part(t, 1, "perfs").text, "▾ 3")
        mouseClick(part(t, 1, "perfs"))
        compare(fakeWorks.perfsIndex, -1)
        compare(part(t, 1, "perfs").text, "▸ 3")
        compare(part(t, 1, "perfsSlot").height, 0, "no gap stays")
        compare(fakeWindow.played, [], "the mark never plays the row")
    }

    // ---- Presses ---------------------------------------------------------------------------------
    function test_presses() {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(3) })
        const row = part(t, 1, "row")
        mouseClick(row, 200, row.height / 2, Qt.RightButton)
        compare(fakeWindow.played, [], "a right press never plays")
        tryCompare(t.trackMenu, "opened", true)
        compare(t.menuIndex, 1)
        const play = findChild(t.trackMenu.contentItem, "menuPlay") || t.trackMenu.itemAt(0)
        compare(play.text, "Play")
        compare(t.trackMenu.itemAt(1).text, "Start radio from here")
        compare(t.trackMenu.itemAt(1).enabled, true)
        t.trackMenu.itemAt(0).triggered()
        compare(fakeWindow.played, [1])
        t.trackMenu.close()
        tryCompare(t.trackMenu, "visible", false)

        mouseClick(part(t, 2, "row"), 200, 10)
        compare(fakeWindow.played, [1, 2])

        mouseMove(part(t, 0, "row"), 200, 10)
        tryCompare(part(t, 0, "add"), "opacity", 1)
        mouseClick(part(t, 0, "add"))
        compare(fakeWindow.played, [1, 2], "the add mark never plays the row")
        compare(fakeOverlay.asked.length, 1)
        compare(fakeOverlay.asked[0][0].title, "Track 1")

        // A press that began elsewhere and ended on the row plays nothing.
        const r0 = part(t, 0, "row")
        mousePress(t, 5, t.height + 50)
        mouseRelease(r0, 200, 10)
        compare(fakeWindow.played, [1, 2])
    }

    function test_addKeepsItsPlace() {
        const t = makeTracks({ path: "/m/rec", title: "R", tracklist: tracksOf(2) })
        const title = part(t, 0, "title")
        const before = title.width
        mouseMove(part(t, 0, "row"), 200, 10)
        tryCompare(part(t, 0, "add"), "opacity", 1)
        compare(title.width, before)
    }

    function test_durations_data() {
        return [
            { tag: "over an hour", time: "73:08", want: "1:13:08" },
            { tag: "just under", time: "59:59", want: "59:59" },
            { tag: "hours kept", time: "1:02:03", want: "1:02:03" },
            { tag: "short", time: "4:05", want: "4:05" },
            { tag: "not numbers", time: "live", want: "live" },
            { tag: "missing", time: undefined, want: "" }
        ]
    }
    function test_durations(data) {
        const tr = { title: "A", path: "/m/rec/a.flac" }
        if (data.time !== undefined)
            tr.time = data.time
        const t = makeTracks({ path: "/m/rec", tracklist: [tr] })
        compare(part(t, 0, "duration").text, data.want)
    }

    function test_rowsAndTitles() {
        const longTitle = "A very long title that cannot fit on one line of the row however wide the row is drawn here today"
        const t = makeTracks({ path: "/m/rec", tracklist: [{ title: "Short", path: "/m/a.flac", time: "1:00" },
                                                            { title: longTitle, path: "/m/b.flac", time: "1:00" },
                                                            { title: "Nowhere", time: "1:00" }] })
        waitForRendering(t)
        compare(part(t, 0, "row").height, 44)
        verify(part(t, 1, "title").lineCount >= 2, "the title wraps")
        verify(part(t, 1, "row").height > 44, "the row grows")
        compare(part(t, 1, "title").elide, Text.ElideNone)
        compare(Qt.colorEqual(part(t, 2, "title").color, fakeWindow.dim), true, "a track without a file is dim")
        compare(Qt.colorEqual(part(t, 0, "title").color, fakeWindow.parchment), true)
        mouseClick(part(t, 2, "row"), 200, 10)
        compare(fakeWindow.played, [2], "the window decides what a track without a file does")
    }

    function test_linesWithoutTracks() {
        const t = makeTracks({ path: "/m/rec", title: "Gone", tracklist: [] })
        const none = findChild(t, "noTracks")
        compare(none.visible, true)
        compare(none.text, "Track listing not available.")
        fakeWindow.album = { path: "/m/rec", title: "Gone" }
        compare(none.visible, true, "a missing tracklist too")
        fakeWindow.albumGone = { under: [] }
        compare(none.visible, false)
        compare(findChild(t, "goneHead").text, "This album is no longer in your library.")
        fakeWindow.albumGone = { under: [{ path: "/m/rec/a", title: "First", artist: "X" }, { path: "/m/rec/b", title: "Second", artist: "" }] }
        waitForRendering(t)
        compare(findChild(t, "goneHead").text, "This folder is now 2 albums:")
        const gone = findChild(t, "goneLines")
        const names = []
        const lines = []
        for (let k = 0; k < gone.children.length; ++k)
            if (gone.children[k].objectName === "goneAlbum")
                lines.push(gone.children[k])
        for (const c of lines)
            names.push(c.text)
        compare(names, ["First  ·  X  ›", "Second  ›"])
        const second = lines[1]
        mouseClick(second)
        compare(fakeWindow.opened.length, 1)
        compare(fakeWindow.opened[0][0].title, "Second")
        fakeWindow.albumGone = { under: [{ path: "/m/rec/a", title: "First" }] }
        compare(findChild(t, "goneHead").text, "This folder is now 1 album:")
    }

    // ---- The works list in both modes -------------------------------------------------------------
    function test_perfCountLine_data() {
        return [
            { tag: "not arrived", perfs: null, want: "LOADING…" },
            { tag: "equal and unknown lengths", perfs: { rows: [{ secs: 300 }, { secs: 300 }, { secs: 0 }] },
              want: "3 PERFORMANCES" },
            { tag: "one known length", perfs: { rows: [{ secs: 250 }, {}] }, want: "2 PERFORMANCES" },
            { tag: "a range", perfs: { rows: [{ secs: 250 }, { secs: 302 }] },
              want: "2 PERFORMANCES · FROM 4:10 TO 5:02" }
        ]
    }
    function test_perfCountLine(data) {
        resetFakes()
        fakeWorks.perfs = data.perfs
        const l = createTemporaryObject(worksListMaker, testCase, { perfMode: true, width: 600 })
        compare(findChild(l, "perfCount").text, data.want)
        compare(findChild(l, "perfHead").visible, data.perfs !== null)
    }

    function test_worksListRows() {
        resetFakes()
        const here = { index: 2, secs: 200, here: true, title: "This", artist: "Us", year: 2001, a: { path: "/m/here" } }
        const other = { index: 5, secs: 0, title: "That", artist: "Them", year: 0, a: { path: "/m/there" } }
        fakeWorks.perfs = { head: { movement: "II. Largo", work: "Quartet" }, rows: [here, other] }
        const l = createTemporaryObject(worksListMaker, testCase, { perfMode: true, width: 600 })
        waitForRendering(l)
        compare(findChild(l, "perfHead").text, "II. Largo  ·  Quartet")
        const r0 = findChild(l, "worksRow0"), r1 = findChild(l, "worksRow1")
        compare(findChild(r0, "rowTitle").text, "This · 2001 · playing")
        compare(Qt.colorEqual(findChild(r0, "rowArtist").color, fakeWindow.gold), true)
        compare(findChild(r1, "rowTitle").text, "That")
        compare(findChild(r0, "rowRight").text, "3:20")
        compare(findChild(r1, "rowRight").text, "")
        mouseClick(r0)
        compare(fakeWindow.opened.length, 0, "the performance on the page does nothing")
        mouseClick(r1)
        compare(fakeWindow.opened.length, 1)
        compare(fakeWindow.opened[0][0].path, "/m/there")
        compare(fakeWindow.played, [5])

        resetFakes()
        fakeWorks.others = [{ complete: true, title: "Whole", artist: "A", year: 1990, a: { path: "/m/w" } },
                            { complete: false, parts: 2, title: "Some", artist: "B", a: { path: "/m/s" } }]
        const o = createTemporaryObject(worksListMaker, testCase, { perfMode: false, width: 600 })
        waitForRendering(o)
        const w0 = findChild(o, "worksRow0"), w1 = findChild(o, "worksRow1")
        compare(findChild(w0, "rowRight").text, "the whole work")
        compare(Qt.colorEqual(findChild(w0, "rowRight").color, fakeWindow.gold), true, "whole works in gold")
        compare(Qt.colorEqual(findChild(w1, "rowRight").color, fakeWindow.dim), true)
        mouseClick(w1)
        compare(fakeWindow.opened[0][0].path, "/m/s")
        compare(fakeWindow.played, [], "an other album opens, nothing plays")
    }

    // ---- Box grid ---------------------------------------------------------------------------------
    function test_boxColumns_data() {
        return [
            { tag: "1000", width: 1000, cols: 3, tile: 328 },
            { tag: "766", width: 766, cols: 3, tile: 250 },
            { tag: "765", width: 765, cols: 2, tile: 378.5 },
            { tag: "515", width: 515, cols: 2, tile: 253.5 },
            { tag: "200", width: 200, cols: 1, tile: 200 }
        ]
    }
    function test_boxColumns(data) {
        resetFakes()
        fakeVersions.box = { title: "b", discs: 3, cds: [{ n: 1 }, { n: 2 }, { n: 3 }] }
        fakeVersions.boxOpen = true
        const g = createTemporaryObject(boxMaker, testCase)
        g.width = data.width
        compare(g.columns, data.cols)
        compare(g.tileWidth, data.tile)
        waitForRendering(g)
        compare(findChild(g, "tile0").width, data.tile)
    }

    function test_boxTiles() {
        resetFakes()
        const dirA = keyOf(1), dirB = keyOf(2), own = keyOf(4)
        fakeWindow.album = { path: dirA }
        fakeVersions.box = { title: "b", discs: 12, cds: [
            { n: 3, last: 4, dir: dirA, title: "Here", here: true, year: "1999" },
            { n: 10, dir: dirB, title: "Other", alsoOwn: true, ownDir: own },
            { n: 11, dir: "/m/left/the/library", title: "Gone", year: "" }] }
        const g = createTemporaryObject(boxMaker, testCase, { width: 1000 })
        compare(g.visible, false, "closed until the fold opens")
        compare(g.height, 0)
        fakeVersions.boxOpen = true
        waitForRendering(g)
        const t0 = findChild(g, "tile0"), t1 = findChild(g, "tile1"), t2 = findChild(g, "tile2")
        compare(findChild(t0, "cdNumber").text, "CD 3–4")
        compare(findChild(t1, "cdNumber").text, "CD 10")
        compare(findChild(t1, "cdNumber").lineCount, 1)
        compare(findChild(t0, "cdSecond").text, "1999")
        compare(findChild(t1, "cdSecond").text, "also on its own ›")
        compare(findChild(t2, "cdSecond").text, "")
        compare(findChild(t0, "ownArea").enabled, false)
        compare(Qt.colorEqual(t0.border.color, fakeWindow.gold), true)

        mouseClick(findChild(t0, "cdTitle"))
        compare(fakeWindow.opened.length, 0, "the CD on the page does nothing")
        mouseClick(findChild(t2, "cdTitle"))
        compare(fakeWindow.opened.length, 0, "a CD that left the library does nothing")
        mouseClick(findChild(t2, "playCd"))
        compare(fakeWindow.played, [])
        mouseClick(findChild(t1, "cdSecond"))
        compare(fakeWindow.opened.length, 1)
        compare(fakeWindow.opened[0][0].path, own, "the album on its own, never the CD again")
        compare(fakeWindow.opened[0][2], true)
        mouseClick(findChild(t1, "cdTitle"))
        compare(fakeWindow.opened[1][0].path, dirB)
        mouseClick(findChild(t0, "playCd"))
        compare(fakeWindow.opened[2][0].path, dirA, "▶ on the CD on the page opens it again")
        compare(fakeWindow.played, [0])
    }

    function test_boxApartLine() {
        resetFakes()
        fakeWindow.album = { path: "/m/box/cd1" }
        fakeVersions.box = { discs: 2, cds: [{ n: 1 }, { n: 2 }] }
        fakeVersions.boxOpen = true
        const g = createTemporaryObject(boxMaker, testCase, { width: 800 })
        const line = findChild(g, "apartLine")
        compare(line.text, "Show the CDs separately on the wall ›")
        mouseClick(line)
        compare(fakePage.calls, [["setCdsApart", "/m/box/cd1", true]])
        fakeVersions.data = { cdsApart: true }
        compare(line.text, "Each CD has its own tile on the wall · Gather into the box again ›")
        mouseClick(line)
        compare(fakePage.calls[1], ["setCdsApart", "/m/box/cd1", false])
        compare(fakeVersions.boxOpen, true, "the grid stays open")
    }

    // ---- Folder line ------------------------------------------------------------------------------
    function test_folderLine() {
        resetFakes()
        fakeWindow.album = { path: "/m/rec folder" }
        const f = createTemporaryObject(folderMaker, testCase)
        waitForRendering(f)
        const text = findChild(f, "folderText")
        compare(text.text, "[disk] /m/rec folder")
        mouseClick(text, 5, 5, Qt.RightButton)
        tryCompare(f.folderMenu, "opened", true)
        compare(fakeWindow.folderOps, [], "a right press never opens the folder")
        compare(f.folderMenu.itemAt(0).text, "Copy path")
        compare(f.folderMenu.itemAt(1).text, "Open folder")
        f.folderMenu.itemAt(0).triggered()
        compare(fakeWindow.folderOps, [["copy", paths.full("/m/rec folder")]])
        f.folderMenu.itemAt(1).triggered()
        compare(fakeWindow.folderOps[1], ["open", "/m/rec folder"])
        f.folderMenu.close()
        tryCompare(f.folderMenu, "visible", false)
        mouseClick(text, 5, 5)
        compare(fakeWindow.folderOps[2], ["open", "/m/rec folder"])
        fakeWindow.album = { title: "No folder" }
        compare(f.visible, false)
    }

    // ---- Credits ---------------------------------------------------------------------------------
    function people(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ gid: "00000000-0000-0000-0000-" + String(i).padStart(12, "0"), name: "Person " + i,
                       role: "guitar", alsoHere: 0, hasPhoto: false, face: "" })
        return out
    }

    property var lastCredits: null
    function makeCredits(dir) {
        // A credits box of an earlier test may not be deleted yet: it would ask for this record
        // too, and its late real answer would replace the list the test hands in.
        if (lastCredits) {
            try { lastCredits.window = idleWindow } catch (e) {}
            lastCredits = null
        }
        resetFakes()
        fakeWindow.album = { path: dir, title: "R", cover: "" }
        // The real library answers the component's first ask (nobody here is identified): the
        // tests' own answers come after it.
        const spy = createTemporaryObject(spyMaker, testCase, { target: library, signalName: "creditsReady" })
        const c = createTemporaryObject(creditsMaker, testCase)
        verify(c !== null)
        lastCredits = c
        tryVerify(() => spy.signalArguments.some(args => args[0] === dir), 30000)
        return c
    }

    function shownPortraits(c) {
        let n = 0
        const flow = findChild(c, "faces")
        for (let k = 0; k < flow.children.length; ++k)
            if (flow.children[k].objectName.startsWith("person"))
                n += 1
        return n
    }

    function test_creditsFold_data() {
        return [
            { tag: "none", n: 0, steps: [{ shown: 0, plus: "" }] },
            { tag: "4 people", n: 4, steps: [{ shown: 4, plus: "" }] },
            { tag: "5 people", n: 5, steps: [{ shown: 5, plus: "" }] },
            { tag: "6 people", n: 6, steps: [{ shown: 5, plus: "+1" }, { shown: 6, plus: "" }] },
            { tag: "130 people", n: 130, steps: [{ shown: 5, plus: "+60" }, { shown: 65, plus: "+60" },
                                                 { shown: 125, plus: "+5" }, { shown: 130, plus: "" }] }
        ]
    }
    function test_creditsFold(data) {
        const dir = "/m/credits-fold"
        const c = makeCredits(dir)
        library.creditsReady(dir, people(data.n))
        compare(c.visible, data.n > 0)
        for (let s = 0; s < data.steps.length; ++s) {
            const step = data.steps[s]
            waitForRendering(c)
            compare(shownPortraits(c), step.shown, "step " + s)
            const plus = findChild(c, "plus")
            compare(plus.visible, step.plus !== "")
            if (step.plus !== "")
                compare(findChild(c, "plusText").text, step.plus)
            compare(findChild(c, "foldMark").visible, s > 0)
            if (plus.visible)
                mouseClick(plus)
        }
        if (data.steps.length > 1) {
            mouseClick(findChild(c, "foldMark"))
            compare(c.shown, 5)
            compare(c.expanded, false)
        }
    }

    function test_creditsAnswers() {
        const dir = "/m/credits-a"
        const c = makeCredits(dir)
        library.creditsReady("/m/other", people(3))
        compare(c.people.length, 0, "an answer for another record is dropped")
        library.creditsReady(dir, people(130))
        mouseClick(findChild(c, "plus"))
        compare(c.shown, 65)
        const list = people(130)
        list[0].alsoHere = 2
        c.pressPerson(list[0])
        compare(c.person, list[0].gid)
        // Portraits landing for the same record keep the unfolded state and the drawer.
        list[0].face = "file:///nowhere/face.jpg"
        library.facesReady(dir)
        compare(c.faceTick, 1)
        library.creditsReady(dir, list)
        compare(c.shown, 65)
        compare(c.person, list[0].gid)
        // Another record: folded, no drawer, no faces of the record before.
        fakeWindow.album = { path: "/m/credits-b", title: "B" }
        compare(c.people.length, 0)
        compare(c.shown, 5)
        compare(c.person, "")
        compare(c.personAlbums, [])
        library.facesReady("/m/credits-a")
        compare(c.faceTick, 1, "portraits of another record do not ask again")
    }

    function test_symbols_data() {
        return [
            { tag: "double bass is row 4", role: "double bass", want: "🎸" },
            { tag: "bass clarinet", role: "bass clarinet", want: "🎸" },
            { tag: "capital Violin", role: "Violin", want: "🎻" },
            { tag: "mastering", role: "mastering", want: "🎚" },
            { tag: "tenor sax", role: "tenor saxophone", want: "🎷" },
            { tag: "lead vocals", role: "lead vocals", want: "🎤" },
            { tag: "conductor", role: "conductor", want: "🪄" },
            { tag: "photography", role: "photography", want: "📷" },
            { tag: "liner notes", role: "liner notes", want: "✎" },
            { tag: "composer", role: "composer", want: "♪" },
            { tag: "empty", role: "", want: "♪" },
            { tag: "missing", role: undefined, want: "♪" }
        ]
    }
    function test_symbols(data) {
        const c = makeCredits("/m/sym")
        compare(c.symbolOf(data.role), data.want)
    }

    function test_portraitDoors() {
        const dir = "/m/doors"
        const c = makeCredits(dir)
        const list = people(3)
        list[1].alsoHere = 3
        list[2].hasPhoto = true
        list[2].photoAuthor = "Ann"
        list[2].photoLicence = "CC BY-SA 4.0"
        library.creditsReady(dir, list)
        waitForRendering(c)
        const p0 = findChild(c, "person0"), p1 = findChild(c, "person1"), p2 = findChild(c, "person2")
        compare(findChild(p0, "portraitArea").enabled, false, "nobody behind this face")
        compare(findChild(p0, "ring").border.width, 0)
        compare(findChild(p1, "ring").border.width, 2)
        compare(findChild(p1, "portraitArea").enabled, true)
        compare(findChild(p2, "portraitArea").enabled, true, "the photograph's credit lives behind the press")
        compare(findChild(p1, "count").visible, library.countsReady)
        compare(findChild(p1, "count").text, "3 more")
        compare(findChild(p0, "count").visible, false)
        compare(findChild(c, "stillCounting").visible, !library.countsReady)
        compare(findChild(c, "stillCounting").text, "still counting the rest of your library")

        const spy = createTemporaryObject(spyMaker, testCase, { target: c, signalName: "revealAlso" })
        mouseClick(findChild(p2, "portraitArea"))
        compare(c.person, list[2].gid)
        compare(findChild(c, "drawer").visible, true)
        compare(findChild(c, "alsoHead").visible, false, "no other record: no headline")
        compare(findChild(c, "creditLine").text, "photo Ann · CC BY-SA 4.0")
        tryCompare(spy, "count", 2, 5000, "revealed after layout and after the covers")
        mouseClick(findChild(p1, "portraitArea"))
        compare(c.person, list[1].gid, "another person's drawer")
        compare(c.personName, "Person 1")
        mouseClick(findChild(p1, "portraitArea"))
        compare(c.person, "", "the same face again closes it")
        compare(findChild(c, "drawer").visible, false)
    }

    Component { id: spyMaker; SignalSpy {} }

    // ---- On the real window's page ----------------------------------------------------------------
    property var windows: []

    function keyOf(i) { return shellTest.albumKey(i) }

    function makeWindow() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        library.setUiVar("winMax", 0)
        library.setUiVar("winX", 0)
        library.setUiVar("winY", 0)
        library.setUiVar("winW", 1400)
        library.setUiVar("winH", 900)
        const rec = recorder.createObject(testCase)
        const w = shellTest.createWindow({ engine: rec, vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "width", 1400)
        tryVerify(() => w.nowPlayingView !== null, 10000)
        return w
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    Component {
        id: recorder
        QtObject {
            property var calls: []
            property bool playing: false
            property bool paused: false
            property double position: 0
            property double duration: 0
            property string formatInfo: ""
            property string fmtPath: ""
            property string fmtRate: ""
            property string currentDevice: "default"
            property bool volumeKeysSet: false
            signal trackFinished()
            signal trackFailed()
            signal outputLost()
            signal segmentAdvanced()
            signal deviceChanged()
            signal devicesListed(var devices)
            signal dopWantsPcm(string deviceId)
            function note(name, args) { calls = calls.concat([[name].concat(args)]) }
            function play(p, s, e) { note("play", [p, s, e]); playing = true; paused = false }
            function playSacd(i, a, t) { note("playSacd", [i, a, t]) }
            function playBluray(d, r, t) { note("playBluray", [d, r, t]) }
            function playDvdAudio(i, t) { note("playDvdAudio", [i, t]) }
            function playDsdFile(p) { note("playDsdFile", [p]) }
            function queueNext(p, s, e) { note("queueNext", [p, s, e]) }
            function queueNextSacd(i, a, t) { note("queueNextSacd", [i, a, t]) }
            function queueNextBluray(d, r, t) { note("queueNextBluray", [d, r, t]) }
            function queueNextDvdAudio(i, t) { note("queueNextDvdAudio", [i, t]) }
            function queueNextDsdFile(p) { note("queueNextDsdFile", [p]) }
            function clearQueue() { note("clearQueue", []) }
            function pause() { note("pause", []) }
            function resume() { note("resume", []) }
            function stop() { note("stop", []); playing = false }
            function seek(ms) { note("seek", [ms]) }
            function setDevice(id) { note("setDevice", [id]) }
            function listDevicesLater() {}
            function showAllOutputs() { return false }
            function setShowAllOutputs(on) {}
        }
    }

    function test_onTheRealPage() {
        const w = makeWindow()
        const page = w.nowPlayingView
        page.laterHost = { shelvesShown: (d, g) => library.shelvesShown(d, g) }
        const a = library.albumByDir(keyOf(3))
        verify(a.title !== undefined && a.title !== "")
        const spy = createTemporaryObject(spyMaker, testCase, { target: library, signalName: "creditsReady" })
        w.openAlbum(a)
        tryCompare(page, "visible", true)
        tryVerify(() => spy.signalArguments.some(args => args[0] === w.npPath), 30000)
        const tracks = page.tracksList
        tryVerify(() => tracks.list.length > 1, 10000)
        waitForRendering(w.contentItem)
        compare(page.creditsSlot.active, true, "the credits live while the page shows a record")
        compare(page.creditsSlot.height, 0, "and take no room without people")

        const row = findChild(findChild(tracks, "track1"), "row")
        mouseClick(row, 200, row.height / 2)
        compare(w.npKey, keyOf(3))
        compare(w.npIndex, 1)
        tryCompare(findChild(tracks, "track1"), "isPlaying", true)
        compare(findChild(tracks, "track0").isPlaying, false)
        // The next track follows and lights in turn.
        w.npIndex = 2
        compare(findChild(tracks, "track2").isPlaying, true)
        compare(findChild(tracks, "track1").isPlaying, false)

        // People arriving for the record take room under the folds; leaving the page lets go.
        library.creditsReady(keyOf(3), people(7))
        tryVerify(() => page.creditsSlot.height > 0)
        waitForRendering(w.contentItem)
        verify(page.creditsSlot.mapToItem(page.tlAll, 0, 0).y >= tracks.height, "the credits stand under the tracks")
        w.screen = "wall"
        tryCompare(page.creditsSlot, "active", false)
        w.screen = "nowplaying"
        tryCompare(page.creditsSlot, "active", true)
        compare(page.creditsSlot.item.shown, 5)
        compare(page.creditsSlot.item.people.length, 0, "asked for anew")
    }
    function test_foldLabelsOnThePage() {
        const w = makeWindow()
        const page = w.nowPlayingView
        page.laterHost = { shelvesShown: (d, g) => library.shelvesShown(d, g) }
        w.openAlbum(library.albumByDir(keyOf(5)))
        tryCompare(page, "visible", true)
        const dir = w.npPath
        compare(page.foldVersions.height, 0, "no badge: no head and no space")
        library.versionsReady(dir, { badgeKind: "cds", badgeN: 3 })
        compare(page.foldVersions.label, "3 CDS")
        library.versionsReady(dir, { badgeKind: "versions", badgeN: 3 })
        compare(page.foldVersions.label, "VERSIONS · 3")
        const cds = []
        for (let n = 1; n <= 5; ++n)
            cds.push({ n: n, dir: n === 4 ? dir : "/m/box/" + n, title: "CD" + n, here: n === 4 })
        library.versionsReady(dir, { box: { title: "the big box", discs: 9, cds: cds } })
        compare(page.foldBox.label, "IN THIS BOX · THE BIG BOX · CD 4 OF 9 · 5 HERE")
        library.versionsReady(dir, { box: { title: "", discs: 5, cds: cds } })
        compare(page.foldBox.label, "IN THIS BOX · CD 4 OF 5")
        page.openFold("box")
        waitForRendering(w.contentItem)
        verify(page.boxGrid.visible)
        verify(page.boxGrid.height > 54)
        page.worksInfo.others = [{ title: "X", a: {} }]
        compare(page.foldOthers.label, "THIS MUSIC ON 1 OTHER ALBUM")
        page.worksInfo.others = [{ title: "X", a: {} }, { title: "Y", a: {} }]
        compare(page.foldOthers.label, "THIS MUSIC ON 2 OTHER ALBUMS")
        page.openFold("others")
        compare(page.versionsInfo.boxOpen, false, "one fold at a time")
        tryVerify(() => page.othersSlot.height > 0)
        // A performances panel under a row closes the other albums, and the reverse.
        page.worksInfo.togglePerfs(0)
        compare(page.worksInfo.othersOpen, false)
        tryCompare(page.othersSlot, "height", 0)
        page.openFold("others")
        compare(page.worksInfo.perfsIndex, -1)
    }
    // A look at the page with two discs, a work and people, saved where QUENLET_SHOTS points.
    function test_shot() {
        const shots = shellTest.env("QUENLET_SHOTS")
        if (shots === "")
            skip("QUENLET_SHOTS names no folder")
        const w = makeWindow()
        const page = w.nowPlayingView
        page.laterHost = { shelvesShown: (d, g) => library.shelvesShown(d, g) }
        const spy = createTemporaryObject(spyMaker, testCase, { target: library, signalName: "creditsReady" })
        w.openAlbum(library.albumByDir(keyOf(6)))
        tryCompare(page, "visible", true)
        tryVerify(() => spy.signalArguments.some(args => args[0] === w.npPath), 30000)
        const a = Object.assign({}, w.album)
        const list = []
        for (let i = 0; i < 5; ++i)
            list.push({ title: "First disc song " + (i + 1), path: "/x/" + i + ".flac", time: "3:1" + i, disc: 1 })
        for (let i = 0; i < 4; ++i)
            list.push({ title: "Second disc song " + (i + 1), path: "/y/" + i + ".flac", time: i === 3 ? "73:08" : "4:0" + i,
                        disc: 2, discTitle: i === 0 ? "Live" : "" })
        a.tracklist = list
        w.album = a
        w.npKey = w.albumKey(a)
        w.npIndex = 6
        library.albumWorksReady(w.npPath, { heads: { "2": { title: "Suite in D", catno: "BWV 1068", composer: "J. S. Bach" } },
                                          movements: { "2": "I. Overture", "3": "II. Air" } })
        const ppl = people(9)
        ppl[0].role = "double bass"; ppl[0].alsoHere = 2
        ppl[1].role = "Violin"; ppl[2].role = "producer"; ppl[3].role = "lead vocals"; ppl[4].role = ""
        library.creditsReady(w.npPath, ppl)
        tryVerify(() => page.creditsSlot.height > 0)
        waitForRendering(w.contentItem)
        const img = grabImage(w.contentItem)
        img.save(shots + "/record-tracks.png")
        page.tlFlick.contentY = Math.max(0, page.tlFlick.contentHeight - page.tlFlick.height)
        waitForRendering(w.contentItem)
        grabImage(w.contentItem).save(shots + "/record-credits.png")
    }
}
