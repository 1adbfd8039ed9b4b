import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The Artists and Composers tabs in the real window: the faces grid and the list over the real
// directory of a generated library, and over a stand-in list of rows where a case needs names of
// its own (composers, counts, long and tagged names, hundreds of rows to scroll).
TestCase {
    id: testCase
    name: "Artists"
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

    function init() {
        library.setUiVar("artistsAsList", "")
        library.setUiVar("artistSort", "")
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

    Component {
        id: rowsMaker
        ListModel {
            function contains(n) {
                for (let i = 0; i < count; ++i)
                    if (get(i).name === n)
                        return true
                return false
            }
        }
    }

    // A stand-in directory: `rows` of {name, albCount, composerWord}, or n made-up artists.
    function standIn(rows) {
        const m = createTemporaryObject(rowsMaker, testCase)
        for (const r of rows)
            m.append(r)
        return m
    }
    function manyArtists(n) {
        const rows = []
        for (let i = 0; i < n; ++i)
            rows.push({ name: "Artist " + i, albCount: i + 1, composerWord: i % 3 === 0 })
        return standIn(rows)
    }

    function cellsOf(view, name) {
        const out = []
        for (const c of Array.from(view.contentItem.children))
            if (c.objectName === name && c.visible)
                out.push(c)
        return out
    }

    // ---- Nothing is asked before the first showing -------------------------------------------
    function test_nothingBeforeFirstShowing() {
        const w = makeWindow()
        const grid = findChild(w.wallView, "artistsGrid")
        const list = findChild(w.wallView, "artistsList")
        compare(w.libraryTab, "genres")
        verify(!grid.visible)
        verify(!list.visible)
        compare(grid.model, null)
        compare(list.model, null)
        // The directory has no library, so no query has run.
        compare(w.artistIndex.lib, null)
        compare(w.artistIndex.count, 0)
        w.libraryTab = "artists"
        tryVerify(() => grid.visible)
        verify(grid.everShown)
        verify(grid.model === w.artistIndex)
        verify(w.artistIndex.lib !== null)
        // The real directory fills the grid with faces.
        tryVerify(() => w.artistIndex.count > 0, 10000)
        tryVerify(() => cellsOf(grid, "faceCell").length > 0)
        const cell = cellsOf(grid, "faceCell")[0]
        compare(findChild(cell, "faceName").text, cell.name)
        // The list, never shown, still has no model.
        compare(list.model, null)
    }

    // ---- Columns from the width ------------------------------------------------------------
    function test_columns_data() {
        return [
            { tag: "minimum window", width: 672, cols: 2, cell: 296 },
            { tag: "just under four", width: 959, cols: 3, cell: 293 },
            { tag: "four", width: 960, cols: 4, cell: 220 },
            { tag: "four of 228", width: 992, cols: 4, cell: 228 },
            { tag: "seven", width: 1712, cols: 7, cell: 233 }
        ]
    }

    function test_columns(data) {
        const w = makeWindow()
        w.wallView.artistIndexModel = manyArtists(20)
        w.libraryTab = "artists"
        const grid = findChild(w.wallView, "artistsGrid")
        tryVerify(() => grid.visible)
        grid.anchors.right = undefined
        grid.width = data.width
        compare(grid.cols, data.cols)
        compare(grid.cellWidth, data.cell)
        compare(grid.cellHeight, 236)
        // The second row starts after `cols` faces, once the grid has laid out its new width.
        let cells = []
        tryVerify(() => {
            cells = cellsOf(grid, "faceCell").sort((a, b) => a.index - b.index)
            return cells.length > data.cols && cells[data.cols].y === cells[0].y + 236
                && cells[data.cols - 1].y === cells[0].y
        })
        // The disc stands centred at the top of its cell, the name 12 px under it.
        const disc = findChild(cells[0], "faceDisc")
        compare(disc.side, 162)
        compare(disc.x, Math.round((data.cell - 162) / 2))
        compare(findChild(cells[0], "faceName").y, 174)
        compare(findChild(cells[0], "faceName").width, data.cell - 16)
    }

    // ---- A tap: five steps in order, from the grid and from the list --------------------------
    function test_tapOrder_data() {
        return [
            { tag: "grid, artists", asList: false, tab: "artists", from: "artists" },
            { tag: "grid, composers", asList: false, tab: "composers", from: "composers" },
            { tag: "list, artists", asList: true, tab: "artists", from: "artists" },
            { tag: "list, composers", asList: true, tab: "composers", from: "composers" }
        ]
    }

    function test_tapOrder(data) {
        const w = makeWindow()
        w.wallView.artistIndexModel = standIn([{ name: "Birch Ensemble", albCount: 3, composerWord: true }])
        w.artistsAsList = data.asList
        w.libraryTab = data.tab
        w.shelfFilter = "Jazz"
        w.artistsFrom = data.from === "artists" ? "composers" : "artists"
        const view = findChild(w.wallView, data.asList ? "artistsList" : "artistsGrid")
        tryVerify(() => view.visible && cellsOf(view, data.asList ? "artistRow" : "faceCell").length === 1)
        const field = w.wallView.searchField
        field.forceActiveFocus()
        verify(field.activeFocus)
        const steps = []
        const note = what => () => steps.push(what)
        const listeners = [[field.activeFocusChanged, note("focus")], [w.shelfFilterChanged, note("shelf")],
                           [w.artistFilterChanged, note("artist")], [w.artistsFromChanged, note("from")],
                           [w.libraryTabChanged, note("tab")]]
        for (const l of listeners)
            l[0].connect(l[1])
        mouseClick(cellsOf(view, data.asList ? "artistRow" : "faceCell")[0], 100, 30)
        for (const l of listeners)
            l[0].disconnect(l[1])
        compare(steps.slice(0, 5), ["focus", "shelf", "artist", "from", "tab"])
        compare(w.artistFilter, "Birch Ensemble")
        compare(w.shelfFilter, "")
        compare(w.artistsFrom, data.from)
        compare(w.libraryTab, "albums")
        verify(!field.activeFocus)
        verify(!view.visible)
        // The wall's back step returns to the tab the face was tapped on.
        w.wallView.leaveScope()
        compare(w.libraryTab, data.tab)
        tryVerify(() => view.visible)
    }

    // ---- The composer word -------------------------------------------------------------------
    function test_composerWord_data() {
        return [
            { tag: "grid on all", asList: false, tab: "artists", shown: true },
            { tag: "grid on composers", asList: false, tab: "composers", shown: false },
            { tag: "list on all", asList: true, tab: "artists", shown: true },
            { tag: "list on composers", asList: true, tab: "composers", shown: false }
        ]
    }

    function test_composerWord(data) {
        const w = makeWindow()
        w.wallView.artistIndexModel = standIn([{ name: "Fenwick Choir", albCount: 2, composerWord: true },
                                                { name: "Elm Street Band", albCount: 5, composerWord: false }])
        w.artistsAsList = data.asList
        w.libraryTab = data.tab
        const view = findChild(w.wallView, data.asList ? "artistsList" : "artistsGrid")
        const kind = data.asList ? "artistRow" : "faceCell"
        tryVerify(() => view.visible && cellsOf(view, kind).length === 2)
        const cells = cellsOf(view, kind).sort((a, b) => a.index - b.index)
        const word = data.asList ? "rowComposer" : "faceComposer"
        compare(findChild(cells[0], word).visible, data.shown)
        verify(!findChild(cells[1], word).visible)
        compare(findChild(cells[0], word).text, "composer")
        if (data.asList) {
            // After the name and its two blanks, on the name's baseline.
            const name = findChild(cells[0], "rowName")
            compare(name.text, data.shown ? "Fenwick Choir  " : "Fenwick Choir")
            if (data.shown) {
                const c = findChild(cells[0], word)
                fuzzyCompare(c.x, name.x + name.contentWidth + 4, 0.5)
                fuzzyCompare(c.y + c.baselineOffset, name.y + name.baselineOffset, 0.5)
            }
        } else if (data.shown) {
            compare(findChild(cells[0], word).y, 162 + 35)
        }
    }

    // ---- The list's count and its long names ----------------------------------------------------
    function test_listRow_data() {
        return [
            { tag: "no separators", name: "Alder Quartet", n: 1234, composer: false, count: "1234" },
            { tag: "one", name: "Alder Quartet", n: 1, composer: false, count: "1" },
            { tag: "no count for 0", name: "Alder Quartet", n: 0, composer: true, count: "" },
            { tag: "long name with the word", name: "The Extraordinarily Long-Named Philharmonic Society ".repeat(6),
              n: 12, composer: true, count: "12" },
            { tag: "long name alone", name: "The Extraordinarily Long-Named Philharmonic Society ".repeat(6),
              n: 12, composer: false, count: "12" },
            { tag: "tagged name", name: "<b>x</b><img src=\"file:///nowhere.png\">", n: 2, composer: true,
              count: "2" }
        ]
    }

    function test_listRow(data) {
        const w = makeWindow()
        w.wallView.artistIndexModel = standIn([{ name: data.name, albCount: data.n, composerWord: data.composer }])
        w.artistsAsList = true
        w.libraryTab = "artists"
        const list = findChild(w.wallView, "artistsList")
        tryVerify(() => list.visible && cellsOf(list, "artistRow").length === 1)
        const row = cellsOf(list, "artistRow")[0]
        compare(row.height, 64)
        compare(row.width, list.width - 80)
        const count = findChild(row, "alCount")
        compare(count.text, data.count)
        compare(count.x + count.width, row.width - 14)
        const name = findChild(row, "rowName")
        compare(name.textFormat, Text.PlainText)
        verify(name.text.startsWith(data.name))
        const face = findChild(row, "rowFace")
        compare(face.side, 44)
        compare(face.x, 10)
        verify(!face.fan)
        // The name, the word and the count never overlap.
        const nameEnd = name.x + Math.min(name.contentWidth, name.width)
        if (data.count !== "")
            verify(name.x + name.width <= count.x - 16 + 0.5, "the name ends 16 px before the count")
        if (data.composer) {
            const word = findChild(row, "rowComposer")
            verify(word.x >= nameEnd + 4 - 0.5)
            verify(word.x + word.width <= count.x - 16 + 0.5, "the word " + (word.x + word.width) + " meets the count "
                   + count.x)
        }
        if (data.tag.startsWith("long"))
            verify(name.truncated)
        // The grid's cell shows the same name as plain text.
        w.artistsAsList = false
        const grid = findChild(w.wallView, "artistsGrid")
        tryVerify(() => grid.visible && cellsOf(grid, "faceCell").length === 1)
        const gridName = findChild(cellsOf(grid, "faceCell")[0], "faceName")
        compare(gridName.textFormat, Text.PlainText)
        compare(gridName.text, data.name)
    }

    // ---- The layout choice is kept --------------------------------------------------------------
    function test_layoutKept() {
        const w = makeWindow()
        w.libraryTab = "artists"
        const grid = findChild(w.wallView, "artistsGrid")
        tryVerify(() => grid.visible)
        w.artistsAsList = true
        compare(String(library.uiVar("artistsAsList")), "1")
        verify(!grid.visible)
        verify(findChild(w.wallView, "artistsList").visible)
        const again = makeWindow()
        verify(again.artistsAsList)
        again.libraryTab = "artists"
        tryVerify(() => findChild(again.wallView, "artistsList").visible)
        verify(!findChild(again.wallView, "artistsGrid").visible)
        again.artistsAsList = false
        compare(String(library.uiVar("artistsAsList")), "0")
    }

    // ---- Hidden views keep their place ----------------------------------------------------------
    function test_scrollKept_data() {
        return [
            { tag: "grid through the list", asList: false, away: w => { w.artistsAsList = true }, back: w => {
                w.artistsAsList = false } },
            { tag: "list through the grid", asList: true, away: w => { w.artistsAsList = false }, back: w => {
                w.artistsAsList = true } },
            { tag: "grid through the record page", asList: false, away: w => { w.screen = "nowplaying" },
              back: w => { w.screen = "wall" } },
            { tag: "list through Genres", asList: true, away: w => { w.libraryTab = "genres" }, back: w => {
                w.libraryTab = "artists" } }
        ]
    }

    function test_scrollKept(data) {
        const w = makeWindow()
        w.wallView.artistIndexModel = manyArtists(300)
        w.artistsAsList = data.asList
        w.libraryTab = "artists"
        const view = findChild(w.wallView, data.asList ? "artistsList" : "artistsGrid")
        tryVerify(() => view.visible && view.contentHeight > view.height * 3)
        view.contentY = view.originY + 1500
        const at = view.contentY
        data.away(w)
        verify(!view.visible)
        data.back(w)
        tryVerify(() => view.visible)
        compare(view.contentY, at)
    }

    // ---- Photos: the timers run while visible, the counters count while hidden -------------------
    function test_faceTicks() {
        const w = makeWindow()
        w.wallView.artistIndexModel = manyArtists(4)
        const grid = findChild(w.wallView, "artistsGrid")
        const list = findChild(w.wallView, "artistsList")
        const gridTimer = findChild(grid, "facesTimer")
        const listTimer = findChild(list, "listFacesTimer")
        compare(gridTimer.interval, 2500)
        compare(listTimer.interval, 2500)
        verify(!gridTimer.running)
        verify(!listTimer.running)
        // Counted before either was ever shown; another folder's photos count nothing.
        library.facesReady(":artists")
        compare(grid.faceTick, 1)
        compare(list.faceTick, 1)
        compare(w.wallView.faceTick, 1)
        library.facesReady("/music/Alder Quartet/Firsts")
        compare(grid.faceTick, 1)
        compare(list.faceTick, 1)
        w.libraryTab = "artists"
        tryVerify(() => gridTimer.running)
        verify(!listTimer.running)
        // A face bound to the counter follows it.
        tryVerify(() => cellsOf(grid, "faceCell").length === 4)
        compare(findChild(cellsOf(grid, "faceCell")[0], "faceDisc").tick, 1)
        library.facesReady(":artists")
        compare(findChild(cellsOf(grid, "faceCell")[0], "faceDisc").tick, 2)
        w.artistsAsList = true
        verify(!gridTimer.running)
        verify(listTimer.running)
        w.screen = "settings"
        verify(!listTimer.running)
        verify(!gridTimer.running)
        library.facesReady(":artists")
        compare(grid.faceTick, 3)
        compare(list.faceTick, 3)
        w.screen = "wall"
        w.artistsAsList = false
    }
}
