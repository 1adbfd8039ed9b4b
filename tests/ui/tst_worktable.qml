import QtQuick
import QtTest
import QuenletUi

// The work page's table of parts over a generated library (tst_worktable.library): the answers
// reach the page on the real library's signal, and each row is one of the library's albums.
TestCase {
    id: testCase
    name: "WorkTable"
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
        property string screen: "wall"
        property bool lightboxOpen: false
        function openAlbum(a) {}
        function wheelPx(ev, horiz) {
            if (ev.pixelDelta.y !== 0)
                return ev.pixelDelta.y
            if (horiz === true && ev.pixelDelta.x !== 0)
                return ev.pixelDelta.x
            if (ev.angleDelta.y !== 0)
                return ev.angleDelta.y
            return horiz === true ? ev.angleDelta.x : 0
        }
    }

    // The page's session while nothing is compared.
    QtObject {
        id: idleSession
        signal changed()
        property int gen: 0
        property string phase: "idle"
        property bool ready: false
        property string song: ""
        property int selected: 0
        property int level: 0
        property var picks: []
    }

    Component {
        id: pageMaker
        WorkPage { window: fakeWindow; session: idleSession; player: null; width: testCase.width; height: testCase.height }
    }

    // Albums 0 to 5: years and performers the names need; the others follow in year order.
    readonly property var years: [1963, 0, 1958, 1970, 1980, 1990]
    readonly property int albumCount: 40
    // Every album but the one without a year, in the table's year order.
    readonly property var byYear: {
        const out = [2, 0, 3, 4, 5]
        for (let i = 6; i < albumCount; ++i)
            out.push(i)
        return out
    }

    function initTestCase() {
        for (let i = 0; i < albumCount; ++i) {
            compare(shellTest.libraryExec("UPDATE albums SET year=?, title=?, artist=? WHERE dir=?",
                                          [i < years.length ? years[i] : 2000 + i, "Album " + i,
                                           "Johannes Brahms; Player " + i, key(i)]), "")
        }
    }

    function key(i) { return shellTest.albumKey(i) }

    property int lastCanon: 70000

    function makePage(w) {
        const page = createTemporaryObject(pageMaker, testCase, {
            work: { title: "Symphony No. 4", canons: [++lastCanon], composer: "Johannes Brahms" } })
        verify(page !== null)
        if (w !== undefined)
            page.width = w
        return page
    }

    // Complete rows of albums `albums` with the seconds `ps[i]` per part.
    function answer(page, albums, ps, parts) {
        tryVerify(() => !page.loading)
        const rows = albums.map((a, i) => ({ dir: key(a), complete: true, secs: ps[i].reduce((x, y) => x + y, 0),
                                             ps: ps[i], pi: ps[i].map((s, k) => k) }))
        library.worksPerformancesReady(page.work.canons, { rows: rows, parts: parts })
        const list = findChild(page, "workList")
        tryVerify(() => page.shown.length === page.listed.length)
        list.forceLayout()
        // The header's lines and the rows are placed when the frame is made: the pointer comes after.
        waitForRendering(page)
        return findChild(page, "perfTable")
    }

    function partsOf(n, title) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ key: "p" + i, title: title === undefined ? "Movement " + (i + 1) : title, of: "" })
        return out
    }

    // The table's row `r` (in the table's order) while it is made: its cells by column, its name.
    // Only the rows and columns near the view are made, each in a slot of its own.
    function rowItem(table, r) {
        return findChildren(table, "tableRow").find(it => it.row === r) || null
    }
    function cellsOf(table, r) {
        const row = rowItem(table, r)
        return row === null ? [] : findChildren(row, "tableCell").sort((a, b) => a.col - b.col)
    }
    function cellAt(table, r, c) {
        return cellsOf(table, r).find(it => it.col === c) || null
    }
    function nameItem(table, r) {
        return findChildren(table, "tableName").find(it => it.row === r) || null
    }
    function namesOf(table) {
        return findChildren(table, "tableName").sort((a, b) => a.row - b.row)
                                              .map(it => findChild(it, "tableNameText").text)
    }
    function labelsOf(table) {
        return findChildren(table, "tableHeadLabel").sort((a, b) => a.col - b.col)
    }
    function labelAt(table, c) {
        return labelsOf(table).find(it => it.col === c) || null
    }
    // Scrolls the page until the table's row `r` stands in its view, a little below the top.
    function showRow(page, table, r) {
        const list = findChild(page, "workList")
        const block = findChild(page, "workBlock")
        list.positionViewAtEnd()
        tryVerify(() => block.visible)
        tryVerify(() => {
            const item = rowItem(table, r)
            if (item !== null && block.visible) {
                const y = item.mapToItem(list, 0, 0).y
                if (y >= 0 && y + item.height <= list.height)
                    return true
            }
            list.contentY = block.y + table.y + table.box.y + table.headH + r * table.rowH - 60
            return false
        }, 5000, "row " + r + " in view")
        waitForRendering(page)
        return rowItem(table, r)
    }
    function findChildren(item, name) {
        const out = []
        const walk = it => {
            const kids = it.children
            for (let i = 0; i < kids.length; ++i) {
                const c = kids[i]
                if (c.objectName === name)
                    out.push(c)
                walk(c)
            }
        }
        walk(item)
        return out
    }
    function markOf(cell) {
        const m = findChild(cell, "cellMark")
        return !m.visible ? "" : cell.fast ? "gold" : "red"
    }

    // ---- The marks --------------------------------------------------------------------------------
    function test_extremes_data() {
        return [
            { tag: "two equal fastest, one slowest", secs: [250, 250, 270], texts: ["4:10", "4:10", "4:30"],
              marks: ["gold", "gold", "red"] },
            { tag: "all equal", secs: [250, 250, 250], texts: ["4:10", "4:10", "4:10"], marks: ["", "", ""] },
            { tag: "one time", secs: [250, 0, 0], texts: ["4:10", "\u00b7", "\u00b7"], marks: ["", "", ""] },
            { tag: "a zero among differing", secs: [0, 250, 270], texts: ["\u00b7", "4:10", "4:30"],
              marks: ["", "gold", "red"] },
            { tag: "an hour and under", secs: [3725, 3599, 100], texts: ["1:02:05", "59:59", "1:40"],
              marks: ["red", "", "gold"] }
        ]
    }

    function test_extremes(data) {
        const page = makePage()
        // Albums 2, 0, 3 by year: the rows stand in that order.
        const table = answer(page, [2, 0, 3], data.secs.map(s => [s, 100]), partsOf(2))
        verify(table.visible)
        for (let r = 0; r < 3; ++r) {
            const cell = cellsOf(table, r)[0]
            compare(cell.text, data.texts[r], "row " + r)
            compare(markOf(cell), data.marks[r], "row " + r)
            const want = data.marks[r] === "gold" ? fakeWindow.gold : data.marks[r] === "red" ? page.slow
                       : data.secs[r] > 0 ? fakeWindow.parchment : Pal.grey04
            compare(cell.color, want, "row " + r)
        }
        // The second part has the same time everywhere: nothing marked.
        compare(page.extremes[1], null)
        for (let r = 0; r < 3; ++r)
            compare(markOf(cellsOf(table, r)[1]), "")
    }

    // ---- When the table shows ---------------------------------------------------------------------
    function test_noTable_data() {
        return [
            { tag: "one part", albums: [0, 2, 3], parts: 1, shows: false },
            { tag: "one complete performance", albums: [0], parts: 3, shows: false },
            { tag: "two parts, two performances", albums: [0, 2], parts: 2, shows: true }
        ]
    }

    function test_noTable(data) {
        const page = makePage()
        const table = answer(page, data.albums, data.albums.map(a => partsOf(data.parts).map((p, k) => 100 + a + k)),
                             partsOf(data.parts))
        compare(table.visible, data.shows)
        compare(findChild(table, "tableBox").height, data.shows ? 44 + 34 * data.albums.length + 16 : 0)
        compare(findChild(table, "tableSpacer").visible, data.shows)
        compare(findChild(table, "tableLegend").visible, data.shows)
        if (!data.shows) {
            // Nothing of it takes room: the block under the last row holds only the comparison.
            const block = findChild(page, "workBlock")
            compare(block.visible ? block.height : 0, block.visible ? findChild(page, "workCompare").height : 0)
        }
    }

    // ---- Order -------------------------------------------------------------------------------------
    function test_orderMovesNamesAndCellsTogether() {
        const page = makePage()
        // Years 1963, 1958, 1970 with lengths 600, 500, 700: by year 2, 0, 3; fastest 0, 2, 3.
        const table = answer(page, [0, 2, 3], [[300, 300], [200, 300], [400, 300]], partsOf(2))
        const names = () => namesOf(table)
        const firstCells = () => [0, 1, 2].map(r => cellsOf(table, r)[0].text + " " + markOf(cellsOf(table, r)[0]))
        compare(names(), ["Player 2  1958", "Player 0  1963", "Player 3  1970"])
        compare(firstCells(), ["3:20 gold", "5:00 ", "6:40 red"])
        page.order = "slowest"
        tryCompare(table.rows, "length", 3)
        compare(names(), ["Player 3  1970", "Player 0  1963", "Player 2  1958"])
        compare(firstCells(), ["6:40 red", "5:00 ", "3:20 gold"])
    }

    // ---- Names -------------------------------------------------------------------------------------
    function test_nameWithoutYear() {
        const page = makePage()
        // Album 1 has no year.
        const table = answer(page, [1, 2], [[100, 100], [110, 120]], partsOf(2))
        compare(namesOf(table), ["Player 2  1958", "Player 1"])
    }

    // ---- Many parts --------------------------------------------------------------------------------
    // Every made label stands over the made cells of its own column, and every column in sight
    // has its label and its cells. The first row's part k lasts 62 + k seconds.
    function checkColumns(page, table, flick) {
        const cells = cellsOf(table, 0)
        for (const label of labelsOf(table)) {
            const cell = cells.find(it => it.col === label.col)
            verify(cell !== undefined, "column " + label.col + " has its cells")
            compare(label.mapToItem(table, 0, 0).x, cell.mapToItem(table, 0, 0).x, "column " + label.col)
            compare(cell.text, page.timeOf(62 + label.col), "column " + label.col)
        }
        const firstSeen = Math.floor(flick.contentX / table.cellW)
        const lastSeen = Math.min(table.parts.length - 1, Math.floor((flick.contentX + flick.width - 1) / table.cellW))
        for (let c = firstSeen; c <= lastSeen; ++c)
            verify(labelAt(table, c) !== null && cellAt(table, 0, c) !== null, "column " + c + " in sight is made")
    }

    function test_manyPartsScrollSideways() {
        const page = makePage(900)
        const ps = [0, 2].map(a => partsOf(32).map((p, k) => 60 + k + a))
        const table = answer(page, [0, 2], ps, partsOf(32))
        const flick = findChild(table, "tableParts")
        const names = findChild(table, "tableNames")
        verify(flick.contentWidth > flick.width)
        // Only the columns near the view are made.
        verify(labelsOf(table).length < 32, labelsOf(table).length + " labels made")
        verify(cellsOf(table, 0).length < 32)
        checkColumns(page, table, flick)
        const namesX = names.mapToItem(page, 0, 0).x
        const wheel = findChild(table, "tableWheel")
        // Away from the listener with Shift: towards the first part, never past it.
        flick.contentX = 200
        mouseWheel(wheel, 50, 60, 0, 120, Qt.NoButton, Qt.ShiftModifier)
        compare(flick.contentX, 80)
        mouseWheel(wheel, 50, 60, 0, 120, Qt.NoButton, Qt.ShiftModifier)
        compare(flick.contentX, 0)
        // Towards the listener: on to the last, held at its end, the columns made on the way.
        for (let i = 0; i < 40; ++i) {
            mouseWheel(wheel, 50, 60, 0, -120, Qt.NoButton, Qt.ShiftModifier)
            if (i === 5)
                checkColumns(page, table, flick)
        }
        compare(flick.contentX, flick.contentWidth - flick.width)
        checkColumns(page, table, flick)
        verify(labelAt(table, 31) !== null)
        verify(labelAt(table, 0) === null, "the first columns' slots went to the last ones")
        compare(names.mapToItem(page, 0, 0).x, namesX)
        // Without Shift the wheel is the page's: the parts stay.
        const before = flick.contentX
        mouseWheel(wheel, 50, 60, 0, 120, Qt.NoButton, Qt.NoModifier)
        compare(flick.contentX, before)
    }

    // A heading and marks on a column brought into view: the chosen part and the marks stay with
    // their column when its slot goes to another.
    function test_columnBroughtIntoView() {
        const page = makePage(900)
        // Part 32 is fastest in the first row and slowest in the second; the others tie.
        const ps = [[...new Array(31).fill(100), 90], [...new Array(31).fill(100), 110]]
        const table = answer(page, [2, 0], ps, partsOf(32))
        const flick = findChild(table, "tableParts")
        verify(labelAt(table, 31) === null)
        mouseClick(findChild(nameItem(table, 0), "pickDot"))
        verify(page.sameRow(page.pickA, page.tableRows[0]))
        const wheel = findChild(table, "tableWheel")
        for (let i = 0; i < 40; ++i)
            mouseWheel(wheel, 50, 60, 0, -120, Qt.NoButton, Qt.ShiftModifier)
        const label = labelAt(table, 31)
        verify(label !== null)
        mouseClick(label)
        compare(page.partCol, 31)
        compare(label.color, fakeWindow.gold)
        verify(label.font.underline)
        compare([markOf(cellAt(table, 0, 31)), markOf(cellAt(table, 1, 31))], ["gold", "red"])
        compare(markOf(cellAt(table, 0, 30)), "")
        // Back at the first part: the slots now show the first columns, none of them chosen or marked.
        flick.contentX = 0
        waitForRendering(page)
        verify(labelAt(table, 31) === null)
        for (const l of labelsOf(table)) {
            verify(!l.font.underline, "column " + l.col)
            compare(l.text, "Movement " + (l.col + 1))
        }
        for (const r of [0, 1])
            compare(cellsOf(table, r).map(c => markOf(c)).filter(m => m !== ""), [])
    }

    // ---- Many rows ---------------------------------------------------------------------------------
    // A table taller than the page: only the rows near the page's view are made, yet the marks are
    // those of every row, a pick made on a row scrolled to stays with its performance, and so do
    // the marks and the pick when the order changes.
    function test_rowsBroughtIntoView() {
        const page = makePage()
        page.height = 400
        const n = byYear.length
        // Part 1: row 34 fastest, row 2 slowest, the rest tie; part 2: 100 + the row.
        const ps = byYear.map((a, r) => [r === 34 ? 150 : r === 2 ? 260 : 200, 100 + r])
        const table = answer(page, byYear, ps, partsOf(2))
        showRow(page, table, 0)
        compare(table.box.height, 44 + 34 * n + 16, "the page scrolls over every row")
        const made = findChildren(table, "tableRow").length
        verify(made < n, made + " rows made")
        compare(findChildren(table, "tableName").length, made)
        verify(rowItem(table, 34) === null)
        compare(page.extremes[0], { lo: 150, hi: 260 })
        compare([markOf(cellAt(table, 2, 0)), markOf(cellAt(table, 1, 0)), markOf(cellAt(table, 0, 1))],
                ["red", "", "gold"])

        verify(showRow(page, table, 34) !== null)
        compare(findChildren(table, "tableRow").length, made)
        verify(rowItem(table, 0) === null)
        compare(cellAt(table, 34, 0).text, "2:30")
        compare(markOf(cellAt(table, 34, 0)), "gold")
        compare(markOf(cellAt(table, 38, 1)), "red")
        compare(markOf(cellAt(table, 33, 0)), "")
        compare(findChild(nameItem(table, 34), "tableNameText").text, "Player 35  2035")
        const dot = findChild(nameItem(table, 34), "pickDot")
        mouseClick(dot)
        compare(page.letterOf(page.tableRows[34]), "A")
        compare(dot.color, Pal.gold23)

        // Back at the top the slots hold other rows: none of them shows the pick.
        showRow(page, table, 0)
        for (const it of findChildren(table, "tableName"))
            compare(it.letter, "", "row " + it.row)
        verify(showRow(page, table, 34) !== null)
        compare(nameItem(table, 34).letter, "A")

        // Fastest first: the picked one (284 s in all) leads, the slowest part's row goes last.
        page.order = "fastest"
        tryVerify(() => page.shown === page.listed)
        compare(page.tableRows[0].dir, key(byYear[34]))
        compare(page.tableRows[n - 1].dir, key(byYear[2]))
        showRow(page, table, 0)
        compare(nameItem(table, 0).letter, "A")
        compare(findChild(nameItem(table, 0), "tableNameText").text, "Player 35  2035")
        compare(markOf(cellAt(table, 0, 0)), "gold")
        showRow(page, table, n - 1)
        compare(markOf(cellAt(table, n - 1, 0)), "red")
        compare(cellAt(table, n - 1, 0).text, "4:20")
    }

    function test_allPartsFitNothingMoves() {
        const page = makePage()
        const table = answer(page, [0, 2], [[100, 100, 100], [110, 120, 90]], partsOf(3))
        const flick = findChild(table, "tableParts")
        verify(flick.contentWidth <= flick.width)
        mouseWheel(findChild(table, "tableWheel"), 50, 60, 0, -120, Qt.NoButton, Qt.ShiftModifier)
        compare(flick.contentX, 0)
    }

    // ---- Head labels -------------------------------------------------------------------------------
    function test_markupTitleAndItsTooltip() {
        const page = makePage()
        const parts = [{ key: "a", title: "Largo", of: "" },
                       { key: "b", title: "<b>Andante</b> con moto, <img src=\"x.png\"> quasi allegretto ma non troppo", of: "" },
                       { key: "c", title: "", of: "" }]
        const table = answer(page, [0, 2], [[100, 100, 100], [110, 120, 90]], parts)
        const labels = labelsOf(table)
        compare(labels[1].textFormat, Text.PlainText)
        compare(labels[2].text, "Part 3")
        const tip = findChild(table, "tableHeadTip")
        // A label that fits is not cut, so it has no tooltip.
        verify(!labels[0].truncated)
        verify(!tip.visible)
        // A cut one: at once, its whole title as its characters.
        verify(labels[1].truncated)
        verify(labels[1].text.startsWith("<b>Andante</b>"))
        mouseMove(labels[1], 10, 30)
        tryVerify(() => tip.visible, 1000)
        compare(tip.contentItem.text, parts[1].title)
        compare(tip.contentItem.textFormat, Text.PlainText)
    }

    function test_chosenLabelOnlyWithA() {
        const page = makePage()
        const table = answer(page, [0, 2, 3], [[100, 100], [110, 120], [90, 80]], partsOf(2))
        const labels = labelsOf(table)
        mouseClick(labels[1])
        compare(page.partCol, 1)
        verify(labels[1].color !== fakeWindow.gold, "nothing picked: the plain look")
        verify(!labels[1].font.underline)
        // A picked with the table's first circle.
        const dots = [0, 1, 2].map(r => findChild(nameItem(table, r), "pickDot"))
        mouseClick(dots[0])
        compare(page.letterOf(page.tableRows[0]), "A")
        compare(dots[0].color, Pal.gold23)
        compare(labels[1].color, fakeWindow.gold)
        verify(labels[1].font.underline)
        mouseMove(labels[1], 10, 10)
        compare(labels[1].color, fakeWindow.gold, "hovered, the chosen label stays gold")
        mouseClick(labels[0])
        compare(page.partCol, 0)
        verify(labels[0].font.underline)
        verify(!labels[1].font.underline)
        // B from the table, then A taken back: B becomes A, the label stays chosen.
        mouseClick(dots[2])
        compare(page.letterOf(page.tableRows[2]), "B")
        compare(dots[2].color, Pal.blue02)
        mouseClick(dots[0])
        compare(page.letterOf(page.tableRows[2]), "A")
        verify(labels[0].font.underline)
        mouseClick(dots[2])
        compare(page.pickA, null)
        verify(!labels[0].font.underline)
        verify(labels[0].color !== fakeWindow.gold)
    }

    // A name, a cell or the corner opens nothing and picks nothing.
    function test_cellsAndNamesAreInert() {
        const page = makePage()
        const table = answer(page, [0, 2], [[100, 100], [110, 120]], partsOf(2))
        mouseClick(cellsOf(table, 0)[1])
        mouseClick(findChildren(table, "tableNameText")[0])
        compare(page.pickA, null)
        compare(page.partCol, 0)
    }
}
