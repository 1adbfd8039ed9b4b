import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The Genres tab's crates: one crate alone over a stand-in front with real pictures served by the
// thumbnail provider (its stack, failed pictures and the drive coming back, a front that does not
// change, wide sleeves, the coloured square, what a click writes), and the grid of the real window
// over a generated library of 2,000 albums (columns, crates and words, the arrivals badge with
// first-seen times written into the library file).
TestCase {
    id: testCase
    name: "Crates"
    when: windowShown
    visible: true
    width: 1400
    height: 900

    property var windows: []

    function makeWindow() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        tryVerify(() => w.wallView !== null && w.wallView.width > 0, 10000)
        return w
    }

    function initTestCase() {
        shellTest.useThumbs()
        const dir = shellTest.scratch() + "/covers/"
        verify(shellTest.writePicture(dir + "a.png", "#ff0000", 300, 300))
        verify(shellTest.writePicture(dir + "b.png", "#00ff00", 300, 300))
        verify(shellTest.writePicture(dir + "c.png", "#0000ff", 300, 300))
        verify(shellTest.writePicture(dir + "d.png", "#ffff00", 300, 300))
        verify(shellTest.writePicture(dir + "wide.png", "#808080", 1000, 500))
        verify(shellTest.writePicture(dir + "broad.png", "#808080", 1400, 1000))
        covers = dir
    }

    function init() {
        library.setUiVar("genresAsList", "")
        library.setUiVar("newArrivalsSeen", "")
        library.setUiVar("libraryResume", "")
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function cleanupTestCase() {
        for (const f of library.folders)
            library.removeFolder(f)
    }

    property string covers: ""

    function entry(name) {
        return { path: "/music/" + name, cover: name === "missing" ? covers + "missing.png" : covers + name + ".png" }
    }

    // ---- Stand-ins for one crate -------------------------------------------------------------
    QtObject {
        id: fakeWindow
        property color gold: Pal.paper06
        property color parchment: Pal.paper13
        property color dim: Pal.paper07
        property string body: "DejaVu Sans"
        property string artistFilter: "x"
        property string shelfFilter: "x"
        property bool recentWall: false
        property bool severalWall: false
        property var cratePins: ({ key: "\u0002none", dirs: [] })
        property string libraryTab: "genres"
        property var steps: []
        onArtistFilterChanged: steps = steps.concat(["artist"])
        onShelfFilterChanged: steps = steps.concat(["shelf"])
        onRecentWallChanged: steps = steps.concat(["recent"])
        onSeveralWallChanged: steps = steps.concat(["several"])
        onCratePinsChanged: steps = steps.concat(["pins"])
        onLibraryTabChanged: steps = steps.concat(["tab"])
        function groupNum(n) { return Number(n || 0).toLocaleString(Qt.locale(), "f", 0) }
    }
    QtObject {
        id: fakeIndex
        property int recent: 0
        property int since: 0
        property int several: 0
        function recentCount(days) { return days === 30 ? recent : -1 }
        function arrivalsSince(ms) { return since }
        function severalCount() { return several }
    }
    Item {
        id: fakeWall
        property var window: fakeWindow
        property var genreIndexModel: fakeIndex
        property alias searchField: fakeField
        function crateName(g) { return g === "" ? "New arrivals" : g === "\u0001versions" ? "Versions" : g }
        TextInput { id: fakeField }
    }
    Item {
        id: fakeGrid
        property int tile: 216
        property int cellWidth: 306
        property int cellHeight: 246
    }
    QtObject {
        id: fakeFronts
        property var answer: []
        property int asked: 0
        function crateFront(key) { asked += 1; return answer }
    }
    Component {
        id: crateMaker
        GenreCrate { wall: fakeWall; grid: fakeGrid; fronts: fakeFronts }
    }

    function crate(genre, front, count) {
        fakeFronts.answer = front
        const c = createTemporaryObject(crateMaker, testCase, { index: 0, genre: genre, count: count === undefined ? 12 : count })
        verify(c !== null)
        return c
    }

    function sleevesOf(c) {
        const out = []
        for (const s of Array.from(findChild(c, "mosaic").children))
            if (s.objectName === "crateSleeve")
                out.push(s)
        return out.sort((a, b) => a.index - b.index)
    }

    function allLoaded(c) {
        return sleevesOf(c).every(s => s.picture.status === Image.Ready)
    }

    // ---- The stack ----------------------------------------------------------------------------
    function test_stack_data() {
        return [
            { tag: "one", front: ["a"], places: [[0, 0]], side: 216, dark: [0] },
            { tag: "two", front: ["a", "b"], places: [[0, 17.28], [17.28, 0]], side: 198.72, dark: [0, 0.32] },
            { tag: "three", front: ["a", "b", "c"], places: [[0, 25.92], [12.96, 12.96], [25.92, 0]], side: 190.08,
              dark: [0, 0.32, 0.52] },
            { tag: "four keeps a spare", front: ["a", "b", "c", "d"], places: [[0, 25.92], [12.96, 12.96], [25.92, 0]],
              side: 190.08, dark: [0, 0.32, 0.52] }
        ]
    }

    function test_stack(data) {
        const c = crate("Jazz", data.front.map(entry))
        const sleeves = sleevesOf(c)
        compare(sleeves.length, data.places.length)
        for (let k = 0; k < sleeves.length; ++k) {
            fuzzyCompare(sleeves[k].width, data.side, 0.01)
            fuzzyCompare(sleeves[k].x, data.places[k][0], 0.01)
            fuzzyCompare(sleeves[k].y, data.places[k][1], 0.01)
            fuzzyCompare(findChild(sleeves[k], "crateShade").opacity, data.dark[k], 0.001)
            compare(sleeves[k].cover, covers + data.front[k] + ".png")
            // The front is drawn last.
            if (k > 0)
                verify(sleeves[k].z < sleeves[k - 1].z)
        }
        // The name strip lies on the front sleeve only.
        tryVerify(() => findChild(sleeves[0], "nameStrip") !== null)
        for (let k = 1; k < sleeves.length; ++k)
            compare(findChild(sleeves[k], "nameStrip"), null)
        verify(!findChild(c, "crateSquare").visible)
        compare(findChild(c, "crateCount").text, "12")
        tryVerify(() => allLoaded(c), 10000)
    }

    // ---- Pictures that fail, and the drive coming back ----------------------------------------
    function test_failedFrontBringsSpare() {
        const c = crate("Jazz", ["missing", "b", "c", "d"].map(entry))
        tryCompare(c, "bad", [covers + "missing.png"], 10000)
        compare(c.four, [covers + "b.png", covers + "c.png", covers + "d.png"])
        const sleeves = sleevesOf(c)
        compare(sleeves.length, 3)
        compare(sleeves[0].cover, covers + "b.png")
        tryVerify(() => allLoaded(c), 10000)
        // The drive is back: every picture gets another chance.
        drives.folderBack()
        compare(c.bad, [])
        compare(sleevesOf(c)[0].cover, covers + "missing.png")
        // It fails again and the spare comes forward again.
        tryCompare(c, "bad", [covers + "missing.png"], 10000)
    }

    function test_everyPictureFailed() {
        const c = crate("Rock", ["missing"].map(entry))
        tryCompare(c, "bad", [covers + "missing.png"], 10000)
        verify(findChild(c, "crateSquare").visible)
        compare(sleevesOf(c).length, 0)
    }

    // ---- A front that does not change loads nothing again ---------------------------------------
    function test_sameFrontKept() {
        const c = crate("Jazz", ["a", "b", "c"].map(entry))
        tryVerify(() => allLoaded(c), 10000)
        const pool = c.pool
        const images = sleevesOf(c).map(s => s.picture)
        let changes = 0
        const counter = () => { changes += 1 }
        for (const i of images)
            i.statusChanged.connect(counter)
        fakeFronts.answer = ["a", "b", "c"].map(entry)
        library.shelvesChanged()
        library.cratesChanged()
        verify(c.pool === pool, "an equal front is not assigned")
        // A new source would have begun loading at once.
        compare(changes, 0)
        // A new front is taken.
        fakeFronts.answer = ["c", "a"].map(entry)
        library.cratesChanged()
        compare(c.four, [covers + "c.png", covers + "a.png"])
        for (const i of images)
            i.statusChanged.disconnect(counter)
    }

    // ---- Wide sleeves show their front ---------------------------------------------------------
    function test_alignment_data() {
        return [
            { tag: "1000 x 500 is aligned right", cover: "wide", align: Image.AlignRight },
            { tag: "1400 x 1000 is centred", cover: "broad", align: Image.AlignHCenter },
            { tag: "a square is centred", cover: "a", align: Image.AlignHCenter }
        ]
    }

    function test_alignment(data) {
        const c = crate("Jazz", [entry(data.cover)])
        const pic = sleevesOf(c)[0].picture
        tryCompare(pic, "status", Image.Ready, 10000)
        compare(pic.horizontalAlignment, data.align)
        verify(String(pic.source).startsWith("image://thumb/"))
        compare(pic.sourceSize.width, 256)
    }

    // ---- No picture: the crate's own colour -----------------------------------------------------
    function test_square_data() {
        return [
            { tag: "Rock", genre: "Rock", fill: "#602457", border: "#853279", name: "Rock" },
            { tag: "new arrivals", genre: "", fill: "#602424", border: "", name: "New arrivals" },
            { tag: "versions", genre: "\u0001versions", fill: "#382460", border: "", name: "Versions" },
            { tag: "tagged name", genre: "<b>x</b><img src=\"file:///nowhere.png\">", fill: "", border: "",
              name: "<b>x</b><img src=\"file:///nowhere.png\">" }
        ]
    }

    function near(a, b) {
        const x = Qt.color(a)
        const y = Qt.color(b)
        return Math.abs(x.r - y.r) * 255 <= 2 && Math.abs(x.g - y.g) * 255 <= 2 && Math.abs(x.b - y.b) * 255 <= 2
    }

    function test_square(data) {
        const c = crate(data.genre, [])
        const sq = findChild(c, "crateSquare")
        verify(sq.visible)
        const name = findChild(c, "squareName")
        compare(name.text, data.name)
        compare(name.textFormat, Text.PlainText)
        // No count on a square.
        compare(findChild(c, "crateCount"), null)
        if (data.fill === "")
            return
        verify(near(sq.color, data.fill), String(sq.color))
        if (data.border !== "")
            verify(near(sq.border.color, data.border), String(sq.border.color))
        // On screen, inside the square, away from the name.
        waitForRendering(c)
        const shot = grabImage(c)
        const mosaic = findChild(c, "mosaic")
        verify(near(shot.pixel(mosaic.x + 20, 20), data.fill), String(shot.pixel(mosaic.x + 20, 20)))
        if (data.border !== "")
            verify(near(shot.pixel(mosaic.x + 108, 0), data.border), String(shot.pixel(mosaic.x + 108, 0)))
    }

    // ---- Counts ----------------------------------------------------------------------------------
    function test_counts_data() {
        return [
            { tag: "new arrivals grouped", genre: "", recent: 1234, several: 0, count: 0, text: "+1,234" },
            { tag: "no arrivals, no count", genre: "", recent: 0, several: 0, count: 0, text: "" },
            { tag: "versions", genre: "\u0001versions", recent: 0, several: 2500, count: 0, text: "2,500" },
            { tag: "no versions, no count", genre: "\u0001versions", recent: 0, several: 0, count: 0, text: "" },
            { tag: "a genre", genre: "Jazz", recent: 0, several: 0, count: 1234, text: "1,234" }
        ]
    }

    function test_counts(data) {
        fakeIndex.recent = data.recent
        fakeIndex.several = data.several
        const c = crate(data.genre, [entry("a")], data.count)
        tryVerify(() => findChild(c, "crateCount") !== null)
        compare(findChild(c, "crateCount").text, data.text)
        compare(findChild(c, "crateCount").visible, data.text !== "")
        fakeIndex.recent = 0
        fakeIndex.several = 0
    }

    // ---- The badge ------------------------------------------------------------------------------
    function test_badge() {
        fakeIndex.since = 3
        const c = crate("", [entry("a")], 0)
        const badge = findChild(c, "justIn")
        verify(badge.visible)
        compare(badge.height, 18)
        compare(badge.y, -9)
        fakeIndex.since = 0
        library.shelvesChanged()
        verify(!badge.visible)
        // Only on the new-arrivals crate.
        fakeIndex.since = 3
        const g = crate("Jazz", [entry("a")])
        verify(!findChild(g, "justIn").visible)
        fakeIndex.since = 0
    }

    // ---- A click: what it writes and in which order ----------------------------------------------
    function test_click_data() {
        return [
            { tag: "genre crate of two pins both", genre: "Jazz", front: ["a", "b"], shelf: "Jazz",
              pins: ["/music/a", "/music/b"], steps: ["artist", "shelf", "several", "pins", "tab"] },
            { tag: "genre crate pins only what its stack shows", genre: "Jazz", front: ["a", "b", "c", "d"],
              shelf: "Jazz", pins: ["/music/a", "/music/b", "/music/c"],
              steps: ["artist", "shelf", "several", "pins", "tab"] },
            { tag: "new arrivals pins nothing", genre: "", front: ["a", "b"], shelf: "", pins: [],
              steps: ["artist", "shelf", "recent", "several", "pins", "tab"] },
            { tag: "versions pins nothing", genre: "\u0001versions", front: ["a", "b"], shelf: "", pins: [],
              steps: ["artist", "shelf", "several", "pins", "tab"] }
        ]
    }

    function test_click(data) {
        fakeWindow.artistFilter = "x"
        fakeWindow.shelfFilter = "x"
        fakeWindow.recentWall = false
        fakeWindow.severalWall = data.genre !== "\u0001versions" ? true : false
        fakeWindow.libraryTab = "genres"
        fakeIndex.since = 4
        const c = crate(data.genre, data.front.map(entry))
        fakeField.forceActiveFocus()
        fakeWindow.steps = []
        const before = Date.now()
        mouseClick(c, 150, 100)
        verify(!fakeField.activeFocus)
        compare(fakeWindow.steps, data.steps)
        compare(fakeWindow.artistFilter, "")
        compare(fakeWindow.shelfFilter, data.shelf)
        compare(fakeWindow.cratePins.key, data.genre)
        compare(fakeWindow.cratePins.dirs, data.pins)
        compare(fakeWindow.severalWall, data.genre === "\u0001versions")
        compare(fakeWindow.libraryTab, "albums")
        if (data.genre === "") {
            verify(fakeWindow.recentWall)
            verify(Number(library.uiVar("newArrivalsSeen")) >= before)
            compare(c.unseen, 0)
            verify(!findChild(c, "justIn").visible)
        }
        fakeIndex.since = 0
    }

    // ---- The grid of the real window ----------------------------------------------------------
    function test_gridColumns_data() {
        return [
            { tag: "1000 px", width: 1000, cols: 3, cell: 306 },
            { tag: "minimum window", width: 672, cols: 2, cell: 296 },
            { tag: "never under two", width: 300, cols: 2, cell: 110 }
        ]
    }

    function test_gridColumns(data) {
        const w = makeWindow()
        const grid = findChild(w.wallView, "genresGrid")
        tryVerify(() => grid.visible)
        compare(grid.tile, 216)
        compare(grid.cellHeight, 246)
        compare(grid.y, 88)
        grid.anchors.right = undefined
        grid.width = data.width
        compare(grid.cols, data.cols)
        compare(grid.cellWidth, data.cell)
    }

    function test_gridShowsCrates() {
        const w = makeWindow()
        const grid = findChild(w.wallView, "genresGrid")
        tryVerify(() => grid.visible && grid.everShown)
        verify(grid.model === w.wallView.genreTilesModel)
        // Led by New arrivals, then the genres biggest first.
        tryVerify(() => grid.count > 2, 10000)
        const crates = []
        tryVerify(() => {
            crates.length = 0
            for (const c of Array.from(grid.contentItem.children))
                if (c.objectName === "genreCrate")
                    crates.push(c)
            return crates.length >= 3
        })
        crates.sort((a, b) => a.index - b.index)
        compare(crates[0].genre, "")
        // The list shows instead, and the grid keeps its place.
        grid.contentY = grid.originY + 100
        const at = grid.contentY
        w.genresAsList = true
        verify(!grid.visible)
        w.genresAsList = false
        tryVerify(() => grid.visible)
        compare(grid.contentY, at)
    }

    function test_gridWaitsForFirstShowing() {
        library.setUiVar("genresAsList", 1)
        const w = makeWindow()
        const grid = findChild(w.wallView, "genresGrid")
        verify(!grid.visible)
        compare(grid.model, null)
        verify(grid.footerItem === null || grid.footerItem.model === null)
        w.genresAsList = false
        tryVerify(() => grid.visible)
        verify(grid.model !== null)
    }

    // A genre of three albums is a word, of four a crate (the library holds 2,000 albums).
    function test_smallShelves() {
        const w = makeWindow()
        compare(w.genreTileMin, 4)
        const three = [0, 1, 2].map(i => "'" + shellTest.albumKey(i) + "'").join(",")
        const four = [3, 4, 5, 6].map(i => "'" + shellTest.albumKey(i) + "'").join(",")
        compare(shellTest.libraryExec("UPDATE album_genre SET genre='Tiny Three' WHERE top=1 AND dir IN (" + three + ")"), "")
        compare(shellTest.libraryExec("UPDATE album_genre SET genre='Four Crate' WHERE top=1 AND dir IN (" + four + ")"), "")
        library.shelvesChanged()
        const grid = findChild(w.wallView, "genresGrid")
        tryVerify(() => grid.visible)
        const footer = grid.footerItem
        tryVerify(() => footer.visible, 10000)
        tryVerify(() => w.genreTiles.indexOfGenre("Four Crate") >= 0, 10000)
        compare(w.genreTiles.indexOfGenre("Tiny Three"), -1)
        const words = []
        tryVerify(() => {
            words.length = 0
            const walk = item => {
                for (const c of Array.from(item.children)) {
                    if (c.objectName === "smallShelf")
                        words.push(c)
                    walk(c)
                }
            }
            walk(footer)
            return words.some(x => x.genre === "Tiny Three")
        }, 10000)
        verify(!words.some(x => x.genre === "Four Crate"), words.map(x => x.genre + " " + x.count).join(", "))
        const word = words.filter(x => x.genre === "Tiny Three")[0]
        compare(findChild(word, "smallCount").text, "3")
        compare(word.height, 36)
        // A word opens its shelf; the words come into view at the grid's end.
        grid.positionViewAtEnd()
        tryVerify(() => {
            const at = word.mapToItem(grid, 0, 0).y
            return at >= 0 && at + word.height <= grid.height
        })
        w.wallView.searchField.forceActiveFocus()
        mouseClick(word)
        verify(!w.wallView.searchField.activeFocus)
        compare(w.shelfFilter, "Tiny Three")
        compare(w.artistFilter, "")
        compare(w.libraryTab, "albums")
        compare(shellTest.libraryExec("UPDATE album_genre SET genre='Jazz' WHERE top=1 AND dir IN (" + three + ","
                                      + four + ")"), "")
        library.shelvesChanged()
    }

    // ---- "JUST IN" on the generated library, with first-seen times written into its file ----------
    function arrive(first, n, gapMs, lastAt) {
        // Albums first..first+n-1 arrive gapMs apart, the last at lastAt.
        for (let i = 0; i < n; ++i)
            compare(shellTest.libraryExec("UPDATE albums SET first_seen=? WHERE dir=?",
                                          [lastAt - (n - 1 - i) * gapMs, shellTest.albumKey(first + i)]), "")
    }
    function forget(first, n) {
        for (let i = 0; i < n; ++i)
            compare(shellTest.libraryExec("UPDATE albums SET first_seen=1600000000000 WHERE dir=?",
                                          [shellTest.albumKey(first + i)]), "")
    }

    function recentCrate(w) {
        const grid = findChild(w.wallView, "genresGrid")
        let found = null
        tryVerify(() => {
            for (const c of Array.from(grid.contentItem.children))
                if (c.objectName === "genreCrate" && c.isRecent)
                    found = c
            return found !== null
        }, 10000)
        return found
    }

    function test_justIn() {
        const w = makeWindow()
        const c = recentCrate(w)
        const badge = findChild(c, "justIn")
        verify(!badge.visible)
        const now = Date.now()
        // 20 arrivals, at most two minutes apart: one run, below the bulk threshold of 100.
        arrive(100, 20, 110000, now - 60000)
        library.shelvesChanged()
        tryVerify(() => badge.visible)
        compare(c.unseen, 20)
        compare(c.recentN, 20)
        // Opening New arrivals puts it out; the time is kept.
        mouseClick(c, c.width / 2, 100)
        verify(Number(library.uiVar("newArrivalsSeen")) >= now)
        w.libraryTab = "genres"
        const again = recentCrate(w)
        verify(!findChild(again, "justIn").visible)
        // One album added later lights it again.
        arrive(300, 1, 0, Date.now() + 1000)
        library.shelvesChanged()
        tryVerify(() => findChild(again, "justIn").visible)
        compare(again.unseen, 1)
        forget(100, 20)
        forget(300, 1)
        library.setUiVar("newArrivalsSeen", "")
        // 150 arrivals at most two minutes apart are a bulk import: no badge.
        arrive(400, 150, 60000, Date.now() - 60000)
        library.shelvesChanged()
        tryCompare(again, "unseen", 0)
        verify(!findChild(again, "justIn").visible)
        forget(400, 150)
    }

    function test_arrivalsCountGrouped() {
        const w = makeWindow()
        // 1,234 arrivals three minutes apart: each its own, none a bulk import.
        const now = Date.now()
        for (let i = 0; i < 1234; ++i)
            shellTest.libraryExec("UPDATE albums SET first_seen=? WHERE dir=?", [now - i * 180000,
                                                                                 shellTest.albumKey(500 + i)])
        library.shelvesChanged()
        const c = recentCrate(w)
        tryCompare(c, "recentN", 1234, 10000)
        const count = findChild(c, "crateCount")
        if (count !== null)
            compare(count.text, "+1,234")
        forget(500, 1234)
        library.shelvesChanged()
    }
}
