import QtQuick
import QtTest
import QuenletUi

// The page of a box set of different albums over a generated library (tst_boxpage.library): the
// box answers reach the page on the real library's own signal, and its CDs are library albums.
TestCase {
    id: testCase
    name: "BoxPage"
    when: windowShown
    visible: true
    width: 1100
    height: 900

    QtObject {
        id: phone
        property bool phoneActive: false
    }
    QtObject {
        id: fakeWindow
        property color gold: Pal.paper06
        property color parchment: Pal.paper13
        property color dim: Pal.paper07
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
        property var boxPage: null
        property var remoteObj: phone
        property var npAlbum: ({})
        property var calls: []
        function note(what, args) { calls = calls.concat([{ what: what, args: args }]) }
        function playBox(dirs, key) { note("playBox", [dirs, key]) }
        function playFrom(list, i, key) { note("playFrom", [list.length, i, key]) }
        function startRadio(dir, title, i) { note("startRadio", [dir, title, i]) }
        function openAlbum(a) { note("openAlbum", [a.path]) }
        function openAlbumShowing(a, v) { note("openAlbumShowing", [a.path, v]) }
        function openFolder(p) { note("openFolder", [p]) }
        function albumWithTracks(a) { return Object.assign({}, a, { tracklist: library.tracksFor(String(a.path)) }) }
        function enrichAlbum(a) { return a.tracklist.map(t => ({ title: t.title, album: a.title })) }
        function albumKey(a) { return String(a.path) }
    }
    QtObject {
        id: overlay
        property var given: []
        function openFor(tracks) { given = given.concat([tracks]) }
    }

    Component {
        id: pageMaker
        BoxPage { window: fakeWindow; width: testCase.width; height: testCase.height }
    }

    readonly property string boxPath: shellTest.albumKey(1)

    function initTestCase() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
    }

    function init() {
        fakeWindow.calls = []
        fakeWindow.boxPage = null
        overlay.given = []
        phone.phoneActive = false
    }

    function key(i) { return shellTest.albumKey(i) }

    function tile(extra) {
        const t = { path: boxPath, title: "The Big Box", artist: "Karl Hoff", genre: "Classical", year: 2020 }
        for (const k in extra || {})
            t[k] = extra[k]
        return t
    }

    function makePage(t, width) {
        const page = createTemporaryObject(pageMaker, testCase, { box: t === undefined ? tile() : t,
                                                                 addOverlay: overlay })
        verify(page !== null)
        if (width !== undefined)
            page.width = width
        layOut(page)
        return page
    }

    // CD entries for disc numbers: a number, or [first, last] for a folder of two discs.
    function cds(numbers) {
        return numbers.map((n, i) => Array.isArray(n)
                           ? { dir: key(2 + i), n: n[0], last: n[1], title: "CD title " + n[0], year: "1999" }
                           : { dir: key(2 + i), n: n, title: "CD title " + n, year: i % 2 ? "" : "1999" })
    }

    function answer(page, box) {
        library.versionsReady(page.box.path, box === undefined ? {} : { box: box })
        layOut(page)
    }

    // The rows and flows place their items before the next frame; the clicks come sooner.
    function layOut(page) {
        for (const name of ["grid", "boxButtons", "boxHead", "boxContents", "boxColumn"])
            findChild(page, name).forceLayout()
    }

    function item(page, name) { return findChild(page, name) }

    function range(a, b) {
        const out = []
        for (let i = a; i <= b; ++i)
            out.push(i)
        return out
    }

    // ---- Counts and the missing line -----------------------------------------------------------
    function test_counts_data() {
        return [
            { tag: "all 18", discs: 18, cds: range(1, 18), counts: "2020  ·  18 CDs", section: "IN THIS BOX  ·  18 CDS",
              play: "Play from CD 1", missing: "" },
            { tag: "4 of 18", discs: 18, cds: [2, 5, 6, 9], counts: "2020  ·  4 of 18 CDs",
              section: "IN THIS BOX  ·  4 OF 18 CDS", play: "Play from CD 2",
              missing: "14 CDs of this box are not here. ›",
              open: "14 CDs of this box are not here: CD 1, CD 3, CD 4, CD 7, CD 8, CD 10, CD 11, CD 12, CD 13, "
                    + "CD 14, CD 15, CD 16, CD 17, CD 18." },
            { tag: "one missing", discs: 3, cds: [1, 3], counts: "2020  ·  2 of 3 CDs",
              section: "IN THIS BOX  ·  2 OF 3 CDS", play: "Play from CD 1",
              missing: "1 CD of this box is not here. ›", open: "1 CD of this box is not here: CD 2." },
            { tag: "two discs in one folder", discs: 18, cds: [1, 2, [3, 4]].concat(range(5, 18)),
              counts: "2020  ·  17 of 18 CDs", section: "IN THIS BOX  ·  17 OF 18 CDS", play: "Play from CD 1",
              missing: "" },
            { tag: "no discs given", discs: 0, cds: [2, 3], counts: "2020  ·  2 CDs",
              section: "IN THIS BOX  ·  2 CDS", play: "Play from CD 2", missing: "1 CD of this box is not here. ›",
              open: "1 CD of this box is not here: CD 1." }
        ]
    }

    function test_counts(data) {
        const page = makePage()
        compare(item(page, "boxSection").text, "Loading…")
        verify(!item(page, "boxPlay").visible)
        answer(page, { title: "The Big Box", discs: data.discs, cds: cds(data.cds) })
        verify(!page.loading)
        compare(item(page, "boxCounts").text, data.counts)
        compare(item(page, "boxSection").text, data.section)
        compare(item(page, "boxPlayText").text, data.play)
        const line = item(page, "boxMissing")
        compare(line.visible, data.missing !== "")
        if (data.missing === "")
            return
        compare(line.text, data.missing)
        mouseClick(line, 5, 5)
        compare(line.text, data.open)
        mouseClick(line, 5, 5)
        compare(line.text, data.missing)
    }

    function test_labels() {
        const page = makePage()
        answer(page, { discs: 18, cds: cds([1, [3, 4], 5]).map((c, i) => Object.assign(c, { year: ["1999", "", "0"][i] })) })
        const labels = []
        const grid = item(page, "grid")
        for (let i = 0; i < grid.children.length; ++i) {
            const l = findChild(grid.children[i], "cdLabel")
            if (l)
                labels.push(l.text)
        }
        compare(labels, ["CD 1  ·  1999", "CD 3–4", "CD 5"])
    }

    function test_head_data() {
        return [
            { tag: "full", tile: tile(), kicker: "CLASSICAL  ·  BOX", back: "‹  Karl Hoff", counts: "2020" },
            { tag: "bare", tile: { path: boxPath, title: "Box" }, kicker: "BOX", back: "‹  Back", counts: "" }
        ]
    }

    function test_head(data) {
        const page = makePage(data.tile)
        compare(item(page, "boxKicker").text, data.kicker)
        compare(item(page, "boxBack").text, data.back)
        compare(item(page, "boxCounts").text, data.counts, "before any answer")
        compare(item(page, "boxArtist").text, data.tile.artist ? data.tile.artist : "")
        fakeWindow.boxPage = data.tile
        mouseClick(item(page, "boxBack"))
        compare(fakeWindow.boxPage, null)
    }

    // ---- Actions ------------------------------------------------------------------------------
    function test_actions() {
        const page = makePage()
        answer(page, { discs: 18, cds: cds([2, 5, 6, 9]) })
        mouseClick(item(page, "boxPlay"))
        compare(fakeWindow.calls[0], { what: "playBox", args: [[key(2), key(3), key(4), key(5)], boxPath] })
        mouseClick(item(page, "boxRadio"))
        compare(fakeWindow.calls[1], { what: "startRadio", args: [key(2), "", 0] })
        mouseClick(item(page, "boxAdd"))
        compare(overlay.given.length, 1)
        let expected = 0
        for (const i of [2, 3, 4, 5])
            expected += library.tracksFor(key(i)).length
        verify(expected > 0)
        compare(overlay.given[0].length, expected, "every track of every CD, CD after CD")
        // A CD's own play button plays it and opens nothing.
        fakeWindow.calls = []
        const tiles = []
        const grid = item(page, "grid")
        for (let i = 0; i < grid.children.length; ++i) {
            if (grid.children[i].objectName === "cd")
                tiles.push(grid.children[i])
        }
        compare(tiles.length, 4)
        mouseClick(findChild(tiles[1], "cdPlay"))
        compare(fakeWindow.calls.length, 1)
        compare(fakeWindow.calls[0].what, "playFrom")
        compare(fakeWindow.calls[0].args, [library.tracksFor(key(3)).length, 0, key(3)])
        compare(fakeWindow.npAlbum.path, key(3))
        // The sleeve opens the CD's page; a press released outside it does nothing.
        const sleeve = findChild(tiles[2], "cdSleeve")
        mouseClick(sleeve, sleeve.width - 10, 10)
        compare(fakeWindow.calls[1], { what: "openAlbum", args: [key(4)] })
        mousePress(sleeve, sleeve.width - 10, 10)
        mouseMove(page, 5, 5)
        mouseRelease(page, 5, 5)
        compare(fakeWindow.calls.length, 2)
    }

    function test_alsoOnItsOwn() {
        const page = makePage()
        const list = cds([1, 2])
        list[0].alsoOwn = true
        list[0].ownDir = key(7)
        list[1].alsoOwn = true
        list[1].ownDir = "@1/not/held"
        answer(page, { discs: 2, cds: list })
        const owns = []
        const grid = item(page, "grid")
        for (let i = 0; i < grid.children.length; ++i) {
            if (grid.children[i].objectName === "cd")
                owns.push(findChild(grid.children[i], "cdOwn"))
        }
        verify(owns[0].visible)
        mouseClick(owns[0])
        mouseClick(owns[1])
        compare(fakeWindow.calls, [{ what: "openAlbumShowing", args: [key(7), true] }])
    }

    function test_skippedCds() {
        const page = makePage()
        answer(page, { discs: 2, cds: [{ dir: "@1/not/held", n: 1, title: "Gone" }] })
        mouseClick(item(page, "boxPlay"))
        mouseClick(item(page, "boxAdd"))
        compare(overlay.given.length, 0, "no track, no overlay")
    }

    function test_menu_data() {
        return [
            { tag: "apart", entry: 0 },
            { tag: "folder", entry: 1 }
        ]
    }

    function test_menu(data) {
        const page = makePage()
        fakeWindow.boxPage = page.box
        answer(page, { discs: 2, cds: cds([1]) })
        const more = item(page, "boxMore")
        mouseClick(more)
        const menu = item(page, "boxMenu")
        tryCompare(menu, "opened", true)
        const entry = menu.itemAt(data.entry)
        if (data.entry === 0) {
            const spy = changedSpy
            spy.clear()
            entry.triggered()
            compare(fakeWindow.boxPage, null, "closed at once")
            spy.wait(10000)
            compare(spy.signalArguments[0][0], boxPath)
        } else {
            entry.triggered()
            verify(paths.parentOf(boxPath) !== "")
            compare(fakeWindow.calls, [{ what: "openFolder", args: [paths.parentOf(boxPath)] }])
        }
    }

    SignalSpy { id: changedSpy; target: library; signalName: "versionsChanged" }
    SignalSpy { id: readySpy; target: library; signalName: "versionsReady" }

    function test_noBoxEntry() {
        const page = makePage()
        answer(page)
        compare(item(page, "boxSection").text, "IN THIS BOX  ·  0 CDS")
        for (const name of ["boxPlay", "boxRadio", "boxAdd", "boxMissing"])
            verify(!item(page, name).visible, name)
        verify(item(page, "boxMore").visible)
    }

    function test_otherFolderIsNotOurs() {
        const page = makePage()
        library.versionsReady(key(9), { box: { discs: 5, cds: cds([1]) } })
        verify(page.loading)
        compare(page.cds, [])
    }

    function test_phoneHoldsTheOutput() {
        const page = makePage()
        answer(page, { discs: 2, cds: cds([1, 2]) })
        verify(item(page, "boxRadio").visible)
        phone.phoneActive = true
        verify(!item(page, "boxRadio").visible)
        phone.phoneActive = false
        verify(item(page, "boxRadio").visible)
    }

    // The library keeps one question: the record page's, asked right after, replaces the box's.
    function test_askedAgainWhenReplaced() {
        const spy = readySpy
        spy.clear()
        const page = makePage(tile({ path: key(3) }))
        library.versionsLater(key(8))
        tryVerify(() => !page.loading, 20000)
        let ours = false
        for (const args of spy.signalArguments)
            ours = ours || args[0] === key(3)
        verify(ours)
    }

    function test_grid_data() {
        return [
            { tag: "880 px window", width: 672, cols: 3, tileW: 181.33, under: true },
            { tag: "1000 px column", width: 1080, cols: 5, tileW: 180.8, under: false },
            { tag: "narrow", width: 250, cols: 1, tileW: 170, under: true }
        ]
    }

    function test_grid(data) {
        const page = makePage(undefined, data.width)
        answer(page, { discs: 6, cds: cds([1, 2, 3, 4, 5, 6]) })
        const col = item(page, "boxColumn")
        compare(col.width, data.width - 80)
        const grid = item(page, "grid")
        compare(grid.cols, data.cols)
        fuzzyCompare(grid.tileW, data.tileW, 0.01)
        const text = item(page, "boxText")
        const sleeve = item(page, "boxSleeve")
        compare(text.y > sleeve.y + 1, data.under, "the text block under the sleeve")
        compare(sleeve.width, Math.min(300, col.width))
    }

    // Nothing unhandled passes through the page to what lies beneath.
    function test_pageTakesEverything() {
        const under = createTemporaryObject(underMaker, testCase)
        const page = makePage()
        answer(page, { discs: 1, cds: cds([1]) })
        mouseClick(page, 600, 880)
        mouseWheel(page, 600, 880, 0, -120)
        mouseMove(page, 600, 880)
        compare(under.taps, 0)
        compare(under.wheels, 0)
        verify(!under.containsMouse)
    }

    Component {
        id: underMaker
        MouseArea {
            property int taps: 0
            property int wheels: 0
            width: testCase.width
            height: testCase.height
            z: -1
            hoverEnabled: true
            onClicked: ++taps
            onWheel: ++wheels
        }
    }
}
