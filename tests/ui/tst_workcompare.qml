import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import QuenletUi

// Comparing two performances on the work page over a generated library (tst_workcompare.library):
// the picks and their rules, the start button, the circles beside the rows, the start handed to
// the session, the box in each phase, the keys, and what leaving the page stops. The session is a
// test object with the session's members that, like the real one, tells of its changes once per
// turn; the real session of the runner shows the start and the leaving with real preparation.
TestCase {
    id: testCase
    name: "WorkCompare"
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
        function wheelPx(ev, horiz) { return ev.angleDelta.y }
    }

    QtObject {
        id: fakeSession
        signal changed()
        property int gen: 0
        property string phase: "idle"
        property bool ready: false
        property string ownerKind: ""
        property string song: ""
        property var picks: []
        property int level: 0
        property int selected: 0
        property string error: ""
        property var refusals: []
        property var log: []
        function note(s) { log = log.concat([s]) }
        function set(values) {
            for (const k in values)
                this[k] = values[k]
            Qt.callLater(tell)
        }
        function tell() { changed() }
        function start(p, dir, t, at, live, s, kind, id, name, force) {
            note("start(" + JSON.stringify(p) + "," + dir + "," + t + "," + at + "," + live + "," + s + "," + kind
                 + "," + id + "," + name + "," + force + ")")
            set({ gen: gen + 1, phase: "preparing", ready: false, picks: p, song: s, ownerKind: kind, level: 0,
                  selected: 0, error: "" })
            return ""
        }
        function press(i) { note("press(" + i + ")"); set({ selected: i }); return true }
        function setLevel(l) { note("level(" + l + ")"); set({ level: l }); return true }
        function refused(l) { return refusals.indexOf(l) >= 0 }
        function playAgain() { note("playAgain"); set({ phase: "ready" }); return true }
        function stop() {
            note("stop")
            set({ gen: gen + 1, phase: "idle", ready: false, picks: [], song: "", ownerKind: "" })
            return true
        }
        function stopIfDesktop() {
            note("stopIfDesktop")
            if (phase !== "idle" && ownerKind === "desktop")
                stop()
        }
    }

    QtObject {
        id: fakeEngine
        property real position: 0
        property real duration: 0
    }

    Component {
        id: pageMaker
        WorkPage { window: fakeWindow; session: fakeSession; player: fakeEngine; width: testCase.width; height: testCase.height }
    }
    Component {
        id: fieldMaker
        TextField { width: 200 }
    }

    readonly property var years: [1963, 1971, 1958, 1980, 1990, 0]

    function initTestCase() {
        for (let i = 0; i < years.length; ++i) {
            compare(shellTest.libraryExec("UPDATE albums SET year=?, title=?, artist=? WHERE dir=?",
                                          [years[i], "Album " + i, "Franz Schubert; Player " + i, key(i)]), "")
        }
    }

    function init() {
        fakeSession.set({ gen: 0, phase: "idle", ready: false, picks: [], song: "", ownerKind: "", level: 0,
                          selected: 0, error: "", refusals: [] })
        fakeSession.log = []
        fakeEngine.position = 0
        fakeEngine.duration = 0
        fakeWindow.screen = "wall"
        fakeWindow.lightboxOpen = false
        wait(0)
    }

    function key(i) { return shellTest.albumKey(i) }

    property int lastCanon: 80000

    function makePage(session) {
        const page = createTemporaryObject(pageMaker, testCase, {
            work: { title: "Quintet", canons: [++lastCanon], composer: "Franz Schubert" },
            session: session === undefined ? fakeSession : session })
        verify(page !== null)
        return page
    }

    // Rows of albums: [album, complete, pi, ps]; parts: titles.
    function answer(page, rows, titles) {
        tryVerify(() => !page.loading)
        library.worksPerformancesReady(page.work.canons, {
            rows: rows.map(r => ({ dir: key(r[0]), complete: r[1], secs: (r[3] || []).reduce((x, y) => x + y, 0),
                                   pi: r[2], ps: r[3] || [] })),
            parts: titles.map((t, k) => ({ key: "p" + k, title: t, of: "" })) })
        tryVerify(() => page.shown.length === page.listed.length && page.rows.length > 0)
        findChild(page, "workList").forceLayout()
        // The header's lines and the rows are placed when the frame is made: the pointer comes after.
        waitForRendering(page)
    }
    function rowOf(page, album) { return page.rows.find(r => r.dir === key(album)) }
    function pick(page, albums) {
        for (const a of albums)
            page.togglePick(rowOf(page, a))
    }
    function block(page) { return findChild(page, "workCompare") }

    // A row of each album: three with every part, one with only the third, one with only the first.
    readonly property var five: [[0, true, [0, 1, 2], [100, 200, 300]], [1, true, [0, 1, 2], [110, 210, 310]],
                                 [2, false, [-1, -1, 4], [0, 0, 290]], [3, false, [5, null], [95]],
                                 [4, true, [0, 1, 2], [120, 220, 320]]]

    // ---- Picks ------------------------------------------------------------------------------------------
    function test_togglePick_data() {
        return [
            { tag: "the first is A", col: 0, taps: [0], a: 0, b: -1, partCol: 0 },
            { tag: "the second is B", col: 1, taps: [0, 1], a: 0, b: 1, partCol: 1 },
            { tag: "tapping A makes B the new A", col: 1, taps: [0, 1, 0], a: 1, b: -1, partCol: 1 },
            { tag: "tapping B clears it", col: 1, taps: [0, 1, 1], a: 0, b: -1, partCol: 1 },
            { tag: "a third replaces B and moves to a shared part", col: 1, taps: [0, 1, 2], a: 0, b: 2, partCol: 2 },
            { tag: "a third with the chosen part keeps it", col: 0, taps: [0, 1, 4], a: 0, b: 4, partCol: 0 },
            { tag: "a pair with nothing shared leaves the part", col: 1, taps: [2, 3], a: 2, b: 3, partCol: 1 }
        ]
    }

    function test_togglePick(data) {
        const page = makePage()
        answer(page, five, ["Allegro", "Adagio", "Scherzo"])
        page.partCol = data.col
        pick(page, data.taps)
        compare(page.pickA === null ? -1 : page.pickA.dir, data.a < 0 ? -1 : key(data.a))
        compare(page.pickB === null ? -1 : page.pickB.dir, data.b < 0 ? -1 : key(data.b))
        compare(page.partCol, data.partCol)
    }

    function test_partsHeld_data() {
        return [
            { tag: "a part at track 0 counts", rows: [[0, true, [0, -1]], [1, true, [0, 3]]], counts: [2, 1],
              comparable: true, shared: [0], sharesWithA: true },
            { tag: "no part held twice", rows: [[0, true, [0, -1]], [1, true, [-1, 0]]], counts: [1, 1],
              comparable: false, shared: [], sharesWithA: false },
            { tag: "null and missing entries are absent", rows: [[0, true, [null, 2]], [1, true, [1]]],
              counts: [1, 1], comparable: false, shared: [], sharesWithA: false },
            { tag: "partial rows count too", rows: [[0, true, [0, 1]], [2, false, [-1, 7]]], counts: [1, 2],
              comparable: true, shared: [1], sharesWithA: true }
        ]
    }

    function test_partsHeld(data) {
        const page = makePage()
        answer(page, data.rows, ["One", "Two"])
        compare(page.partCount, data.counts)
        compare(page.comparable, data.comparable)
        pick(page, [data.rows[0][0]])
        compare(page.sharesWithA(rowOf(page, data.rows[1][0])), data.sharesWithA)
        compare(page.aHasMate, data.sharesWithA)
        verify(page.sharesWithA(page.pickA), "A itself")
        pick(page, [data.rows[1][0]])
        compare(page.sharedParts(), data.shared)
        verify(page.sharesWithA(rowOf(page, data.rows[1][0])), "with B picked every row is offered")
    }

    // ---- The line, the chips and the button ------------------------------------------------------------------
    function test_instructions_data() {
        const rows = [[0, false, [0, 1, 2]], [1, false, [0, 1, -1]], [2, false, [-1, -1, 2]], [3, false, [5, -1, -1]],
                      [4, false, [-1, 1, -1]], [5, false, [-1, -1, -1]]]
        return [
            { tag: "nothing picked", rows: rows, taps: [],
              line: "Pick two performances with the circles to compare them, part by part.", chips: [], button: false },
            { tag: "A with a mate", rows: rows, taps: [0], line: "Pick one more.", chips: [], button: false },
            { tag: "A without a mate", rows: [[0, false, [0, -1]], [1, false, [0, -1]], [5, false, [-1, 4]]], taps: [5],
              line: "None of the others has a part of this one.", chips: [], button: false },
            { tag: "nothing in common", rows: rows, taps: [2, 3], line: "These two have no part in common.", chips: [],
              button: false },
            { tag: "one part in common", rows: rows, taps: [0, 2], line: "Choose the part:", chips: [], button: true },
            { tag: "two parts in common", rows: rows, taps: [0, 1], line: "Choose the part:", chips: ["Allegro", "Adagio"],
              button: true }
        ]
    }

    function test_instructions(data) {
        const page = makePage()
        answer(page, data.rows, ["Allegro", "Adagio", "Scherzo"])
        pick(page, data.taps)
        const b = block(page)
        verify(b.line.visible)
        compare(b.line.text, data.line)
        compare(b.chips.visible, data.chips.length > 0)
        const chips = []
        const kids = b.chips.children
        for (let i = 0; i < kids.length; ++i) {
            if (kids[i].objectName === "cmpChip")
                chips.push(kids[i].children[0].text)
        }
        compare(chips, data.chips)
        compare(b.button.visible, data.button)
    }

    function test_chipChoosesThePart() {
        const page = makePage()
        answer(page, five, ["Allegro", "", "Scherzo"])
        pick(page, [0, 1])
        waitForRendering(page)
        const b = block(page)
        const chips = Array.from(b.chips.children).filter(c => c.objectName === "cmpChip")
        compare(chips.map(c => c.children[0].text), ["Allegro", "Part 2", "Scherzo"])
        compare(chips[0].border.color, fakeWindow.gold)
        mouseClick(chips[1])
        compare(page.partCol, 1)
        compare(chips[1].color, Pal.ink40)
        compare(b.button.text, "Compare \u201cPart 2\u201d  \u203a")
    }

    function test_button_data() {
        return [
            { tag: "three times is allowed", a: 180, b: 60, can: true, text: "Compare \u201cScherzo\u201d  \u203a" },
            { tag: "over three times", a: 181, b: 60, can: false,
              text: "Too different in length to compare (3:01 and 1:00)" },
            { tag: "the other way round", a: 60, b: 181, can: false,
              text: "Too different in length to compare (1:00 and 3:01)" },
            { tag: "a time of 0 is never too apart", a: 0, b: 600, can: true, text: "Compare \u201cScherzo\u201d  \u203a" },
            { tag: "the part missing in B", a: 100, b: 100, missing: true, can: false,
              text: "This part is missing in one of them" },
            { tag: "an untitled third part", a: 100, b: 110, title: "", can: true, text: "Compare \u201cPart 3\u201d  \u203a" }
        ]
    }

    function test_button(data) {
        const page = makePage()
        answer(page, [[0, false, [0, 1, 2], [10, 10, data.a]],
                      [1, false, [0, 1, data.missing ? -1 : 2], [10, 10, data.b]]],
                 ["Allegro", "Adagio", data.title === undefined ? "Scherzo" : data.title])
        pick(page, [0, 1])
        page.partCol = 2
        const b = block(page)
        compare(page.canStart, data.can)
        compare(b.button.text, data.text)
        compare(b.button.border.color, data.can ? fakeWindow.gold : Pal.ink61)
        mouseClick(b.button)
        compare(fakeSession.log.length, data.can ? 1 : 0, "a tap starts only what can start")
    }

    // ---- The circles beside the rows ---------------------------------------------------------------------------
    function dotOf(page, album) {
        const list = findChild(page, "workList")
        for (let i = 0; i < list.count; ++i) {
            const slot = list.itemAtIndex(i)
            if (slot && slot.modelData.dir === key(album))
                return findChild(slot, "rowDot")
        }
        return null
    }

    function test_rowDots() {
        const page = makePage()
        // One complete row: no table, so it carries its own circle.
        answer(page, [[0, true, [0, 1]], [2, false, [-1, 3]], [3, false, [4, -1]], [5, false, [-1, -1]]], ["I", "II"])
        verify(!page.tableShows)
        const d0 = dotOf(page, 0)
        verify(d0.visible)
        compare(d0.opacity, 1)
        mouseClick(d0)
        compare(page.letterOf(page.pickA), "A")
        compare(d0.color, Pal.gold23)
        // Album 5 holds no part: dimmed, the arrow cursor, refused.
        const d5 = dotOf(page, 5)
        compare(d5.opacity, 0.25)
        const area5 = Array.from(d5.children).find(c => c.cursorShape !== undefined)
        compare(area5.cursorShape, Qt.ArrowCursor)
        mouseClick(d5)
        compare(page.pickB, null)
        mouseMove(d5, 5, 5)
        tryCompare(d5.ToolTip, "visible", true, 5000)
        compare(d5.ToolTip.text, "No part in common with A")
        // An offered one: the hand and "Pick for comparison".
        const d2 = dotOf(page, 2)
        compare(d2.opacity, 1)
        compare(Array.from(d2.children).find(c => c.cursorShape !== undefined).cursorShape, Qt.PointingHandCursor)
        mouseMove(d2, 5, 5)
        tryCompare(d2.ToolTip, "text", "Pick for comparison")
        tryCompare(d2.ToolTip, "visible", true, 5000)
        mouseClick(d2)
        compare(page.letterOf(rowOf(page, 2)), "B")
        compare(d2.color, Pal.blue02)
        // A picked circle has no tooltip; a click unpicks it.
        mouseMove(d2, 6, 6)
        verify(!d2.ToolTip.visible)
        mouseClick(d2)
        compare(page.pickB, null)
        // A click on the circle opens no album.
        compare(fakeWindow.workPage, null)
    }

    function test_rowDotsWithTheTable() {
        const page = makePage()
        answer(page, [[0, true, [0, 1], [10, 20]], [1, true, [0, 1], [12, 22]], [2, false, [-1, 3], [0, 30]]], ["I", "II"])
        verify(page.tableShows)
        verify(!dotOf(page, 0).visible, "complete rows are picked in the table")
        verify(dotOf(page, 2).visible)
        // Not comparable: no circles at all.
        const lone = makePage()
        answer(lone, [[0, false, [0, -1]], [2, false, [-1, 3]]], ["I", "II"])
        verify(!lone.comparable)
        verify(!dotOf(lone, 0).visible)
        verify(!block(lone).line.visible)
    }

    // ---- The start -------------------------------------------------------------------------------------------------
    function test_startHandsThePicks() {
        const page = makePage()
        // A on another album than its row (pdir), the part at track 0 of B.
        tryVerify(() => !page.loading)
        library.worksPerformancesReady(page.work.canons, {
            rows: [{ dir: key(0), complete: true, secs: 400, pi: [3, 4], ps: [200, 200], pdir: key(7) },
                   { dir: key(5), complete: true, secs: 390, pi: [-1, 0], ps: [0, 190] }],
            parts: [{ key: "a", title: "Allegro", of: "" }, { key: "b", title: "Finale", of: "" }] })
        tryCompare(page, "loading", false)
        pick(page, [0, 5])
        compare(page.partCol, 1)
        page.startCompare()
        const a = { dir: key(7), track: 4, perf: true, wayKind: "", wayKey: "", label: "Player 0", name: "Player 0 1963",
                    format: "" }
        const b = { dir: key(5), track: 0, perf: true, wayKind: "", wayKey: "", label: "Player 5", name: "Player 5",
                    format: "" }
        compare(fakeSession.log, ["start(" + JSON.stringify([a, b]) + "," + key(7) + ",4,0,-1,Finale,desktop,desktop,"
                                  + "This computer,true)"])
        verify(page.mine)
        verify(page.cmpLive)
    }

    function test_realSessionTakesThePicks() {
        if (typeof realCompare === "undefined" || !realCompare)
            skip("no comparison session in this runner")
        const page = makePage(realCompare)
        answer(page, five, ["Allegro", "Adagio", "Scherzo"])
        pick(page, [0, 1])
        page.partCol = 2
        const gen = realCompare.gen
        page.startCompare()
        compare(realCompare.gen, gen + 1)
        compare(realCompare.ownerKind, "desktop")
        compare(realCompare.ownerName, "This computer")
        compare(realCompare.pageDir, key(0))
        compare(realCompare.track, 2)
        compare(realCompare.liveTrack, -1)
        compare(realCompare.song, "Scherzo")
        compare(realCompare.picks.map(p => p.track), [2, 2])
        compare(realCompare.picks.map(p => p.perf), [true, true])
        // These albums have no sound: the preparation fails, and the box shows it in red.
        tryCompare(realCompare, "phase", "error", 30000)
        const err = findChild(block(page), "cmpError")
        tryVerify(() => err.visible && err.text !== "")
        compare(err.text, realCompare.error)
        compare(err.color, page.slow)
        // Leaving stops it.
        page.destroy()
        tryCompare(realCompare, "phase", "idle")
    }

    // ---- The box through the phases --------------------------------------------------------------------------------
    function started(page) {
        answer(page, five, ["Allegro", "Adagio", "Scherzo"])
        pick(page, [0, 1])
        page.partCol = 1
        page.startCompare()
        tryVerify(() => block(page).box.visible)
    }
    function makeReady(values) {
        const v = { phase: "ready", ready: true }
        for (const k in values || {})
            v[k] = values[k]
        fakeSession.set(v)
        wait(0)
    }

    function test_boxPhases() {
        const page = makePage()
        started(page)
        const b = block(page)
        verify(!b.line.visible && !b.button.visible && !b.chips.visible, "picking hides while the box shows")
        compare(findChild(b.box, "cmpHead").text, "Compare \u00b7 Adagio")
        const prep = findChild(b.box, "cmpPreparing")
        verify(prep.visible)
        compare(prep.text, "Getting both ready\u2026 listening for where the same bars fall in each.")
        verify(!findChild(b.box, "cmpTiles").visible)
        // Failure: the text in the page's red; only Stop acts.
        fakeSession.set({ phase: "error", error: "B could not be read." })
        const err = findChild(b.box, "cmpError")
        tryVerify(() => err.visible)
        compare(err.text, "B could not be read.")
        compare(err.color, page.slow)
        verify(!page.cmpReady)
        // Ready: both tiles with their part's time, A playing.
        makeReady({ song: "Adagio" })
        tryVerify(() => findChild(b.box, "cmpTiles").visible)
        // The list brings the grown box into view on the next turn: the pointer comes after.
        wait(0)
        waitForRendering(page)
        verify(!prep.visible && !err.visible)
        const tiles = Array.from(findChild(b.box, "cmpTiles").children).filter(c => c.objectName === "cmpTile")
        compare(tiles.length, 2)
        compare(tiles.map(t => findChild(t, "cmpTileName").text), ["Player 0 1963", "Player 1 1971"])
        compare(tiles.map(t => findChild(t, "cmpTileTime").text), ["3:20  \u00b7  playing", "3:30"])
        compare(tiles[0].border.width, 2)
        compare(tiles[0].border.color, Pal.gold23)
        compare(tiles[1].border.color, Pal.ink61)
        mouseClick(tiles[1])
        compare(fakeSession.log[fakeSession.log.length - 1], "press(1)")
        tryCompare(findChild(tiles[1], "cmpTileTime"), "text", "3:30  \u00b7  playing")
        compare(tiles[1].border.color, Pal.blue02)
        // The bar follows the engine.
        const fill = findChild(b.box, "cmpBarFill")
        compare(fill.width, 0)
        fakeEngine.duration = 200000
        fakeEngine.position = 50000
        compare(fill.width, findChild(b.box, "cmpBar").width / 4)
        fakeEngine.position = 400000
        compare(fill.width, findChild(b.box, "cmpBar").width)
        // The level, its menu and a refused choice.
        const level = findChild(b.box, "cmpLevel")
        compare(level.text, "The quiet one untouched  \u2304")
        compare(findChild(b.box, "cmpHint").text, "1 / 2 or \u2190 \u2192 switch at the same bar  \u00b7  Space pauses")
        fakeSession.refusals = [1]
        mouseClick(level)
        const menu = b.levelMenu
        tryVerify(() => menu.opened)
        compare(menu.count, 4)
        compare([0, 1, 2, 3].map(i => menu.itemAt(i).text), page.levelNames)
        compare([0, 1, 2, 3].map(i => menu.itemAt(i).enabled), [true, false, true, true])
        menu.itemAt(3).triggered()
        menu.close()
        compare(fakeSession.log[fakeSession.log.length - 1], "level(3)")
        tryCompare(level, "text", "No level matching  \u2304")
        // Ended: "Finished." and the way to play again; the keys rest.
        fakeSession.set({ phase: "ended" })
        tryCompare(findChild(b.box, "cmpHint"), "text", "Finished.")
        compare(level.text, "Play again \u203a")
        verify(!page.cmpReady)
        mouseClick(level)
        compare(fakeSession.log[fakeSession.log.length - 1], "playAgain")
        // Stop: back to picking with A, B and the part kept.
        tryVerify(() => page.cmpReady)
        mouseClick(findChild(b.box, "cmpStop"))
        tryVerify(() => !b.box.visible)
        verify(b.button.visible)
        compare(page.letterOf(rowOf(page, 0)), "A")
        compare(page.letterOf(rowOf(page, 1)), "B")
        compare(page.partCol, 1)
    }

    // A page too short for the box under the table: the list scrolls so that the whole box shows
    // once it opens, again when it grows with the tiles, and when the page gets shorter (the
    // transport bar comes with the sound).
    function test_boxIsBroughtIntoView() {
        const page = makePage()
        page.height = 420
        started(page)
        const list = findChild(page, "workList")
        const b = block(page)
        const inView = () => {
            const y = b.box.mapToItem(list, 0, 0).y
            return y >= 0 && y + b.box.height <= list.height
        }
        tryVerify(inView, 3000, "preparing")
        makeReady({ song: "Adagio" })
        tryVerify(() => findChild(b.box, "cmpTiles").visible)
        tryVerify(inView, 3000, "ready")
        page.height = 360
        tryVerify(inView, 3000, "shorter")
        // A box taller than the list shows its top.
        page.height = 150
        tryVerify(() => Math.abs(b.box.mapToItem(list, 0, 0).y - 12) <= 1, 3000, "top first")
    }

    // ---- Keys --------------------------------------------------------------------------------------------------
    function test_keys_data() {
        return [
            { tag: "ready on the wall", phase: "ready", keys: [Qt.Key_2, Qt.Key_1, Qt.Key_Right, Qt.Key_Left],
              log: ["press(1)", "press(0)", "press(1)", "press(0)"] },
            { tag: "the lightbox takes the arrows", phase: "ready", lightbox: true,
              keys: [Qt.Key_Right, Qt.Key_2, Qt.Key_Left, Qt.Key_1], log: ["press(1)", "press(0)"] },
            { tag: "another screen", phase: "ready", screen: "nowplaying", keys: [Qt.Key_2, Qt.Key_Right], log: [] },
            { tag: "preparing", phase: "preparing", keys: [Qt.Key_2, Qt.Key_Right], log: [] },
            { tag: "ended", phase: "ended", keys: [Qt.Key_2, Qt.Key_Right], log: [] },
            { tag: "failed", phase: "error", keys: [Qt.Key_2, Qt.Key_Right], log: [] }
        ]
    }

    function test_keys(data) {
        const page = makePage()
        started(page)
        fakeSession.set({ phase: data.phase, ready: data.phase === "ready" || data.phase === "ended" })
        wait(0)
        fakeWindow.lightboxOpen = data.lightbox === true
        fakeWindow.screen = data.screen || "wall"
        fakeSession.log = []
        testCase.forceActiveFocus()
        for (const k of data.keys) {
            keyClick(k)
            wait(0)
        }
        compare(fakeSession.log, data.log)
    }

    function test_aTextFieldKeepsItsKeys() {
        const page = makePage()
        started(page)
        makeReady()
        fakeSession.log = []
        const field = createTemporaryObject(fieldMaker, testCase)
        field.forceActiveFocus()
        for (const k of [Qt.Key_2, Qt.Key_1, Qt.Key_Left, Qt.Key_Right])
            keyClick(k)
        compare(field.text, "21")
        compare(fakeSession.log, [])
    }

    // ---- Another caller's comparison --------------------------------------------------------------------------
    function test_anotherStartIsNotThePages() {
        const page = makePage()
        started(page)
        makeReady()
        verify(page.cmpReady)
        // The record page takes the session over: no "idle" in between.
        fakeSession.log = []
        fakeSession.start([{ name: "CD" }, { name: "SACD" }], "/music/other", 3, 0, -1, "Song", "desktop", "desktop",
                          "This computer", true)
        fakeSession.set({ phase: "ready", ready: true })
        tryVerify(() => !page.cmpLive)
        tryVerify(() => !page.mine)
        const b = block(page)
        verify(!b.box.visible)
        verify(b.button.visible, "the page shows picking again")
        // Its keys do not drive the other comparison.
        testCase.forceActiveFocus()
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_Right)
        fakeSession.log = fakeSession.log.filter(l => !l.startsWith("start"))
        compare(fakeSession.log, [])
        // Closing the page leaves it playing.
        page.destroy()
        wait(0)
        compare(fakeSession.log, [])
        compare(fakeSession.phase, "ready")
    }

    function test_leavingStops_data() {
        return [
            { tag: "while preparing", phase: "preparing", ready: false },
            { tag: "while playing", phase: "ready", ready: true },
            { tag: "ended", phase: "ended", ready: true }
        ]
    }

    function test_leavingStops(data) {
        const page = makePage()
        started(page)
        fakeSession.set({ phase: data.phase, ready: data.ready })
        wait(0)
        page.destroy()
        wait(0)
        compare(fakeSession.log.filter(l => !l.startsWith("start")), ["stopIfDesktop", "stop"])
        compare(fakeSession.phase, "idle")
    }

    // Another work on the open page stops the page's comparison and clears the picks.
    function test_reloadStopsAndClears() {
        const page = makePage()
        started(page)
        page.work = { title: "Octet", canons: [++lastCanon], composer: "Franz Schubert" }
        compare(fakeSession.log.filter(l => !l.startsWith("start")), ["stopIfDesktop", "stop"])
        compare(page.pickA, null)
        compare(page.pickB, null)
        compare(page.partCol, 0)
    }

    // A phone's comparison goes on when the page goes, and so does one the record page started.
    function test_leavingKeepsOthersRunning() {
        if (typeof realCompare === "undefined" || !realCompare)
            skip("no comparison session in this runner")
        const page = makePage(realCompare)
        answer(page, five, ["Allegro", "Adagio", "Scherzo"])
        realCompare.start([{ dir: key(0), track: 0, perf: true }, { dir: key(1), track: 0, perf: true }], key(0), 0, 0,
                          -1, "", "remote", "phone", "Anna", true)
        page.destroy()
        wait(0)
        verify(realCompare.phase !== "idle")
        realCompare.stop()
        // The page's own, then the record page's start over it, then the page closed.
        const second = makePage(realCompare)
        answer(second, five, ["Allegro", "Adagio", "Scherzo"])
        pick(second, [0, 1])
        second.startCompare()
        tryVerify(() => second.cmpLive)
        realCompare.start([{ dir: key(2), wayKind: "", wayKey: "" }, { dir: key(3), wayKind: "", wayKey: "" }], key(2), 0,
                          0, -1, "Song", "desktop", "desktop", "This computer", true)
        const gen = realCompare.gen
        tryVerify(() => !second.cmpLive)
        second.destroy()
        wait(0)
        compare(realCompare.gen, gen, "the page did not stop the record page's comparison")
        verify(realCompare.phase !== "idle")
        realCompare.stop()
    }

    // ---- In the window: the search box keeps what is typed while a comparison is ready -----------------
    function test_searchBoxKeepsTheKeys() {
        // The wall shows for a listener with a music folder.
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        const w = shellTest.createWindow({ vizAvailable: false, compare: fakeSession })
        verify(w !== null)
        tryVerify(() => w.wallView !== null && w.wallView.width > 0 && w.wallView.visible, 10000)
        w.openWork({ title: "Quintet", canons: [++lastCanon] }, "Franz Schubert")
        const loader = findChild(w, "workLoader")
        tryVerify(() => loader.item !== null)
        const page = loader.item
        started(page)
        makeReady()
        verify(page.cmpReady)
        fakeSession.log = []
        // Keys go to the window that has the focus.
        w.requestActivate()
        tryVerify(() => w.active)
        const field = w.wallView.searchField
        field.forceActiveFocus()
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_1)
        compare(field.text, "21")
        keyClick(Qt.Key_Left)
        keyClick(Qt.Key_Right)
        compare(fakeSession.log, [])
        field.text = ""
        w.workPage = null
        w.placed = false
        w.destroy()
        for (const f of library.folders)
            library.removeFolder(f)
    }
}
