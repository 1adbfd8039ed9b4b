import QtQuick
import QtTest
import QuenletUi

// The work page and its performance rows over a generated library (tst_workpage.library): the
// answers reach the page on the real library's own signal, as its request worker sends them, and
// every row is looked up among the library's albums.
TestCase {
    id: testCase
    name: "WorkPage"
    when: windowShown
    visible: true
    width: 1100
    height: 900

    QtObject {
        id: fakeWindow
        property color gold: Pal.paper06
        property color parchment: Pal.paper13
        property color dim: Pal.paper07
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
        property var workPage: null
        property var opened: []
        function openAlbum(a) { opened = opened.concat([a]) }
    }

    Component {
        id: pageMaker
        WorkPage { window: fakeWindow; width: testCase.width; height: testCase.height }
    }

    // Albums 0 to 5 get the years and titles the cases need; their folders are the rows' dirs.
    readonly property var years: [1963, 0, 1958, 1970, 1980, 1990]

    function initTestCase() {
        for (let i = 0; i < years.length; ++i) {
            compare(shellTest.libraryExec("UPDATE albums SET year=?, title=?, artist=? WHERE dir=?",
                                          [years[i], "Album " + i, "Wolfgang Amadeus Mozart; Pianist " + i,
                                           shellTest.albumKey(i)]), "")
        }
        compare(library.albumByDir(shellTest.albumKey(1)).title, "Album 1")
    }

    function init() {
        fakeWindow.opened = []
        fakeWindow.workPage = null
    }

    function key(i) { return shellTest.albumKey(i) }

    function makePage(work) {
        const page = createTemporaryObject(pageMaker, testCase, { work: work })
        verify(page !== null)
        return page
    }

    // A canon of its own for each page: the library's late answer to an earlier page's request
    // never lands on a later page.
    property int lastCanon: 90000

    function mozart(canons) {
        return { title: "Piano Concerto No. 21 in C major, K. 467", catno: "K. 467",
                 canons: canons === undefined ? [++lastCanon] : canons, composer: "Wolfgang Amadeus Mozart" }
    }

    function row(i, complete, secs, extra) {
        const r = { dir: key(i), complete: complete, secs: secs, works: 1, parts: 3 }
        for (const k in extra || {})
            r[k] = extra[k]
        return r
    }

    // The library's own answer to the page's request (none, on this library) comes first, so
    // it cannot replace the test's while the list is waited for.
    function settled(page) {
        tryVerify(() => !page.loading)
    }

    function answer(page, rows, parts) {
        settled(page)
        const v = { works: 1, rows: rows }
        if (parts !== undefined)
            v.parts = parts
        library.worksPerformancesReady(page.work.canons, v)
        // The list places the rows before the next frame; the pointer comes sooner.
        findChild(page, "workList").forceLayout()
    }

    function text(page, name) { return findChild(page, name) }

    // The rows the list has made, in its order: the complete ones or the partial ones.
    function rowItems(page, which) {
        const out = []
        const list = findChild(page, "workList")
        // The list takes the rows in the turn after the answer or the order.
        const dirs = l => JSON.stringify(l.map(r => r.dir))
        tryVerify(() => dirs(page.shown) === dirs(page.listed))
        list.forceLayout()
        const whole = page.whole.length
        for (let i = 0; i < list.count; ++i) {
            if ((i < whole) !== (which === "wholeRows"))
                continue
            const slot = list.itemAtIndex(i)
            if (slot)
                out.push(findChild(slot, "perfRow"))
        }
        return out
    }

    // ---- The count line, headings and lists --------------------------------------------------
    function test_counts_data() {
        return [
            { tag: "none", rows: [], count: "0 performances", wholeHead: false, partialHead: false, orders: false },
            { tag: "one complete", rows: [[0, true]], count: "1 performance", wholeHead: true, partialHead: false,
              orders: false },
            { tag: "only partial", rows: [[0, false], [1, false], [2, false]], count: "3 performances",
              wholeHead: false, partialHead: true, orders: false },
            { tag: "both", rows: [[0, true], [1, false], [2, true], [3, false], [4, false]],
              count: "5 performances  ·  2 complete", wholeHead: true, partialHead: true, orders: true }
        ]
    }

    function test_counts(data) {
        const page = makePage(mozart())
        verify(text(page, "workLoading").visible)
        verify(!text(page, "workCount").visible)
        answer(page, data.rows.map(r => row(r[0], r[1], 100)))
        verify(!page.loading)
        verify(!text(page, "workLoading").visible)
        compare(text(page, "workCount").text, data.count)
        compare(text(page, "wholeHead").visible, data.wholeHead)
        compare(text(page, "workOrders").visible, data.orders)
        compare(rowItems(page, "wholeRows").length + rowItems(page, "partialRows").length, data.rows.length)
        compare(findChild(page, "workList").count, data.rows.length)
        const partialHead = text(page, "partialHead")
        compare(partialHead !== null && partialHead.visible, data.partialHead)
    }

    // A list longer than the page: the header grows with the answer, and the page still shows
    // its top; only the rows in sight (and a little beyond) are made.
    function test_longAnswer() {
        const page = makePage(mozart())
        const rows = []
        for (let i = 0; i < 60; ++i)
            rows.push(row(i % 6, i % 4 !== 0, 1500 + i))
        answer(page, rows)
        const made = rowItems(page, "wholeRows").length + rowItems(page, "partialRows").length
        // The header's column places its lines when the frame is made.
        waitForRendering(page)
        compare(text(page, "workBack").mapToItem(page, 0, 0).y, 18)
        compare(findChild(page, "workList").count, 60)
        verify(made > 0 && made < 60, made + " rows made")
    }

    // ---- Orders ------------------------------------------------------------------------------------
    function test_orders_data() {
        // Albums 0, 1, 2 carry 1963, no year, 1958; their lengths 2400, none, 2100.
        return [
            { tag: "year", order: "year", dirs: [2, 0, 1] },
            { tag: "fastest", order: "fastest", dirs: [2, 0, 1] },
            { tag: "slowest", order: "slowest", dirs: [0, 2, 1] }
        ]
    }

    function test_orders(data) {
        const page = makePage(mozart())
        answer(page, [row(0, true, 2400), row(1, true, 0), row(2, true, 2100), row(3, false, 50),
                      row(4, false, 0)])
        compare(page.order, "year", "every page starts by year")
        const word = findChild(page, "order_" + data.order)
        mouseClick(word)
        compare(page.order, data.order)
        compare(page.whole.map(r => r.dir), data.dirs.map(i => key(i)))
        compare(rowItems(page, "wholeRows").map(r => r.modelData.dir), data.dirs.map(i => key(i)))
        // The partial list follows the same order.
        compare(page.partial.map(r => r.dir), [key(3), key(4)])
        compare(word.color, fakeWindow.gold)
    }

    function test_timeOf_data() {
        return [
            { tag: "none", s: 0, text: "" },
            { tag: "missing", s: undefined, text: "" },
            { tag: "negative", s: -5, text: "" },
            { tag: "minutes", s: 75, text: "1:15" },
            { tag: "hours", s: 3725, text: "1:02:05" }
        ]
    }

    function test_timeOf(data) {
        const page = makePage(mozart())
        compare(page.timeOf(data.s), data.text)
    }

    // ---- The header ------------------------------------------------------------------------------
    function test_header_data() {
        return [
            { tag: "number in the title", work: { title: "Partita No. 2, BWV 1004", catno: "BWV 1004", canons: [1],
                                                   composer: "Johann Sebastian Bach" },
              back: "‹  Johann Sebastian Bach", line: "Johann Sebastian Bach" },
            { tag: "no composer", work: { title: "Partita", catno: "BWV 1004", canons: [1] },
              back: "‹  Back", line: "  ·  BWV 1004" },
            { tag: "no number", work: { title: "Mass", catno: "", canons: [1], composer: "Byrd" },
              back: "‹  Byrd", line: "Byrd" }
        ]
    }

    function test_header(data) {
        const page = makePage(data.work)
        compare(text(page, "workBack").text, data.back)
        compare(text(page, "workComposer").text, data.line)
        fakeWindow.workPage = data.work
        mouseClick(text(page, "workBack"))
        compare(fakeWindow.workPage, null, "the back link closes the page")
    }

    function test_noBreakAfterNumbers() {
        const page = makePage(mozart())
        compare(text(page, "workTitle").text, "Piano Concerto No.\u00a021 in C major, K.\u00a0467")
        compare(page.keepNumbers("Op. 10 No. 3; BWV 1004; D 960; D. 960; Hob. XVI; Sz. 106; Wq. 182"),
                "Op.\u00a010 No.\u00a03; BWV\u00a01004; D\u00a0960; D.\u00a0960; Hob.\u00a0XVI; Sz.\u00a0106; Wq.\u00a0182")
        compare(page.keepNumbers("No.  21, K. a, Dance 5, KV  7"), "No.  21, K. a, Dance 5, KV  7",
                "two blanks, a letter or a longer word stay as they are")
    }

    function test_performer_data() {
        return [
            { tag: "composer dropped", composer: "Wolfgang Amadeus Mozart", artist: "W. A. Mozart; Alfred Brendel",
              out: "Alfred Brendel" },
            { tag: "only the composer", composer: "Wolfgang Amadeus Mozart", artist: "Mozart", out: "Mozart" },
            { tag: "part of a longer name", composer: "Bach", artist: "Bachmann Quartet ;  Ann", out: "Ann" },
            { tag: "no composer", composer: "", artist: "Mozart; Brendel", out: "Mozart; Brendel" },
            { tag: "no credit", composer: "Bach", artist: undefined, out: "" },
            { tag: "three pieces", composer: "J. S. Bach", artist: "A;B; J.S. BACH ;C", out: "A; B; C" }
        ]
    }

    function test_performer(data) {
        const page = makePage({ title: "W", canons: [1], composer: data.composer })
        compare(page.performer(data.artist), data.out)
    }

    // ---- Answers and reloads -----------------------------------------------------------------
    function test_answers() {
        const page = makePage(mozart([467, 488]))
        // Another work's answer, while loading and once loaded, changes nothing.
        library.worksPerformancesReady([488, 467], { rows: [row(0, true, 10)] })
        verify(page.loading)
        compare(page.rows.length, 0)
        answer(page, [row(0, true, 10), row(1, false, 5)], [{ key: 1, title: "Allegro", of: "" }])
        compare(page.rows.length, 2)
        library.worksPerformancesReady([1], { rows: [] })
        compare(page.rows.length, 2)
        compare(page.parts.length, 1)
        // A second answer for the same work replaces both lists.
        answer(page, [row(2, true, 10)])
        compare(page.rows.length, 1)
        compare(page.parts, [])
        // A row whose album has gone is dropped and not counted; missing fields take defaults.
        library.worksPerformancesReady([467, 488], { rows: [{ dir: "@1/no/such/album" }, { dir: key(3) }, null] })
        compare(page.rows.length, 1)
        compare(text(page, "workCount").text, "1 performance")
        const r = page.rows[0]
        compare([r.secs, r.complete, r.works, r.parts, r.ps, r.pi, r.pdir, r.year, r.title],
                [0, false, 0, 0, [], [], "", 1970, "Album 3"])
        compare(r.a.path, key(3))
        // An answer without rows reads as none.
        library.worksPerformancesReady([467, 488], {})
        compare(text(page, "workCount").text, "0 performances")
    }

    function test_workHandedAgain() {
        const page = makePage(mozart([467, 488]))
        answer(page, [row(0, true, 10)])
        // The same canons again: no log, no reload.
        failOnWarning(/.*/)
        page.work = mozart([467, 488])
        verify(!page.loading)
        compare(page.rows.length, 1)
        compare(page.loadedFor, "[467,488]")
        // The same canons in another order are another work.
        page.work = mozart([488, 467])
        verify(page.loading)
        compare(page.rows.length, 0)
        compare(page.loadedFor, "[488,467]")
        // Emptied while the window closes the page: nothing sent, nothing changed.
        answer(page, [row(1, true, 10)])
        page.work = null
        compare(page.loadedFor, "[488,467]")
        compare(page.rows.length, 1)
        verify(!page.loading)
    }

    function test_reloadOnlyClears() {
        const page = makePage(mozart())
        answer(page, [row(0, true, 10)], [{ key: 1, title: "A", of: "" }])
        page.reload()
        verify(page.loading)
        compare(page.rows, [])
        compare(page.parts, [])
        compare(page.loadedFor, "[" + lastCanon + "]")
    }

    // The library never answers an empty request: the page knows the answer without waiting.
    function test_emptyCanons_data() {
        return [
            { tag: "empty", work: { title: "Untitled", canons: [] } },
            { tag: "missing", work: { title: "Untitled" } }
        ]
    }

    function test_emptyCanons(data) {
        const page = makePage(data.work)
        verify(!page.loading)
        compare(text(page, "workCount").text, "0 performances")
        verify(!text(page, "workLoading").visible)
        compare(page.loadedFor, "[]")
    }

    // ---- Performance rows ----------------------------------------------------------------------
    function test_rowEnd_data() {
        const parts = [{ key: 1, title: "Allegro", of: "" }, { key: 2, title: "", of: "" },
                       { key: 3, title: "Finale", of: "Concerto No. 2" }]
        return [
            { tag: "complete", canons: [1], row: { complete: true, secs: 3725 }, end: "1:02:05", mono: true },
            { tag: "one part", canons: [1], row: { parts: 1 }, end: "1 part" },
            { tag: "three parts", canons: [1], row: { parts: 3 }, end: "3 parts" },
            { tag: "no parts", canons: [1], row: { parts: 0 }, end: "0 parts" },
            { tag: "3 of 12", canons: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], row: { works: 3, parts: 9 },
              end: "3 of 12" },
            { tag: "all 12, partial", canons: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], row: { works: 12, parts: 30 },
              end: "30 parts" },
            { tag: "named parts", canons: [1], parts: parts, row: { pi: [0, -1, 4], ps: [0, 0, 0] },
              end: "Allegro, Concerto No. 2: Finale" },
            { tag: "untitled part by time", canons: [1], parts: parts, row: { pi: [-1, -1, -1], ps: [0, 40, 0] },
              end: "Part 2" },
            { tag: "track 0 counts", canons: [1], parts: parts, row: { pi: [0, null], ps: [] }, end: "Allegro" },
            { tag: "more than two", canons: [1], parts: parts, row: { pi: [0, 1, 2] }, end: "3 parts" },
            { tag: "none held", canons: [1], parts: parts, row: { pi: [-1, -1, -1], secs: 75 }, end: "1:15" }
        ]
    }

    function test_rowEnd(data) {
        const page = makePage({ title: "W", canons: data.canons, composer: "X" })
        const r = row(5, data.row.complete === true, data.row.secs || 0, data.row)
        settled(page)
        library.worksPerformancesReady(data.canons, data.parts ? { rows: [r], parts: data.parts } : { rows: [r] })
        const item = rowItems(page, data.row.complete ? "wholeRows" : "partialRows")[0]
        const end = findChild(item, "rowEnd")
        compare(end.text, data.end)
        compare(end.font.family, data.mono ? fakeWindow.mono : fakeWindow.body)
        // The end text keeps its own width; the text column stops 24 px before it.
        const textCol = findChild(item, "perfText")
        verify(textCol.x + textCol.width <= end.x - 24 + 0.01)
        verify(textCol.x + textCol.width <= item.width - 130 + 0.01)
    }

    function test_rowLayout() {
        const page = makePage(mozart())
        answer(page, [row(1, true, 0), row(0, false, 0, { parts: 1 })])
        const item = rowItems(page, "wholeRows")[0]
        compare(item.height, 62)
        compare(item.width, page.width - 80)
        const end = findChild(item, "rowEnd")
        compare(end.text, "")
        compare(end.width, 2)
        const textCol = findChild(item, "perfText")
        compare(textCol.x + textCol.width, item.width - 130, "130 px free at the right")
        compare(findChild(item, "perfAlbum").text, "Album 1", "no year, the title alone")
        compare(findChild(item, "perfPerformer").text, "Pianist 1")
        const other = rowItems(page, "partialRows")[0]
        compare(findChild(other, "perfAlbum").text, "Album 0  ·  1963")
        // Hover fills the row; a tap opens its album alone.
        mouseMove(item, 200, 30)
        tryVerify(() => String(item.color) === String(Pal.ink13))
        mouseClick(item, 200, 30)
        compare(fakeWindow.opened.length, 1)
        compare(fakeWindow.opened[0].path, key(1))
    }

    // An undecodable picture is reported once, with its address; the square stays empty.
    function test_unreadablePicture() {
        const bad = shellTest.scratch() + "/broken-work-cover.jpg"
        verify(shellTest.writeFile(bad, "not a picture"))
        ignoreWarning(new RegExp("\\[cover\\] a picture in your music folder does not open: .*broken-work-cover"))
        const page = makePage(mozart())
        answer(page, [row(4, true, 60)])
        const r = Object.assign({}, page.rows[0], { cover: "file://" + bad })
        const item = createTemporaryObject(rowMaker, page, { host: page, modelData: r })
        tryCompare(findChild(item, "perfCover"), "status", Image.Error)
        verify(item.coverReported)
        wait(0)
    }

    Component {
        id: rowMaker
        PerformanceRow { width: 900 }
    }

    // Nothing unhandled passes through the page.
    function test_pageTakesEverything() {
        const under = createTemporaryObject(underMaker, testCase)
        const page = makePage(mozart())
        answer(page, [row(0, true, 10)])
        mouseClick(page, 600, 800)
        mouseWheel(page, 600, 800, 0, -120)
        mouseMove(page, 600, 800)
        compare(under.taps, 0)
        compare(under.wheels, 0)
        verify(!under.hovered)
    }

    Component {
        id: underMaker
        MouseArea {
            property int taps: 0
            property int wheels: 0
            readonly property bool hovered: containsMouse
            width: testCase.width
            height: testCase.height
            z: -1
            hoverEnabled: true
            onClicked: ++taps
            onWheel: ++wheels
        }
    }
}
