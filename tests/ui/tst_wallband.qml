import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// An artist's shelf on a generated library, against a stand-in that answers the later questions
// (related artists, a composer's works) when the test says: when the works are offered and which
// view opens, the answer that comes while the records are still counted, stale answers, the
// related capsules, the works' line and tiles, and the first row without a photograph.
TestCase {
    id: testCase
    name: "WallBand"
    when: windowShown
    visible: true
    width: 1100
    height: 800

    QtObject {
        id: fakeWindow
        property real coverScale: Sz.tileNow / Sz.tileBase
        property int coverDecodePx: 256
        property color gold: Pal.paper06
        property color parchment: Pal.paper13
        property color dim: Pal.paper07
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
        property string artistFilter: ""
        property string searchQuery: ""
        property string artistsFrom: "artists"
        property bool openWorksFirst: false
        property var workPage: null
        property var opened: []
        function pinsFor(key) { return [] }
        function wheelPx(ev, horiz) { return ev.angleDelta.y }
        function creditLine(author, licence) { return "" }
        function openWork(tile, composer) { opened = opened.concat([{ tile: tile, composer: composer }]) }
    }
    QtObject {
        id: answers
        signal relatedReady(string name, var v)
        signal composerWorksReady(string name, var v)
        property var asked: []
        function relatedLater(name) { asked = asked.concat(["related:" + name]) }
        function composerWorksLater(name) { asked = asked.concat(["works:" + name]) }
    }
    Item {
        id: fakeWall
        property var window: fakeWindow
        property var addOverlay: null
        property var shelfIndexModel: QtObject { property int totalCount: 60 }
        property int zoneTop: 118
        property bool worksShowing: false
        property bool workPageHere: true
        property var answers: answers
        function askLater(asker, name) {
            if (typeof answers[asker] === "function")
                answers[asker](name)
        }
        property alias searchField: fakeField
        TextInput { id: fakeField }
    }

    Component { id: shelfMaker; Wall.Shelf { wall: fakeWall } }

    property string ownArtist: ""

    function initTestCase() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        for (let i = 0; i < 60 && ownArtist === ""; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (row && row.artist)
                ownArtist = String(row.artist)
        }
        verify(ownArtist !== "", "the generated library names an artist")
    }

    function init() {
        answers.asked = []
        fakeWindow.artistsFrom = "artists"
        fakeWindow.openWorksFirst = false
        fakeWindow.workPage = null
        fakeWindow.opened = []
        fakeWall.worksShowing = false
    }

    // An artist's shelf, its records counted before it returns.
    function artistShelf(name) {
        fakeWindow.artistFilter = name
        const shelf = createTemporaryObject(shelfMaker, testCase, { wrap: true, bare: true, bandArtist: name,
                                                                    order: "year", viewportHeight: 700, width: 1024 })
        verify(shelf !== null)
        return shelf
    }

    function counted(shelf) {
        tryVerify(() => shelf.pageCounted, 10000)
    }

    function works(n, perfs) {
        const rows = []
        for (let i = 0; i < n; ++i)
            rows.push({ title: "Work " + i, catno: i === 0 ? "Op. 1" : "", perfs: perfs, dirs: [] })
        return rows
    }

    function test_asksOncePerArtist() {
        const shelf = artistShelf(ownArtist)
        compare(answers.asked, ["related:" + ownArtist, "works:" + ownArtist])
        shelf.bandArtist = "Someone Else"
        compare(answers.asked.slice(2), ["related:Someone Else", "works:Someone Else"])
        shelf.bandArtist = ""
        compare(answers.asked.length, 4, "no artist, nothing asked")
        compare(shelf.bandH, 0)
    }

    function test_worksChoice_data() {
        return [
            { tag: "two single works with own records", own: true, rows: 2, perfs: 1, from: "artists",
              works: 0, show: false },
            { tag: "two single works, no own record", own: false, rows: 2, perfs: 1, from: "artists",
              works: 2, show: true },
            { tag: "three works with own records", own: true, rows: 3, perfs: 1, from: "artists",
              works: 3, show: false },
            { tag: "three works from the composers tab", own: true, rows: 3, perfs: 1, from: "composers",
              works: 3, show: true },
            { tag: "one work played twice", own: true, rows: 1, perfs: 2, from: "artists", works: 1, show: false },
            { tag: "nothing at all", own: false, rows: 0, perfs: 0, from: "artists", works: 0, show: false }
        ]
    }

    function test_worksChoice(data) {
        fakeWindow.artistsFrom = data.from
        const name = data.own ? ownArtist : "Nobody Here At All"
        const shelf = artistShelf(name)
        counted(shelf)
        compare(shelf.found > 0, data.own)
        answers.composerWorksReady(name, { rows: works(data.rows, data.perfs), total: 0 })
        compare(shelf.works.length, data.works)
        compare(shelf.showWorks, data.show)
        compare(fakeWall.worksShowing, data.show)
        if (data.works > 0) {
            compare(shelf.worksTotal, data.rows, "a missing total is the number of rows")
            const sw = findChild(shelf, "worksSwitch")
            verify(sw.visible)
            compare(sw.height, 44)
        }
        // Choosing a view holds the grid at its top for a moment.
        if (data.works > 0 && data.own) {
            shelf.showWorks = !shelf.showWorks
            verify(shelf.stickTop)
            tryCompare(shelf, "stickTop", false, 3000)
        }
    }

    function test_openWorksFirstIsUsedOnce() {
        fakeWindow.openWorksFirst = true
        const shelf = artistShelf(ownArtist)
        verify(shelf.worksWanted)
        verify(!fakeWindow.openWorksFirst, "the next artist opens as usual")
        counted(shelf)
        answers.composerWorksReady(ownArtist, { rows: works(3, 1) })
        verify(shelf.showWorks)
        shelf.bandArtist = "Another Name"
        verify(!shelf.worksWanted)
        verify(!shelf.showWorks)
        compare(shelf.works.length, 0)
        verify(!fakeWall.worksShowing)
    }

    // An answer that comes before the records are counted must not read the artist as having none.
    function test_earlyAnswerWaitsForTheCount() {
        fakeWindow.artistFilter = ownArtist
        const shelf = createTemporaryObject(shelfMaker, testCase, { wrap: true, bare: true, bandArtist: ownArtist,
                                                                    order: "year", viewportHeight: 700, width: 1024 })
        verify(!shelf.pageCounted, "the records are not counted yet")
        compare(shelf.found, 0)
        answers.composerWorksReady(ownArtist, { rows: works(2, 1) })
        compare(shelf.works.length, 0)
        counted(shelf)
        verify(shelf.found > 0)
        compare(shelf.works.length, 0, "two single works of an artist with records: no works")
        verify(!shelf.showWorks)
    }

    function test_staleAnswersDropped() {
        const shelf = artistShelf(ownArtist)
        counted(shelf)
        answers.composerWorksReady("Someone Else", { rows: works(5, 3) })
        answers.relatedReady("Someone Else", { alsoIn: ["Band"], members: [] })
        compare(shelf.works.length, 0)
        compare(shelf.bandAlso.length, 0)
    }

    function test_relatedCapsules_data() {
        return [
            { tag: "members only", also: [], members: ["Ann"], rows: ["Members"], caps: [["Ann"]] },
            { tag: "three names", also: ["A Band", "B Band", "C Band"], members: [], rows: ["Also in"],
              caps: [["A Band", "+2 more"]] },
            { tag: "both", also: ["A Band"], members: ["Ann", "Bo"], rows: ["Also in", "Members"],
              caps: [["A Band"], ["Ann", "+1 more"]] },
            { tag: "missing parts", also: undefined, members: undefined, rows: [], caps: [] }
        ]
    }

    function test_relatedCapsules(data) {
        const shelf = artistShelf(ownArtist)
        answers.relatedReady(ownArtist, { alsoIn: data.also, members: data.members })
        const band = findChild(shelf, "bandItem")
        verify(band !== null)
        const flow = findChild(band, "relFlow")
        compare(flow.visible, data.rows.length > 0)
        const rows = []
        const caps = []
        for (let i = 0; i < flow.children.length; ++i) {
            const r = flow.children[i]
            if (r.objectName !== "relRow" || !r.visible)
                continue
            const words = []
            let label = ""
            for (let j = 0; j < r.children.length; ++j) {
                const c = r.children[j]
                if (c.objectName === "relLabel")
                    label = c.text
                else if (c.visible && c.label !== undefined)
                    words.push(c.label)
            }
            rows.push(label)
            caps.push(words)
        }
        compare(rows, data.rows)
        compare(caps, data.caps)
    }

    function test_capsuleTapOpensArtist() {
        const shelf = artistShelf(ownArtist)
        answers.relatedReady(ownArtist, { alsoIn: ["A Band"], members: [] })
        const flow = findChild(findChild(shelf, "bandItem"), "relFlow")
        tryVerify(() => flow.visible)
        let cap = null
        for (let i = 0; i < flow.children.length && !cap; ++i) {
            const r = flow.children[i]
            for (let j = 0; r.children && j < r.children.length; ++j) {
                if (r.children[j].label === "A Band")
                    cap = r.children[j]
            }
        }
        verify(cap !== null)
        mouseClick(cap)
        compare(fakeWindow.artistFilter, "A Band")
    }

    function test_worksFacts_data() {
        return [
            { tag: "cut list", life: [], total: 412, rows: 3, text: "composer · 412 works · the 3 most played here" },
            { tag: "years", life: ["1685", "1750"], total: 3, rows: 3, text: "1685–1750 · composer · 3 works" },
            { tag: "living", life: ["1937", ""], total: 3, rows: 3, text: "1937– · composer · 3 works" },
            { tag: "no first year", life: ["", "1750"], total: 3, rows: 3, text: "composer · 3 works" },
            { tag: "one year only", life: ["1685"], total: 1, rows: 1, text: "composer · 1 work" }
        ]
    }

    function test_worksFacts(data) {
        const shelf = artistShelf("Nobody Here At All")
        counted(shelf)
        answers.composerWorksReady("Nobody Here At All", { rows: works(data.rows, 2), total: data.total, life: data.life })
        compare(findChild(shelf, "worksFacts").text, data.text)
    }

    function test_workTiles() {
        const shelf = artistShelf("Nobody Here At All")
        counted(shelf)
        const rows = works(6, 1)
        rows[1].perfs = 4
        rows[2].title = "Sonata Op. 5"
        rows[2].catno = "Op. 5"
        rows[3].dirs = [shellTest.albumKey(0), "/not/held", shellTest.albumKey(1)]
        answers.composerWorksReady("Nobody Here At All", { rows: rows })
        verify(shelf.showWorks, "no own record: the works at once")
        const grid = findChild(shelf, "grid")
        compare(grid.model, null, "no sleeves while the works show")
        const area = findChild(shelf, "worksArea")
        tryVerify(() => area.visible)
        const tiles = []
        for (let i = 0; i < area.children.length; ++i) {
            if (area.children[i].objectName === "workTile")
                tiles.push(area.children[i])
        }
        compare(tiles.length, 6)
        // Without a photograph every column of the first row takes a work.
        compare(grid.holes, [])
        const cols = grid.cols
        compare(area.height, (1 + Math.ceil((6 - cols) / cols)) * (shelf.rowH + 30) + 24)
        compare(tiles[1].x, shelf.cell)
        compare(tiles[0].y, 8)
        compare(findChild(tiles[1], "workChip").text, "4 PERFORMANCES ›")
        verify(!findChild(tiles[0], "workChip").visible, "one performance, no chip")
        verify(findChild(tiles[0], "workCatno").visible)
        verify(!findChild(tiles[2], "workCatno").visible, "the title holds the number already")
        let held = 0
        for (const k of [shellTest.albumKey(0), shellTest.albumKey(1)]) {
            if (library.albumByDir(k).cover)
                ++held
        }
        compare(tiles[3].covers.length, held, "folders without a cover are passed over")
        compare(tiles[0].covers.length, 0)
        mouseClick(tiles[1])
        compare(fakeWindow.opened.length, 1)
        compare(fakeWindow.opened[0].composer, "Nobody Here At All")
        compare(fakeWindow.opened[0].tile.title, "Work 1")
        // A work page over the wall: the tiles take no tap.
        fakeWindow.workPage = { title: "Work 1" }
        mouseClick(tiles[2])
        compare(fakeWindow.opened.length, 1)
        // Only "Works" while there are no own records.
        const words = []
        const sw = findChild(shelf, "worksSwitch")
        for (const w of findAllWords(sw))
            words.push(w)
        compare(words, ["Works"])
    }

    function findAllWords(item) {
        const out = []
        const walk = function (it) {
            for (let i = 0; i < it.children.length; ++i) {
                const c = it.children[i]
                if (c.objectName === "switchWord" && c.visible)
                    out.push(c.text)
                walk(c)
            }
        }
        walk(item)
        return out
    }

    // The worked example: a 1024 px wall, a portrait photo (55 %, fade 25 %) 563 px wide at x 231,
    // four columns from 20 px: columns 1 and 2 lie under its middle.
    function test_gapColumns_data() {
        return [
            { tag: "portrait on four columns", x: 231, w: 563, fade: 0.25, pad: 20, cw: 251, cols: 4, gaps: [1, 2] },
            { tag: "covers every column of five", x: 0, w: 1400, fade: 0.10, pad: 20, cw: 251, cols: 5, gaps: [1, 2, 3] },
            { tag: "covers both of two", x: 0, w: 600, fade: 0.10, pad: 20, cw: 251, cols: 2, gaps: [] },
            { tag: "covers the one column", x: 0, w: 400, fade: 0.10, pad: 20, cw: 251, cols: 1, gaps: [] },
            { tag: "narrow photo between two sleeves", x: 252, w: 18, fade: 0.25, pad: 20, cw: 251, cols: 4, gaps: [] }
        ]
    }

    function test_gapColumns(data) {
        const shelf = artistShelf("Nobody Here At All")
        compare(shelf.cell, 251)
        compare(shelf.gapColumns(data.x, data.w, data.fade, data.pad, data.cw, data.cols), data.gaps)
    }

    function test_noBandElsewhere() {
        fakeWindow.artistFilter = ""
        const shelf = createTemporaryObject(shelfMaker, testCase, { wrap: true, bare: true, recent: true,
                                                                    viewportHeight: 700, width: 1024 })
        compare(shelf.bandH, 0)
        compare(shelf.bandLift, 0)
        verify(!findChild(shelf, "bandItem").visible)
        verify(!findChild(shelf, "bandClip").visible)
        const grid = findChild(shelf, "grid")
        compare(grid.holes, [])
        compare(grid.bottomMargin, 0)
        compare(grid.displayMarginBeginning, 0)
        compare(answers.asked, [])
    }
}
