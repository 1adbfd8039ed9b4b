import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The record page. Its data items alone against a recording page and window (the library's slow
// answers are sent on the real library's own signals, as its request worker would); then the
// page in the real window over a generated library (tst_recordpage.library: its album count):
// the back line, the folds, the compact layout, the sleeve's faces, the title block with its
// menu (verdicts read back from library.db), the edition line and the not-all-here card.
TestCase {
    id: testCase
    name: "RecordPage"
    when: windowShown
    visible: true
    width: 1400
    height: 900

    // ---- A recording page and window for the data items ---------------------------------------
    QtObject {
        id: fakeWindow
        property string npPath: ""
        property var album: ({})
        property var npAlbum: ({})
        property var npWork: null
        property bool openVersionsNext: false
        property var compareObj: null
        property int synced: 0
        function syncRemoteNp() { synced += 1 }
    }
    QtObject {
        id: fakePage
        property var window: fakeWindow
        property var calls: []
        property var opened: []
        property var answers: ({})
        function later(name, args) {
            calls = calls.concat([name + "(" + args.join(",") + ")"])
            return answers[name]
        }
        function foldOpened(which) { opened = opened.concat([which]) }
    }
    QtObject {
        id: fakeCompare
        property int stops: 0
        property string phase: "idle"
        property string pageDir: ""
        property var picks: []
        function stopIfDesktop() { stops += 1 }
    }

    Component { id: editionMaker; RecordEdition { page: fakePage } }
    Component { id: worksMaker; RecordWorks { page: fakePage } }
    Component { id: versionsMaker; RecordVersions { page: fakePage } }

    function resetFakes(dir) {
        fakeWindow.npPath = dir
        fakeWindow.album = dir === "" ? ({}) : { path: dir, title: "T", badge: "FLAC", tracklist: [] }
        fakeWindow.npAlbum = ({})
        fakeWindow.npWork = null
        fakeWindow.openVersionsNext = false
        fakeWindow.compareObj = fakeCompare
        fakeWindow.synced = 0
        fakeCompare.stops = 0
        fakeCompare.phase = "idle"
        fakeCompare.pageDir = ""
        fakePage.calls = []
        fakePage.opened = []
        fakePage.answers = ({})
    }

    function keyOf(i) { return shellTest.albumKey(i) }

    // ---- Edition information --------------------------------------------------------------------
    function test_mediumWord_data() {
        return [
            { tag: "SACD", b: "SACD", want: "SACD" },
            { tag: "DSD stays", b: "DSD64", want: "DSD64" },
            { tag: "DVD", b: "DVD-A 96kHz", want: "DVD-Audio" },
            { tag: "Blu-ray", b: "Blu-ray 24/96", want: "Blu-ray" },
            { tag: "96 kHz is hi-res", b: "96kHz", want: "Hi-res 96kHz" },
            { tag: "48 kHz is CD", b: "48kHz", want: "CD" },
            { tag: "44.1 kHz is CD", b: "44.1kHz", want: "CD" },
            { tag: "FLAC is CD", b: "FLAC", want: "CD" },
            { tag: "MP3 stays", b: "MP3", want: "MP3" },
            { tag: "empty", b: "", want: "" },
            { tag: "absent", b: undefined, want: "" },
        ]
    }
    function test_mediumWord(data) {
        resetFakes("")
        const e = createTemporaryObject(editionMaker, testCase)
        compare(e.mediumWord(data.b), data.want)
    }

    function test_lineOf_data() {
        return [
            { tag: "single edition", info: { gid: "g", label: "Decca", catno: "D1", year: "1985", format: "CD", country: "GB", editions: 1 },
              badge: "FLAC", inList: false, want: "Decca  ·  D1  ·  1985  ·  CD  ·  GB" },
            { tag: "nothing listed", info: { gid: "g", format: "CD", country: "DE" }, badge: "FLAC", inList: false,
              want: "CD  ·  DE  ·  edition not listed" },
            { tag: "no format: the folder's word", info: { gid: "g", label: "L" }, badge: "96kHz", inList: false,
              want: "L  ·  Hi-res 96kHz" },
            { tag: "several editions: the format alone", info: { gid: "g", label: "Decca", year: "1985", format: "SACD", editions: 4 },
              badge: "SACD", inList: false, want: "SACD" },
            { tag: "not identified", info: { state: "none", label: "L" }, badge: "FLAC", inList: false, want: "" },
            { tag: "another medium on the page", info: { gid: "g", label: "L", format: "CD", formatElsewhere: true, ourMedium: "Vinyl",
              ourWord: "Vinyl 24/96" }, badge: "96kHz", inList: false, want: "Vinyl 24/96" },
            { tag: "another medium, no word", info: { gid: "g", format: "CD", formatUnknown: true, ourMedium: "SACD" },
              badge: "SACD", inList: false, want: "SACD" },
            { tag: "another medium in the list", info: { gid: "g", label: "L", catno: "C", year: "1990", format: "CD",
              formatUnknown: true, ourMedium: "SACD" }, badge: "SACD", inList: true, want: "closest: L · C · 1990 · CD" },
            { tag: "another medium in the list, nothing known", info: { gid: "g", formatElsewhere: true, ourMedium: "Blu-ray" },
              badge: "Blu-ray", inList: true, want: "" },
        ]
    }
    function test_lineOf(data) {
        resetFakes("")
        const e = createTemporaryObject(editionMaker, testCase)
        compare(e.lineOf(data.info, data.badge, data.inList), data.want)
    }

    function test_editionAnswers() {
        const dir = keyOf(2)
        resetFakes(dir)
        const e = createTemporaryObject(editionMaker, testCase)
        compare(fakePage.calls, ["editionLater(" + dir + ")"])
        compare(e.has, false)
        compare(e.line, "")
        compare(e.state_, "")
        // An answer for another folder is dropped.
        library.editionReady(keyOf(3), { gid: "x", label: "Other" })
        compare(e.has, false)
        library.editionReady(dir, { state: "sure", chosen: "-", gid: "g", label: "Decca", catno: "D1", year: "1985",
                                    format: "Hybrid SACD", country: "DE", status: "Promotion", disamb: "first pressing",
                                    layers: 2, editions: 1 })
        compare(e.has, true)
        compare(e.state_, "sure")
        compare(e.chosen, "-")
        compare(e.line, "Decca  ·  D1  ·  1985  ·  Hybrid SACD  ·  DE")
        compare(e.detail, "Decca · D1 · 1985 · Hybrid SACD · DE · Promotion · first pressing · 2 layers")
        compare(e.yours, "")
        library.editionReady(dir, { gid: "g", format: "CD", layers: 1, formatElsewhere: true, ourMedium: "Vinyl" })
        compare(e.detail, "CD")
        compare(e.yours, "Vinyl, shown as another edition")
        library.editionReady(dir, { gid: "g", format: "CD", formatUnknown: true, ourMedium: "SACD" })
        compare(e.yours, "SACD, this edition couldn't be identified")
        // Another record: the old answer goes at once, and the new folder is asked.
        fakeWindow.npPath = keyOf(4)
        compare(e.has, false)
        compare(e.info, {})
        compare(fakePage.calls[fakePage.calls.length - 1], "editionLater(" + keyOf(4) + ")")
        // No folder: nothing asked.
        const before = fakePage.calls.length
        fakeWindow.npPath = ""
        compare(fakePage.calls.length, before)
    }

    function test_editionChoiceRefreshesTheRecord() {
        const dir = keyOf(5)
        resetFakes(dir)
        const fresh = library.albumByDir(dir)
        fakeWindow.album = { path: dir, title: "Old title", artist: "Old artist", genre: "Old", cover: "", keep: 7, tracklist: [] }
        fakeWindow.npAlbum = { path: dir, title: "Old title", artist: "Old artist", key: 1 }
        const e = createTemporaryObject(editionMaker, testCase)
        // A failed choice asks again but leaves the record alone.
        library.editionChosen(dir, false)
        compare(fakePage.calls.length, 2)
        compare(e.refreshOwed, false)
        compare(fakeWindow.album.title, "Old title")
        // A choice for another folder changes nothing.
        library.editionChosen(keyOf(6), true)
        compare(fakePage.calls.length, 2)
        const before = fakeWindow.album
        library.editionChosen(dir, true)
        compare(fakePage.calls.length, 3)
        compare(e.refreshOwed, true)
        verify(fakeWindow.album !== before, "a new map, never the same one changed")
        compare(fakeWindow.album.title, fresh.title)
        compare(fakeWindow.album.genre, fresh.genre)
        compare(fakeWindow.album.keep, 7)
        compare(fakeWindow.album.tracklist.length, library.tracksFor(dir).length)
        compare(fakeWindow.npAlbum.title, fresh.title)
        compare(fakeWindow.npAlbum.key, 1)
        compare(fakeWindow.synced, 1)
        // While owed, every change of shelves re-reads, and a new sleeve for the folder is taken.
        fakeWindow.album = { path: dir, title: "Stale", tracklist: [] }
        library.shelvesChanged()
        compare(fakeWindow.album.title, fresh.title)
        library.artArrived(keyOf(6), "file:///elsewhere.jpg")
        verify(fakeWindow.album.cover !== "file:///elsewhere.jpg")
        library.artArrived(dir, "file:///new.jpg")
        compare(fakeWindow.album.cover, "file:///new.jpg")
        // Another folder ends the owed refresh.
        fakeWindow.npPath = keyOf(7)
        compare(e.refreshOwed, false)
        fakeWindow.album = { path: dir, title: "Stale", tracklist: [] }
        library.shelvesChanged()
        compare(fakeWindow.album.title, "Stale")
    }

    // ---- Works information ----------------------------------------------------------------------
    function test_worksAsksAndAnswers() {
        const dir = keyOf(8)
        resetFakes(dir)
        const w = createTemporaryObject(worksMaker, testCase)
        compare(fakePage.calls, ["albumWorksLater(" + dir + ")", "workAlbumsLater(" + dir + ")"])
        library.albumWorksReady(keyOf(9), { heads: { "0": { title: "X" } } })
        compare(w.heads, {})
        library.albumWorksReady(dir, { heads: { "0": { title: "Sonata", composer: "Johannes Brahms", parts: 3, all: 3 } },
                                       movements: { "1": "II. Adagio" }, composers: ["Johannes Brahms"] })
        compare(w.heads["0"].title, "Sonata")
        compare(w.movements["1"], "II. Adagio")
        compare(w.composers, ["Johannes Brahms"])
        // Rows of albums the library does not know are left out; the library's order is kept.
        library.workAlbumsReady(dir, { works: 3, rows: [
            { dir: keyOf(11), works: 3, parts: 9, complete: true },
            { dir: "@9/not/a/record", works: 2, parts: 4, complete: false },
            { dir: keyOf(10), works: 2, parts: 5, complete: false } ] })
        compare(w.otherWorks, 3)
        compare(w.others.length, 2)
        compare(w.others[0].dir, keyOf(11))
        compare(w.others[0].title, library.albumByDir(keyOf(11)).title)
        compare(w.others[0].a.path, keyOf(11))
        compare(w.others[1].dir, keyOf(10))
        // A synthetic record asks nothing and drops what it had.
        const before = fakePage.calls.length
        fakeWindow.album = { path: dir + "/x", synthetic: true, tracklist: [] }
        compare(w.askedFor, "")
        compare(w.others.length, 0)
        compare(fakePage.calls.length, before)
    }

    function test_howOf_data() {
        return [
            { tag: "all three works", works: 3, r: { complete: true, works: 3, parts: 9 }, want: "all 3 works" },
            { tag: "two of three", works: 3, r: { complete: false, works: 2, parts: 5 }, want: "2 of 3 works" },
            { tag: "one part of three works", works: 3, r: { complete: false, works: 1, parts: 1 }, want: "1 part" },
            { tag: "the whole work", works: 1, r: { complete: true, works: 1, parts: 4 }, want: "the whole work" },
            { tag: "parts of one work", works: 1, r: { complete: false, works: 1, parts: 3 }, want: "3 parts" },
        ]
    }
    function test_howOf(data) {
        resetFakes("")
        const w = createTemporaryObject(worksMaker, testCase)
        w.otherWorks = data.works
        compare(w.howOf(data.r), data.want)
    }

    function test_performances() {
        const dir = keyOf(12)
        resetFakes(dir)
        const w = createTemporaryObject(worksMaker, testCase)
        w.othersOpen = true
        compare(fakePage.opened, ["others"])
        w.togglePerfs(2)
        compare(w.othersOpen, false, "a performances list closes the others")
        compare(w.perfsIndex, 2)
        compare(fakePage.calls[fakePage.calls.length - 1], "performancesLater(" + dir + ",2)")
        // An answer for another track changes nothing.
        library.performancesReady(dir, 3, { rows: [{ dir: keyOf(13), index: 0 }] })
        compare(w.perfs, null)
        const y13 = Number(library.albumByDir(keyOf(13)).year)
        const y14 = Number(library.albumByDir(keyOf(14)).year)
        library.performancesReady(dir, 2, { head: { work: "W", movement: "M" }, rows: [
            { dir: keyOf(14), index: 1, secs: 100 },
            { dir: "@9/gone", index: 0 },
            { dir: keyOf(13), index: 2, here: true } ] })
        verify(w.perfs !== null)
        compare(w.perfs.head.work, "W")
        compare(w.perfs.rows.length, 2)
        compare(w.perfs.rows[0].dir, y13 <= y14 ? keyOf(13) : keyOf(14))
        // Tapping the same track again closes the list and asks nothing.
        const asked = fakePage.calls.length
        w.togglePerfs(2)
        compare(w.perfsIndex, -1)
        compare(w.perfs, null)
        compare(fakePage.calls.length, asked)
        // A late answer for a closed list changes nothing.
        library.performancesReady(dir, 2, { rows: [{ dir: keyOf(13), index: 2 }] })
        compare(w.perfs, null)
        // Opening the others fold drops an open list.
        w.togglePerfs(1)
        library.performancesReady(dir, 1, { rows: [] })
        verify(w.perfs !== null)
        w.othersOpen = true
        compare(w.perfs, null)
        compare(w.perfsIndex, -1)
    }

    function test_performancesWithoutYearComeLast() {
        // Generated albums 5 and 28 have no year (23 k + 5).
        const dir = keyOf(12)
        resetFakes(dir)
        const w = createTemporaryObject(worksMaker, testCase)
        w.togglePerfs(0)
        library.performancesReady(dir, 0, { rows: [{ dir: keyOf(5), index: 0 }, { dir: keyOf(13), index: 0 },
                                                   { dir: keyOf(28), index: 0 }, { dir: keyOf(14), index: 0 }] })
        compare(w.perfs.rows.length, 4)
        verify(Number(w.perfs.rows[0].year) > 0 && Number(w.perfs.rows[1].year) > 0)
        verify(Number(w.perfs.rows[0].year) <= Number(w.perfs.rows[1].year))
        compare(Number(w.perfs.rows[2].year) > 0, false)
        compare(Number(w.perfs.rows[3].year) > 0, false)
    }

    function test_artistTarget_data() {
        return [
            { tag: "a surname opens the composer of a head", name: "Brahms", heads: { "4": { composer: "Johannes Brahms" } },
              work: null, composers: [], want: "Johannes Brahms" },
            { tag: "heads in track order", name: "Bach", heads: { "10": { composer: "Carl Philipp Emanuel Bach" },
              "2": { composer: "Johann Sebastian Bach" } }, work: null, composers: [], want: "Johann Sebastian Bach" },
            { tag: "the work playing", name: "Ravel", heads: {}, work: { composer: "Maurice Ravel" }, composers: [],
              want: "Maurice Ravel" },
            { tag: "the composers of single parts", name: "Satie", heads: {}, work: null, composers: ["Erik Satie"],
              want: "Erik Satie" },
            { tag: "a short name stays", name: "Ono", heads: { "0": { composer: "Yoko Ono" } }, work: null, composers: [],
              want: "Ono" },
            { tag: "no match stays", name: "Mahler", heads: {}, work: null, composers: ["Erik Satie"], want: "Mahler" },
        ]
    }
    function test_artistTarget(data) {
        resetFakes("")
        const w = createTemporaryObject(worksMaker, testCase)
        w.heads = data.heads
        w.composers = data.composers
        fakeWindow.npWork = data.work
        compare(w.artistTarget(data.name), data.want)
    }

    // ---- Versions data --------------------------------------------------------------------------
    function test_versionsAnswers() {
        const dir = keyOf(15)
        resetFakes(dir)
        const v = createTemporaryObject(versionsMaker, testCase)
        compare(fakePage.calls, ["versionsLater(" + dir + ")"])
        compare(v.badgeKind, "")
        compare(v.box, null)
        compare(v.cmpOpen, false)
        library.versionsReady(keyOf(16), { count: 3, badgeKind: "versions", badgeN: 3 })
        compare(v.badgeKind, "")
        // A quick answer, then the complete one: each replaces the last.
        library.versionsReady(dir, { count: 2, badgeKind: "versions", badgeN: 2 })
        compare(v.count, 2)
        compare(v.badgeN, 2)
        library.versionsReady(dir, { count: 3, badgeKind: "versions", badgeN: 3, groups: [{ rows: [] }],
                                     box: { title: "Box", discs: 18, cds: [{ n: 6 }, { n: 7, here: true }] } })
        compare(v.badgeN, 3)
        compare(v.groups.length, 1)
        compare(v.box.discs, 18)
        compare(v.boxHere, 7)
        library.versionsReady(dir, { badgeKind: "cds", badgeN: 2, box: { title: "No CDs" } })
        compare(v.box, null, "a box without its CDs is no box")
        compare(v.boxHere, 0)
        compare(v.count, 0)
        library.versionsReady(dir, { box: { discs: 18, cds: [{ n: 3 }] } })
        compare(v.boxHere, 0)
        // A version choice anywhere asks again and keeps the fold open.
        v.open = true
        compare(fakePage.opened, ["versions"])
        library.versionsChanged(keyOf(40))
        compare(fakePage.calls[fakePage.calls.length - 1], "versionsLater(" + dir + ")")
        compare(v.open, true)
        v.boxOpen = true
        compare(fakePage.opened, ["versions", "box"])
        // Closing the list ends a comparison of this record's versions.
        fakeCompare.phase = "ready"
        fakeCompare.pageDir = dir
        const stops = fakeCompare.stops
        v.open = false
        compare(fakeCompare.stops, stops + 1)
        // Another record: everything closes and empties, a comparison started here ends.
        v.open = true
        fakeWindow.npPath = keyOf(17)
        compare(v.open, false)
        compare(v.boxOpen, false)
        compare(v.data, {})
        verify(fakeCompare.stops >= stops + 2)
        compare(fakePage.calls[fakePage.calls.length - 1], "versionsLater(" + keyOf(17) + ")")
    }

    function test_versionsOpenedByTheWindow() {
        const dir = keyOf(18)
        resetFakes(dir)
        const v = createTemporaryObject(versionsMaker, testCase)
        fakeWindow.openVersionsNext = true
        compare(v.open, false, "no answer yet: the answer opens the list")
        compare(fakeWindow.openVersionsNext, true)
        library.versionsReady(dir, { count: 2, badgeKind: "versions", badgeN: 2 })
        compare(v.open, true)
        compare(fakeWindow.openVersionsNext, false)
        // With the answer already there, the window's ask opens the list at once.
        v.open = false
        fakeWindow.openVersionsNext = true
        compare(v.open, true)
        compare(fakeWindow.openVersionsNext, false)
        // An answer without the ask leaves the list as it is and the flag false.
        v.open = false
        library.versionsReady(dir, { count: 2 })
        compare(v.open, false)
    }

    // ---- The page in the real window ------------------------------------------------------------
    property var windows: []

    function makeWindow() {
        // A music folder: the generated records' folders and files resolve inside it.
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        // Windowed at a size of the test's own.
        library.setUiVar("winMax", 0)
        library.setUiVar("winX", 0)
        library.setUiVar("winY", 0)
        library.setUiVar("winW", 1400)
        library.setUiVar("winH", 900)
        const w = shellTest.createWindow({ vizAvailable: false })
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
        for (const f of library.folders)
            library.removeFolder(f)
        tryCompare(library.folders, "length", 0)
        library.setUiVar("pageIndex", undefined)
        library.setUiVar("albumPath", undefined)
    }

    function record(i) {
        const a = library.albumByDir(keyOf(i))
        verify(a.title !== undefined && a.title !== "", "generated album " + i)
        return a
    }

    // The library's own slow answers would race the answers the tests send: the page asks a
    // stand-in that takes the requests and answers only the shelves, from the real library.
    function quietHost() {
        return { shelvesShown: (d, g) => library.shelvesShown(d, g) }
    }

    function open(w, i) {
        if (!w.nowPlayingView.laterHost)
            w.nowPlayingView.laterHost = quietHost()
        w.openAlbum(record(i))
        tryCompare(w, "albumArtLoading", false, 30000)
        const page = w.nowPlayingView
        tryCompare(page, "visible", true)
        return page
    }

    // Rows and columns place their children when the window polishes: clicks wait for a frame.
    function frame(w) {
        waitForRendering(w.contentItem, 5000)
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, name)
        return found
    }

    function test_pageFrame() {
        const w = makeWindow()
        const page = w.nowPlayingView
        compare(page.visible, false)
        open(w, 20)
        compare(page.enabled, true)
        compare(page.transport.formatInRow, true)
        verify(Math.abs(page.leftColumn.width - page.width * 0.46) < 1)
        compare(page.rightColumn.x + page.rightColumn.width, page.width - 56)
        compare(page.tlFlick.y, page.rhead.y + page.rhead.height + 22)
        // Leaving the page closes the details; coming back shows them closed.
        page.details = true
        w.screen = "wall"
        compare(page.visible, false)
        compare(page.details, false)
        w.screen = "nowplaying"
        compare(page.details, false)
        // No tag editor in the window yet: no pencil. While an editor is up the page takes nothing.
        compare(page.titleBlock.editorThere, false)
        const editor = { visible: false, opened: null, openFor: function(a) { this.opened = a } }
        page.editOverlay = editor
        compare(page.titleBlock.editorThere, true)
        compare(page.enabled, true)
        page.editOverlay = { visible: true, openFor: function(a) {} }
        compare(page.enabled, false)
        page.editOverlay = null
        compare(page.enabled, true)
    }

    // A trail of records passed through from people's lists; the arrow, the ellipsis, a title and
    // the place name each lead somewhere else.
    function test_backLine_data() {
        return [
            { tag: "arrow opens the most recent", n: 5, what: "backArrow", index: 0, trail: 4, opens: 24, screen: "nowplaying" },
            { tag: "ellipsis opens the one before the three", n: 5, what: "trailMore", index: 0, trail: 1, opens: 21, screen: "nowplaying" },
            { tag: "a title opens its record", n: 5, what: "trailTitle", index: 0, trail: 2, opens: 22, screen: "nowplaying" },
            { tag: "the place name empties the trail", n: 5, what: "placeName", index: 0, trail: 0, opens: -1, screen: "wall" },
            { tag: "three titles, no ellipsis", n: 3, what: "trailTitle", index: 2, trail: 2, opens: 22, screen: "nowplaying" },
            { tag: "no trail: the arrow goes to the wall", n: 0, what: "backArrow", index: 0, trail: 0, opens: -1, screen: "wall" },
        ]
    }
    function test_backLine(data) {
        const w = makeWindow()
        const page = open(w, 30)
        const t = []
        for (let i = 0; i < data.n; ++i)
            t.push({ path: keyOf(20 + i), title: library.albumByDir(keyOf(20 + i)).title })
        w.trail = t
        frame(w)
        const shown = findChildren(page.backBtn, "trailTitle").filter(x => x.visible)
        compare(shown.length, Math.min(3, data.n))
        if (data.n === 5)
            compare(shown.map(x => x.text), [t[2].title, t[3].title, t[4].title])
        compare(child(page.backBtn, "trailMore").visible, data.n > 3)
        compare(child(page.backBtn, "placeName").text, w.libraryPlaceName)
        let target
        if (data.what === "trailTitle")
            target = shown[data.index]
        else
            target = child(page.backBtn, data.what)
        mouseClick(target)
        compare(w.screen, data.screen)
        compare(w.trail.length, data.trail)
        if (data.opens >= 0)
            compare(w.album.path, keyOf(data.opens))
    }

    function findChildren(item, name) {
        const out = []
        const walk = it => {
            if (!it)
                return
            if (it.objectName === name)
                out.push(it)
            const kids = it.children ? it.children : []
            for (let i = 0; i < kids.length; ++i)
                walk(kids[i])
        }
        walk(item)
        return out
    }

    function test_longTrailTitleIsElided() {
        const w = makeWindow()
        const page = open(w, 30)
        w.trail = [{ path: keyOf(20), title: "A very long title of a record that goes on and on and on well past the room" }]
        const title = findChildren(page.backBtn, "trailTitle")[0]
        compare(title.width, 180)
        compare(title.truncated, true)
    }

    function test_compact_data() {
        return [
            { tag: "full", w: 1108, h: 794, compact: false },
            { tag: "one pixel too narrow", w: 1107, h: 794, compact: true },
            { tag: "one pixel too low", w: 1108, h: 793, compact: true },
            { tag: "small laptop", w: 1024, h: 768, compact: true },
            { tag: "large", w: 1400, h: 900, compact: false },
        ]
    }
    function test_compact(data) {
        const w = makeWindow()
        const page = open(w, 31)
        w.width = data.w
        w.height = data.h
        tryCompare(page, "width", data.w - Sz.railWidth)
        tryCompare(page, "height", data.h - w.chromeTop)
        compare(page.compact, data.compact)
        compare(page.rhead.y, data.compact ? 30 : 56)
        compare(page.rhead.spacing, data.compact ? 9 : 14)
        compare(child(page.titleBlock, "recordTitle").font.pixelSize, data.compact ? 26 : Sz.npTitle)
        compare(child(page.titleBlock, "npArtistLink").font.pixelSize, data.compact ? Sz.t18 : Sz.t22)
    }

    function test_folds() {
        const w = makeWindow()
        const page = open(w, 32)
        const dir = w.npPath
        library.versionsReady(dir, { count: 2, badgeKind: "versions", badgeN: 2,
                                     box: { title: "B", discs: 4, cds: [{ n: 1, here: true }] } })
        library.workAlbumsReady(dir, { works: 1, rows: [{ dir: keyOf(33), works: 1, parts: 2, complete: false }] })
        frame(w)
        verify(page.foldVersions.visible && page.foldBox.visible && page.foldOthers.visible)
        compare(page.foldVersions.height, 40)
        // One fold open at a time.
        page.openFold("versions")
        compare([page.versionsInfo.open, page.versionsInfo.boxOpen, page.worksInfo.othersOpen], [true, false, false])
        page.openFold("box")
        compare([page.versionsInfo.open, page.versionsInfo.boxOpen, page.worksInfo.othersOpen], [false, true, false])
        mouseClick(page.foldOthers)
        compare([page.versionsInfo.open, page.versionsInfo.boxOpen, page.worksInfo.othersOpen], [false, false, true])
        // A tap on an open head closes it.
        mouseClick(page.foldOthers)
        compare(page.worksInfo.othersOpen, false)
        // The content is shorter than the area: nothing scrolls.
        page.openFold("others")
        wait(0)
        compare(page.tlFlick.contentY, 0)
        // A fold with nothing to fold hides and takes no room; it is never scrolled to.
        library.versionsReady(dir, {})
        compare(page.foldVersions.visible, false)
        compare(page.foldVersions.height, 0)
        page.revealFold("versions")
        compare(page.tlScroll.running, false)
        // A new record closes every fold.
        page.openFold("others")
        open(w, 34)
        compare([page.versionsInfo.open, page.versionsInfo.boxOpen, page.worksInfo.othersOpen], [false, false, false])
    }

    function test_revealFoldScrolls() {
        const w = makeWindow()
        const page = open(w, 35)
        const dir = w.npPath
        library.versionsReady(dir, { count: 2, badgeKind: "versions", badgeN: 2 })
        // A tall tracklist above the folds, as the tracklist will be.
        const slot = child(page.tlAll, "tracksSlot")
        slot.height = 3000
        frame(w)
        const head = page.foldVersions.mapToItem(page.tlAll, 0, 0).y
        page.openFold("versions")
        tryCompare(page.tlFlick, "contentY", Math.min(head - 8, page.tlFlick.contentHeight - page.tlFlick.height), 5000)
        // Already in place: nothing moves.
        page.revealFold("versions")
        compare(page.tlScroll.running, false)
        // Opening a fold that is already open still brings it into view.
        const there = page.tlFlick.contentY
        page.tlFlick.contentY = 0
        page.openFold("versions")
        compare(page.versionsInfo.open, true)
        tryCompare(page.tlFlick, "contentY", there, 5000)
        // Near the end the scroll stops at the content's end.
        child(page.tlAll, "creditsSlot").height = 0
        slot.height = page.tlFlick.height
        frame(w)
        page.tlFlick.contentY = 0
        page.revealFold("versions")
        tryCompare(page.tlFlick, "contentY", Math.max(0, page.tlFlick.contentHeight - page.tlFlick.height), 5000)
        slot.height = 0
    }

    function mark(dir, why, file, others) {
        compare(shellTest.libraryExec("INSERT OR REPLACE INTO enrich_album(dir,not_all_here,nah_why,nah_file) VALUES(?,1,?,?)",
                                      [dir, why, file === "" ? "" : dir + "/" + file]), "")
        compare(shellTest.libraryExec("DELETE FROM nah_track WHERE dir=?", [dir]), "")
        for (const o of others || [])
            compare(shellTest.libraryExec("INSERT INTO nah_track(dir,file,why) VALUES(?,?,?)", [dir, o.f, o.w]), "")
    }
    function unmark(dir) {
        compare(shellTest.libraryExec("DELETE FROM enrich_album WHERE dir=?", [dir]), "")
        compare(shellTest.libraryExec("DELETE FROM nah_track WHERE dir=?", [dir]), "")
    }
    // Empty when the statement's condition holds in library.db (the overflow of abs() is SQLite's
    // way of failing a plain SELECT).
    function holds(sql, values) {
        return shellTest.libraryExec("SELECT CASE WHEN (" + sql + ") THEN 1 ELSE abs(-9223372036854775808) END", values) === ""
    }

    // The record with seven tracks "T1".."T7" in files 1.flac..7.flac of its folder.
    function sevenTracks(w) {
        const a = {}
        for (const k in w.album)
            a[k] = w.album[k]
        a.tracklist = []
        for (let i = 1; i <= 7; ++i)
            a.tracklist.push({ title: "T" + i, path: "/music/x/" + i + ".flac" })
        w.album = a
    }

    function test_notAllHereCard_data() {
        return [
            { tag: "stops", why: "it promises 600 and holds 388", file: "1.flac", others: [],
              body: "“$1” stops at 6:28.", heading: "This record is not all here", torn: "NOT ALL HERE" },
            { tag: "holds nothing", why: "it promises 600 and holds 0", file: "1.flac", others: [],
              body: "“$1” holds no music." },
            { tag: "no music in it", why: "there is no music in it", file: "2.flac", others: [],
              body: "“$2” holds no music." },
            { tag: "one click", why: "clicks at 2:31", file: "1.flac", others: [],
              body: "“$1” plays to the end, with a flaw in the sound at 2:31.",
              heading: "This record has a few damaged moments", torn: "SOUND FLAWS" },
            { tag: "several clicks", why: "clicks at 0:10, 2:31", file: "1.flac", others: [],
              body: "“$1” plays to the end, with flaws in the sound at 0:10, 2:31." },
            { tag: "many clicks", why: "clicks at 0:10, 0:20, 0:30, 0:40, 0:50, 1:00 and 3 more", file: "1.flac", others: [],
              body: "“$1” plays to the end, with flaws in the sound at 0:10, 0:20, 0:30, 0:40, 0:50, 1:00 and 3 more." },
            { tag: "an unknown phrase", why: "the file is not there", file: "1.flac", others: [],
              body: "“$1” does not hold all the music it promises." },
            { tag: "a file not in the tracklist", why: "it promises 600 and holds 388", file: "nowhere.flac", others: [],
              body: "One of its files stops at 6:28." },
            { tag: "the worked example", why: "it promises 600 and holds 388", file: "1.flac",
              others: [{ f: "2.flac", w: "clicks at 2:31" }, { f: "3.flac", w: "" }, { f: "4.flac", w: "" }, { f: "5.flac", w: "" }],
              body: "“$1” stops at 6:28. “$2” plays to the end, with a flaw in the sound at 2:31. “$3” and 2 more have problems too." },
            { tag: "marked files without a title are left out", why: "it promises 600 and holds 388", file: "1.flac",
              others: [{ f: "9.flac", w: "" }, { f: "2.flac", w: "" }], body: "“$1” stops at 6:28. “$2” has a problem too." },
            { tag: "one bare name", why: "it promises 600 and holds 388", file: "1.flac", others: [{ f: "2.flac", w: "" }],
              body: "“$1” stops at 6:28. “$2” has a problem too." },
            { tag: "two bare names", why: "the file is not there", file: "1.flac", others: [{ f: "2.flac", w: "" }, { f: "3.flac", w: "" }],
              body: "“$1” does not hold all the music it promises. “$2” and “$3” have problems too." },
            { tag: "three bare names without a first title", why: "the file is not there", file: "",
              others: [{ f: "2.flac", w: "" }, { f: "3.flac", w: "" }, { f: "4.flac", w: "" }],
              body: "One of its files does not hold all the music it promises. “$2”, “$3” and “$4” have problems too." },
            { tag: "one more track beyond the room", why: "it promises 600 and holds 388", file: "1.flac",
              others: [{ f: "2.flac", w: "there is no music in it" }, { f: "3.flac", w: "clicks at 0:05" }, { f: "4.flac", w: "" }],
              body: "“$1” stops at 6:28. “$2” holds no music. “$3” plays to the end, with a flaw in the sound at 0:05. 1 more track has a problem too." },
            { tag: "three more tracks beyond the room", why: "it promises 600 and holds 388", file: "1.flac",
              others: [{ f: "2.flac", w: "there is no music in it" }, { f: "3.flac", w: "there is no music in it" },
                       { f: "4.flac", w: "" }, { f: "5.flac", w: "" }, { f: "6.flac", w: "" }],
              body: "“$1” stops at 6:28. “$2” holds no music. “$3” holds no music. 3 more tracks have problems too." },
        ]
    }
    function test_notAllHereCard(data) {
        const w = makeWindow()
        const dir = keyOf(36)
        mark(dir, data.why, data.file, data.others)
        const page = open(w, 36)
        sevenTracks(w)
        const card = page.nahCard
        compare(card.visible, true)
        compare(w.npNotAllHere, true)
        let body = data.body
        for (let i = 1; i <= 7; ++i)
            body = body.replace("$" + i, "T" + i)
        compare(card.body.text, body)
        if (data.heading)
            compare(card.heading.text, data.heading)
        const torn = child(page.leftColumn, "sleeveTorn")
        compare(torn.visible, true)
        if (data.torn)
            compare(torn.label, data.torn)
        unmark(dir)
    }

    function test_notAllHereNamesByMovementAndOnce() {
        const w = makeWindow()
        const dir = keyOf(37)
        mark(dir, "it promises 600 and holds 388", "1.flac", [{ f: "2.flac", w: "" }, { f: "1.flac", w: "" }])
        const page = open(w, 37)
        library.albumWorksReady(dir, { movements: { "0": "I. Allegro", "1": "II. Largo" } })
        compare(page.nahCard.body.text, "“I. Allegro” stops at 6:28. “II. Largo” has a problem too.")
        unmark(dir)
        // A cue-sheet image: every track lives in the marked file, and it is named once.
        const image = keyOf(59)
        const cue = { path: image, title: "Image", notAllHere: true, tracklist: [
            { title: "One", path: "/m/image.flac", startMs: 0 }, { title: "Two", path: "/m/image.flac", startMs: 1000 }] }
        mark(image, "it promises 600 and holds 0", "image.flac", [{ f: "image.flac", w: "" }])
        w.album = cue
        compare(page.nahCard.body.text, "“One” holds no music.")
        compare(page.isNahTrack("/m/image.flac"), true)
        compare(page.isNahTrack(""), false)
        compare(page.isNahTrack("/m/other.flac"), false)
        unmark(image)
    }

    // "This record is fine" from the title menu lands in library.db and the card goes.
    function test_fineVerdict() {
        const w = makeWindow()
        const dir = keyOf(38)
        mark(dir, "clicks at 1:00", "1.flac", [])
        const page = open(w, 38)
        const menu = page.titleBlock.titleMenu
        const fine = child(menu, "fineEntry")
        menu.open()
        tryCompare(menu, "opened", true)
        compare(fine.visible, true)
        verify(fine.height > 0)
        fine.triggered()
        menu.close()
        verify(holds("SELECT all_here=1 FROM overrides WHERE dir=? AND track_index=-1", [dir]), "stored among the corrections")
        verify(holds("SELECT count(*)=0 FROM enrich_album WHERE dir=? AND not_all_here IS NOT NULL", [dir]), "mark cleared")
        tryCompare(w, "npNotAllHere", false)
        compare(page.nahCard.visible, false)
        compare(page.nahCard.height, 0)
        compare(child(page.leftColumn, "sleeveTorn").visible, false)
        compare(page.titleBlock.fineOffered, false)
        menu.open()
        tryCompare(menu, "opened", true)
        compare(fine.visible, false)
        compare(fine.height, 0)
        menu.close()
        unmark(dir)
    }

    function test_mixtapeVerdict() {
        const w = makeWindow()
        const dir = keyOf(39)
        const page = open(w, 39)
        const entry = child(page.titleBlock.titleMenu, "mixtapeEntry")
        compare(entry.text, "This is a mixtape")
        compare(entry.enabled, true)
        compare(child(page.titleBlock.titleMenu, "fineEntry").visible, false)
        entry.triggered()
        verify(holds("SELECT mixtape=1 FROM overrides WHERE dir=? AND track_index=-1", [dir]), "stored among the corrections")
        verify(holds("SELECT mtime=0 FROM albums WHERE dir=?", [dir]), "read again by the next scan")
        // The library now holds it for a mixtape: the entry offers to call it a record.
        compare(shellTest.libraryExec("UPDATE albums SET mixtape=1 WHERE dir=?", [dir]), "")
        w.album = record(39)
        compare(entry.text, "This is a record")
        entry.triggered()
        verify(holds("SELECT mixtape=0 FROM overrides WHERE dir=? AND track_index=-1", [dir]))
        compare(shellTest.libraryExec("UPDATE albums SET mixtape=0 WHERE dir=?", [dir]), "")
    }

    function test_titleMenuWithoutFolder() {
        const w = makeWindow()
        const page = w.nowPlayingView
        w.album = { title: "Loose", artist: "Someone", tracklist: [{ title: "t" }] }
        w.screen = "nowplaying"
        const menu = page.titleBlock.titleMenu
        compare(child(menu, "copyPath").enabled, false)
        compare(child(menu, "openFolder").enabled, false)
        compare(child(menu, "mixtapeEntry").enabled, false)
        compare(child(menu, "fineEntry").visible, false)
        compare(page.titleBlock.namesMark.visible, false)
        compare(page.titleBlock.pencil.visible, false)
        child(menu, "copyArtistTitle").triggered()
        const helper = child(w, "clipHelper")
        helper.paste()
        compare(helper.text, "Someone - Loose")
        helper.text = ""
        // A synthetic record: its folder's entries work, the verdict does not, the name is no link.
        w.album = { path: keyOf(40), title: "One", artist: "A", synthetic: true, tracklist: [{ title: "t" }] }
        compare(child(menu, "copyPath").enabled, true)
        compare(child(menu, "mixtapeEntry").enabled, false)
        compare(page.titleBlock.npArtistLink.linkable, false)
    }

    function test_copyPathGivesTheRealFolder() {
        const w = makeWindow()
        const page = open(w, 40)
        child(page.titleBlock.titleMenu, "copyPath").triggered()
        const helper = child(w, "clipHelper")
        helper.paste()
        compare(helper.text, paths.full(w.npPath))
        verify(helper.text.startsWith(shellTest.scratch()), "a path, not the location key")
        helper.text = ""
    }

    function test_artistLinkOpensTheWall() {
        const w = makeWindow()
        const page = open(w, 41)
        const link = page.titleBlock.npArtistLink
        const artist = String(w.album.artist)
        verify(artist !== "")
        compare(link.linkable, true)
        w.trail = [{ path: keyOf(1), title: "x" }]
        w.searchQuery = "abc"
        mouseClick(link, 3, link.height / 2)
        compare(w.screen, "wall")
        compare(w.artistFilter, artist)
        compare(w.artistFromPlaying, artist)
        compare(w.artistsFrom, "artists")
        compare(w.libraryTab, "albums")
        compare(w.searchQuery, "")
        compare(w.trail.length, 0)
    }

    function test_artistLinkWithSelectionStays() {
        const w = makeWindow()
        const page = open(w, 41)
        const link = page.titleBlock.npArtistLink
        link.selectAll()
        mouseClick(link, 3, link.height / 2)
        compare(w.screen, "nowplaying")
    }

    function test_longArtistWraps() {
        const w = makeWindow()
        const page = open(w, 42)
        const a = {}
        for (const k in w.album)
            a[k] = w.album[k]
        a.artist = "Johannes Brahms, Anne-Sophie Mutter, the London Symphony Chorus and the Orchestra of the Age of Enlightenment"
        w.album = a
        const link = page.titleBlock.npArtistLink
        compare(link.width, page.rhead.width - 80)
        verify(link.lineCount > 1)
    }

    function test_shelvesLine() {
        const w = makeWindow()
        const page = open(w, 43)
        const shelves = library.shelvesShown(w.npPath, String(w.album.genre))
        const line = child(page.titleBlock, "shelvesLine")
        compare(line.visible, shelves.length > 0)
        compare(line.text, shelves.join("  ·  ").toUpperCase())
        // A stand-in library without shelves: no line.
        page.laterHost = { shelvesShown: (d, g) => [] }
        w.album = record(43)
        compare(line.visible, false)
        page.laterHost = { shelvesShown: (d, g) => ["Baroque", "Choral"] }
        w.album = record(43)
        compare(line.text, "BAROQUE  ·  CHORAL")
        page.laterHost = quietHost()
    }

    function test_namesMark() {
        const w = makeWindow()
        const page = open(w, 44)
        const mark = page.titleBlock.namesMark
        compare(mark.visible, false, "no album-database names in this build")
        const host = { state: 1, flips: 0,
                       suggestedNamesState: function(d) { return this.state },
                       toggleSuggestedNames: function(d) { this.flips += 1; this.state = this.state === 1 ? 2 : 1; return true } }
        page.laterHost = host
        library.shelvesChanged()
        compare(mark.visible, true)
        compare(mark.state, 1)
        const before = w.album
        mark.flip()
        compare(host.flips, 1)
        compare(mark.state, 2)
        verify(w.album !== before, "a fresh copy of the record")
        compare(w.album.title, library.albumByDir(w.npPath).title)
        // A refused switch reads the stored state again and leaves the record.
        host.toggleSuggestedNames = function(d) { return false }
        host.state = 1
        const kept = w.album
        mark.flip()
        compare(mark.state, 1)
        verify(w.album === kept)
    }

    function test_editionLine_data() {
        return [
            { tag: "quiet line alone", edition: { gid: "g", label: "Decca", year: "1985", format: "CD", editions: 1 },
              versions: {}, others: 0, compact: false, quiet: true, chip: false, box: false, oth: false },
            { tag: "versions chip alone", edition: { state: "none" }, versions: { badgeKind: "versions", badgeN: 3 },
              others: 0, compact: false, quiet: false, chip: "3 VERSIONS ↓", box: false, oth: false },
            { tag: "CDs", edition: {}, versions: { badgeKind: "cds", badgeN: 3 }, others: 0, compact: false,
              quiet: false, chip: "3 CDS ↓", box: false, oth: false },
            { tag: "compact hides the quiet line", edition: { gid: "g", format: "CD" }, versions: {}, others: 0, compact: true,
              quiet: false, chip: false, box: false, oth: false },
            { tag: "box none marked here", edition: {}, versions: { box: { discs: 18, cds: [{ n: 2 }] } }, others: 0,
              compact: false, quiet: false, chip: false, box: "CD 0 OF 18 ↓", oth: false },
            { tag: "one other album", edition: {}, versions: {}, others: 1, compact: false, quiet: false, chip: false,
              box: false, oth: "This music on 1 other album ↓" },
            { tag: "two other albums", edition: {}, versions: {}, others: 2, compact: false, quiet: false, chip: false,
              box: false, oth: "This music on 2 other albums ↓" },
        ]
    }
    function test_editionLine(data) {
        const w = makeWindow()
        if (data.compact)
            w.width = 1000
        const page = open(w, 45)
        const dir = w.npPath
        const rows = []
        for (let i = 0; i < data.others; ++i)
            rows.push({ dir: keyOf(46 + i), works: 1, parts: 1 })
        library.editionReady(dir, data.edition)
        library.versionsReady(dir, data.versions)
        library.workAlbumsReady(dir, { works: 1, rows: rows })
        const e = page.editionRow
        const shown = data.quiet || !!data.chip || !!data.box || !!data.oth
        compare(e.editionLine.visible, shown)
        compare(e.visible, shown)
        compare(e.quietLine.visible, data.quiet)
        compare(e.editionChip.visible, !!data.chip)
        compare(e.boxChip.visible, !!data.box)
        compare(e.othersText.visible, !!data.oth)
        if (data.chip)
            compare(e.chipText.text, data.chip)
        if (data.box)
            compare(e.boxChipText.text, data.box)
        if (data.oth)
            compare(e.othersText.text, data.oth)
        if (data.quiet)
            compare(e.quietLine.text, "Decca  ·  1985  ·  CD")
    }

    function test_chipsOpenTheirFolds() {
        const w = makeWindow()
        const page = open(w, 47)
        const dir = w.npPath
        library.versionsReady(dir, { count: 3, badgeKind: "cds", badgeN: 3, box: { discs: 5, cds: [{ n: 2, here: true }] } })
        library.workAlbumsReady(dir, { works: 1, rows: [{ dir: keyOf(48), works: 1, parts: 1 }] })
        frame(w)
        const e = page.editionRow
        mouseClick(e.editionChip)
        compare(page.versionsInfo.open, true)
        mouseClick(e.boxChip)
        compare([page.versionsInfo.open, page.versionsInfo.boxOpen], [false, true])
        compare(e.boxChipText.text, "CD 2 OF 5 ↓")
        mouseClick(e.othersText)
        compare([page.versionsInfo.boxOpen, page.worksInfo.othersOpen], [false, true])
    }

    function test_narrowQuietLineWraps() {
        const w = makeWindow()
        w.width = 1110
        const page = open(w, 49)
        const dir = w.npPath
        library.editionReady(dir, { gid: "g", label: "Deutsche Grammophon Gesellschaft", catno: "479 1234 5678", year: "1985",
                                    format: "Hybrid SACD + CD + DVD-Video", country: "Germany", editions: 1 })
        const rows = []
        for (let i = 0; i < 31; ++i)
            rows.push({ dir: keyOf(i), works: 1, parts: 1 })
        library.versionsReady(dir, { badgeKind: "versions", badgeN: 12, box: { discs: 18, cds: [{ n: 7, here: true }] } })
        library.workAlbumsReady(dir, { works: 1, rows: rows })
        const e = page.editionRow
        const room = page.rhead.width - (e.editionChip.width + 12) - (e.boxChip.width + 12) - (e.othersText.width + 12)
        compare(e.quietLine.width, Math.max(160, room))
        verify(e.quietLine.lineCount > 1)
    }

    function test_putBack() {
        const w = makeWindow()
        const page = open(w, 50)
        const dir = w.npPath
        const host = { asked: [], versionsLater: function(d) { this.asked.push("v " + d) },
                       setNotAVersion: function(d, on) { this.asked.push("apart " + d + " " + on) } }
        page.laterHost = host
        library.versionsReady(dir, { count: 2, apart: true })
        frame(w)
        const line = page.editionRow.putBack
        compare(line.visible, true)
        compare(line.text, "You took this out of the versions of the album · Put it back ›")
        mouseClick(line)
        compare(host.asked, ["apart " + dir + " false"])
        compare(line.visible, true, "stays until the library has stored it")
        library.versionsChanged(dir)
        compare(host.asked[1], "v " + dir)
        library.versionsReady(dir, { count: 2, badgeKind: "versions", badgeN: 2 })
        compare(line.visible, false)
        compare(line.height, 0)
        compare(page.editionRow.editionChip.visible, true)
    }

    // ---- The sleeve and its faces ----------------------------------------------------------------
    function sleeveArt(w, art) {
        library.folderArtReady(w.npPath, art)
        tryCompare(w, "albumArtLoading", false)
    }

    function test_faces_data() {
        const pages = []
        for (let i = 0; i < 10; ++i)
            pages.push("file:///p" + i + ".jpg")
        return [
            { tag: "front alone", art: { disc: "", back: "", booklet: [] }, n: 1, dots: true },
            { tag: "front, back, two pages, disc", art: { disc: "file:///d.jpg", back: "file:///b.jpg",
              booklet: ["file:///p1.jpg", "file:///p2.jpg"] }, n: 5, dots: true },
            { tag: "twelve faces", art: { disc: "file:///d.jpg", back: "", booklet: pages }, n: 12, dots: true },
            { tag: "thirteen faces", art: { disc: "file:///d.jpg", back: "file:///b.jpg", booklet: pages },
              n: 13, dots: false },
        ]
    }
    function test_faces(data) {
        const w = makeWindow()
        const page = open(w, 51)
        sleeveArt(w, data.art)
        frame(w)
        const left = page.leftColumn
        compare(w.faces.length, data.n)
        compare(left.dots.visible, data.dots)
        compare(left.counter.visible, !data.dots)
        if (data.dots) {
            compare(findChildren(left.dots, "").filter(x => x.width === 8 && x.height === 8).length, data.n)
        } else {
            compare(left.counter.text, "1 / " + data.n)
        }
        // "‹" from the first face shows the last; "›" from the last shows the first.
        mouseClick(left.leftArrow)
        compare(w.faceIdx, data.n - 1)
        if (!data.dots)
            compare(left.counter.text, data.n + " / " + data.n)
        mouseClick(left.rightArrow)
        compare(w.faceIdx, 0)
        compare(left.caption.text, w.faceName(w.curFace))
        if (data.n > 1) {
            mouseClick(left.rightArrow)
            compare(w.faceIdx, 1)
            compare(child(left, "frontLayer").visible, false)
            compare(child(left, "backLayer").visible || child(left, "bookletLayer").visible
                    || child(left, "discLayer").visible, true)
            compare(child(left, "cover").color, Qt.color(w.album.base))
        }
    }

    function test_waitingFace() {
        const w = makeWindow()
        const page = open(w, 52)
        sleeveArt(w, { disc: "", back: "", booklet: ["file:///p1.jpg"], gid: "g-1", pending: ["back", "p02"] })
        frame(w)
        const left = page.leftColumn
        compare(w.faces.map(f => f.k + (f.want ? ":" + f.want : "")).join(","), "front,back:back,booklet,booklet:p02")
        const dots = findChildren(left.dots, "").filter(x => x.width === 8 && x.height === 8)
        compare(dots.length, 4)
        compare(dots[1].opacity, 0.35)
        compare(dots[1].border.width, 1)
        compare(dots[2].opacity, 1)
        compare(dots[2].border.width, 0)
        mouseClick(dots[1])
        compare(w.faceIdx, 1)
        compare(left.caption.text, "Back cover · on its way")
        compare(child(left, "waitingNote").visible, true)
        compare(child(left, "waitingNote").text, "on its way…")
        mouseClick(dots[3])
        compare(left.caption.text, "Booklet · on its way")
        compare(child(left, "bookletImage").source.toString(), "", "a waiting page has no address")
        mouseClick(dots[2])
        compare(child(left, "waitingNote").visible, false)
        compare(left.caption.text, "Booklet · page 1 / 1")
    }

    function test_typographicSleeve() {
        const w = makeWindow()
        // Generated album 54 has no cover; album 54 + 3k ... album 3 has a cached cover that is not there.
        const page = open(w, 53)
        const left = page.leftColumn
        compare(left.cover.hasCover, false)
        compare(left.npSleeve.visible, true)
        compare(child(left, "sleeveTitle").text, w.album.title)
        compare(child(left, "sleeveArtist").text, String(w.album.artist || "").toUpperCase())
        compare(left.cover.color, Qt.color(w.album.base))
        // A front that does not load shows the typographic sleeve, never an empty square.
        open(w, 54)
        compare(left.cover.hasCover, true)
        tryCompare(left.npFront, "status", Image.Error)
        compare(left.npSleeve.visible, true)
        compare(left.npFront.visible, false)
        compare(left.cover.color, Qt.color(w.album.base))
        // The lightbox is not in the window: the sleeve's tap and the expand button do nothing.
        compare(child(left, "sleeveTap").enabled, false)
        compare(left.expandButton.enabled, false)
    }

    function test_sleeveSideAndLettering_data() {
        return [
            { tag: "1200 x 860, pictures: the expand button", w: 1200, h: 860, art: true, side: 410, px: Sz.t36, lines: 6, bottom: 58 },
            { tag: "1200 x 860, nothing", w: 1200, h: 860, art: false, side: 410, px: Sz.t36, lines: 7, bottom: 28 },
            { tag: "smallest window", w: 880, h: 560, art: true, side: 262, px: 22, lines: 6, bottom: 58 },
        ]
    }
    function test_sleeveSideAndLettering(data) {
        const w = makeWindow()
        w.width = data.w
        w.height = data.h
        const page = open(w, 53)
        if (data.art)
            sleeveArt(w, { disc: "", back: "file:///b.jpg", booklet: [] })
        const left = page.leftColumn
        tryCompare(page, "width", data.w - Sz.railWidth)
        compare(left.coverBox.side, data.side)
        compare(left.coverBox.x, Math.round((left.width - data.side) / 2))
        verify(left.coverBox.y >= 72)
        compare(left.npSleeve.textBottom, data.bottom)
        compare(left.npSleeve.titlePx, data.px)
        compare(left.npSleeve.titleLines, data.lines)
        compare(left.expandButton.visible, data.art)
    }

    function test_wideSleeve_data() {
        return [
            { tag: "twice as wide: its right-hand end", w: 300, h: 150, align: Image.AlignRight },
            { tag: "1.4 times as wide: centred", w: 280, h: 200, align: Image.AlignHCenter },
        ]
    }
    function test_wideSleeve(data) {
        const file = shellTest.scratch() + "/wide-" + data.w + "x" + data.h + ".png"
        compare(shellTest.run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "color=c=red:s=" + data.w + "x" + data.h, "-frames:v", "1", file]), 0)
        const w = makeWindow()
        const page = open(w, 55)
        const a = {}
        for (const k in w.album)
            a[k] = w.album[k]
        a.cover = "file://" + file
        w.album = a
        tryCompare(page.leftColumn.npFront, "status", Image.Ready)
        compare(page.leftColumn.npFront.horizontalAlignment, data.align)
        compare(page.leftColumn.npSleeve.visible, false)
        compare(page.leftColumn.cover.color, Qt.color("transparent"))
    }

    function test_cassetteHasNoShadowNorGloss() {
        const w = makeWindow()
        const page = open(w, 55)
        const a = {}
        for (const k in w.album)
            a[k] = w.album[k]
        a.cover = "file:///nowhere/cassette-7.png"
        w.album = a
        compare(page.leftColumn.cover.bare, true)
        compare(child(page.leftColumn, "groundShadow").visible, false)
        compare(child(page.leftColumn, "gloss").visible, false)
        open(w, 56)
        compare(child(page.leftColumn, "gloss").visible, true)
    }

    function test_newRecordOpensOnItsFront() {
        const w = makeWindow()
        const page = open(w, 57)
        sleeveArt(w, { disc: "", back: "file:///b.jpg", booklet: [] })
        mouseClick(page.leftColumn.rightArrow)
        compare(w.curFace.k, "back")
        open(w, 58)
        compare(w.curFace.k, "front")
        compare(page.leftColumn.caption.text.startsWith("Front cover"), true)
    }
}
