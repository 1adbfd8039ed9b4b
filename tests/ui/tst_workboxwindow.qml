import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The work and box pages in the real window over a generated library (tst_workboxwindow.library):
// opened over the wall, left while a record is shown and found again as they were, closed by the
// window's own changes, and taking every press and wheel turn that would reach the wall beneath.
TestCase {
    id: testCase
    name: "WorkBoxWindow"
    when: windowShown

    property var windows: []

    function makeWindow() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        // The window comes back as the last one left; these tests want it whole.
        w.visibility = Window.Maximized
        tryCompare(w, "visibility", Window.Maximized)
        tryCompare(w.contentItem, "width", w.width)
        tryVerify(() => w.wallView !== null, 10000)
        return w
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function key(i) { return shellTest.albumKey(i) }

    function page(w, loader) {
        const l = findChild(w, loader)
        tryVerify(() => l.item !== null)
        return l.item
    }

    // The complete rows the page's list has made, in its order.
    function wholeRowsOf(p) {
        const list = findChild(p, "workList")
        // The list takes the rows in the turn after the answer or the order.
        const dirs = l => JSON.stringify(l.map(r => r.dir))
        tryVerify(() => dirs(p.shown) === dirs(p.listed))
        list.forceLayout()
        const out = []
        for (let i = 0; i < p.whole.length; ++i)
            out.push(findChild(list.itemAtIndex(i), "perfRow"))
        return out
    }

    function test_workPageWaitsForTheWall() {
        const w = makeWindow()
        w.openWork({ title: "Mass", canons: [11, 12] }, "Byrd")
        const p = page(w, "workLoader")
        compare(p.work.composer, "Byrd")
        // The library's own (empty) answer first, so it cannot replace the test's.
        tryVerify(() => !p.loading)
        library.worksPerformancesReady([11, 12], { rows: [{ dir: key(0), complete: true, secs: 100 },
                                                         { dir: key(1), complete: true, secs: 90 },
                                                         { dir: key(2), complete: false, secs: 9 }] })
        compare(p.rows.length, 3)
        findChild(p, "workList").forceLayout()
        mouseClick(findChild(p, "order_fastest"))
        findChild(p, "workList").forceLayout()
        const first = wholeRowsOf(p)[0]
        compare(first.modelData.dir, key(1))
        mouseClick(first)
        compare(w.screen, "nowplaying")
        compare(w.album.path, key(1))
        verify(!findChild(w, "workLoader").visible)
        w.screen = "wall"
        verify(findChild(w, "workLoader").visible)
        compare(findChild(w, "workLoader").item, p, "the same page, with its state")
        compare(p.order, "fastest")
        compare(p.rows.length, 3)
        mouseClick(findChild(p, "workBack"))
        compare(w.workPage, null)
        compare(findChild(w, "workLoader").item, null)
    }

    // Presses and wheel turns over either page change nothing on the wall beneath.
    function test_nothingReachesTheWall_data() {
        return [
            { tag: "work", open: w => w.openWork({ title: "Mass", canons: [11] }, "Byrd"), loader: "workLoader" },
            { tag: "box", open: w => w.openBox({ path: key(3), title: "Box" }), loader: "boxLoader" }
        ]
    }

    function test_nothingReachesTheWall(data) {
        const w = makeWindow()
        w.libraryTab = "albums"
        const before = w.album
        data.open(w)
        const p = page(w, data.loader)
        // Everywhere below the page's header, where sleeves of the wall stand.
        for (const y of [0.5, 0.7, 0.9]) {
            mouseClick(p, p.width / 2, p.height * y)
            mouseClick(p, p.width / 2, p.height * y, Qt.RightButton)
            mouseWheel(p, p.width / 2, p.height * y, 0, -360)
        }
        compare(w.screen, "wall")
        compare(w.album, before, "no record opened from the wall")
        verify(findChild(w, data.loader).item === p)
    }

    function test_boxPageAsLeft() {
        const w = makeWindow()
        w.openBox({ path: key(3), title: "Box", artist: "Hoff" })
        const p = page(w, "boxLoader")
        library.versionsReady(key(3), { box: { discs: 6, cds: [{ dir: key(3), n: 2, title: "Two" },
                                                                { dir: key(4), n: 5, title: "Five" }] } })
        for (const name of ["grid", "boxButtons", "boxHead", "boxContents", "boxColumn"])
            findChild(p, name).forceLayout()
        const line = findChild(p, "boxMissing")
        compare(line.text, "4 CDs of this box are not here. ›")
        mouseClick(line, 5, 5)
        compare(line.text, "4 CDs of this box are not here: CD 1, CD 3, CD 4, CD 6.")
        // A CD's record page, and back.
        const grid = findChild(p, "grid")
        let sleeve = null
        for (let i = 0; i < grid.children.length && !sleeve; ++i)
            sleeve = findChild(grid.children[i], "cdSleeve")
        mouseClick(sleeve, sleeve.width - 10, 10)
        compare(w.screen, "nowplaying")
        compare(w.album.path, key(3))
        w.screen = "wall"
        compare(findChild(w, "boxLoader").item, p)
        compare(line.text, "4 CDs of this box are not here: CD 1, CD 3, CD 4, CD 6.")
        // Another shelf leaves it open; a search or another tab closes it.
        w.shelfFilter = "jazz"
        compare(findChild(w, "boxLoader").item, p)
        w.searchQuery = "x"
        compare(w.boxPage, null)
        w.searchQuery = ""
        w.openBox({ path: key(3), title: "Box" })
        verify(page(w, "boxLoader") !== null)
        w.libraryTab = "artists"
        compare(w.boxPage, null)
    }

    // At the window's smallest width the box page's column is 592 px: the text under the sleeve
    // and three CDs a row.
    function test_boxAt880() {
        const w = makeWindow()
        w.visibility = Window.Windowed
        w.width = 880
        tryCompare(w.contentItem, "width", 880)
        w.openBox({ path: key(3), title: "Box" })
        const p = page(w, "boxLoader")
        compare(findChild(p, "boxColumn").width, 592)
        const grid = findChild(p, "grid")
        compare(grid.cols, 3)
        fuzzyCompare(grid.tileW, 181.33, 0.01)
        verify(findChild(p, "boxText").y > findChild(p, "boxSleeve").y)
        w.visibility = Window.Maximized
    }
}
