import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The wall on a generated library: the search box and its timer, the recent searches, the view
// rules and the way back; the sleeve tile against a recording window (chips, stacks, what a click
// opens, the on-screen report); the torn corner by pixel; a shelf's grid and carousel.
TestCase {
    id: testCase
    name: "Wall"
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
        tryVerify(() => w.wallView !== null, 10000)
        return w
    }

    function init() {
        library.setUiVar("recentSearches", "")
        library.setUiVar("libraryResume", "")
        library.setUiVar("genresAsList", "")
        library.setUiVar("newArrivalsSeen", "")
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
    }

    // ---- A recording stand-in for the window, for the tile and the shelf alone -------------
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
        property var calls: []
        function note(what, a, v) { calls = calls.concat([{ what: what, a: a, versions: v }]) }
        function openBox(a) { note("box", a, false) }
        function openAlbumShowing(a, v) { note("album", a, v) }
        function openRecord(a, v) { note("record", a, v) }
        function albumWithTracks(a) { return a }
        function enrichAlbum(a) { return [a] }
        function pinsFor(key) { return [] }
        function wheelPx(ev, horiz) { return ev.angleDelta.y }
    }
    QtObject {
        id: fakeOverlay
        property var opened: null
        function openFor(list) { opened = list }
    }
    Item {
        id: fakeWall
        property var window: fakeWindow
        property var addOverlay: fakeOverlay
        property var shelfIndexModel: null
        property int zoneTop: 118
        property bool worksShowing: false
        property bool workPageHere: false
        property var answers: null
        function askLater(asker, name) {}
        property alias searchField: fakeField
        TextInput { id: fakeField }
    }

    Component { id: sleeveMaker; Wall.Sleeve { wall: fakeWall } }
    Component { id: shelfMaker; Wall.Shelf { wall: fakeWall } }
    Component {
        id: tornMaker
        Rectangle {
            property alias mark: mark
            width: 200; height: 200
            color: "#ffffff"
            TornCorner { id: mark; anchors.fill: parent }
        }
    }

    function sleeve(props) {
        fakeWindow.calls = []
        const s = createTemporaryObject(sleeveMaker, testCase, props)
        verify(s !== null)
        return s
    }

    // ---- Search box ----------------------------------------------------------------------
    function test_searchCommit_data() {
        return [
            { tag: "one letter is no query", typed: "b", query: "" },
            { tag: "two letters", typed: "Be", query: "be" },
            { tag: "trimmed", typed: "  Jazz  ", query: "jazz" },
            { tag: "one ideograph", typed: "日", query: "日" },
            { tag: "outside the basic plane", typed: "\ud834\udd1e", query: "\ud834\udd1e" }
        ]
    }

    function test_searchCommit(data) {
        const w = makeWindow()
        w.libraryTab = "playlists"
        w.openPlaylist = "Mix"
        w.wallView.findReturn = "old"
        const field = w.wallView.searchField
        field.text = data.typed
        verify(w.wallView.searchDebounce.running)
        tryCompare(w.wallView.searchDebounce, "running", false, 3000)
        compare(w.searchQuery, data.query)
        if (data.query !== "") {
            compare(w.libraryTab, "albums")
            compare(w.openPlaylist, "")
            compare(w.wallView.findReturn, "")
        } else {
            compare(w.libraryTab, "playlists")
        }
    }

    function test_typingCommitsOnce() {
        const w = makeWindow()
        const spy = createTemporaryObject(signalSpyMaker, testCase, { target: w, signalName: "searchQueryChanged" })
        w.wallView.searchField.text = "b"
        w.wallView.searchField.text = "be"
        tryCompare(w, "searchQuery", "be", 3000)
        compare(spy.count, 1)
    }
    Component { id: signalSpyMaker; SignalSpy {} }

    function test_escapeAndRecentList() {
        const w = makeWindow()
        const field = w.wallView.searchField
        const drop = findChild(w.wallView, "recentDrop")
        field.forceActiveFocus()
        verify(field.activeFocus)
        verify(!drop.visible, "nothing noted yet")
        field.text = "Miles"
        field.escapeSearch()
        compare(field.text, "")
        verify(field.activeFocus, "the field keeps the focus")
        compare(w.recentSearches[0], "Miles")
        verify(drop.visible)
        field.escapeSearch()
        verify(!field.activeFocus)
        verify(!drop.visible)
        // The same word in other letter case moves to the top without a duplicate.
        w.noteSearch("Coltrane")
        w.noteSearch("MILES")
        compare(w.recentSearches, ["MILES", "Coltrane"])
    }

    function test_recentEntryFillsTheField() {
        const w = makeWindow()
        w.noteSearch("bebop")
        const field = w.wallView.searchField
        field.forceActiveFocus()
        const drop = findChild(w.wallView, "recentDrop")
        verify(drop.visible)
        const row = findChild(drop, "recentRow")
        mouseClick(row)
        compare(field.text, "bebop")
        verify(field.activeFocus)
        verify(!drop.visible)
        tryCompare(w, "searchQuery", "bebop", 3000)
    }

    function test_clearMarkNotesFirst() {
        const w = makeWindow()
        const field = w.wallView.searchField
        field.text = "x"
        mouseClick(findChild(w.wallView, "clearBtn"))
        compare(field.text, "")
        compare(w.recentSearches.length, 0, "one letter is never noted")
        field.text = "Monk"
        mouseClick(findChild(w.wallView, "clearBtn"))
        compare(w.recentSearches[0], "Monk")
    }

    function test_fieldRefusesLongText() {
        const w = makeWindow()
        const field = w.wallView.searchField
        field.forceActiveFocus()
        field.insert(0, "a".repeat(260))
        compare(field.text.length, 200)
    }

    function test_searchBoxLook() {
        const w = makeWindow()
        const box = findChild(w.wallView, "searchBox")
        const field = w.wallView.searchField
        compare(box.color, Pal.ink32)
        compare(box.border.width, 1)
        field.forceActiveFocus()
        compare(box.color, Pal.ink44)
        compare(box.border.color, w.gold)
        compare(box.border.width, 1.5)
        compare(box.width, 320)
        compare(box.height, 40)
    }

    // ---- View rules and the way back -----------------------------------------------------------
    function test_crateName_data() {
        return [ { tag: "empty", key: "", name: "New arrivals" },
                 { tag: "versions", key: "\u0001versions", name: "Versions" },
                 { tag: "genre", key: "Rock", name: "Rock" } ]
    }
    function test_crateName(data) {
        const w = makeWindow()
        compare(w.wallView.crateName(data.key), data.name)
    }

    function test_zoneTop_data() {
        return [
            { tag: "genres", set: { libraryTab: "genres" }, top: 86 },
            { tag: "playlists", set: { libraryTab: "playlists" }, top: 86 },
            { tag: "artists", set: { libraryTab: "artists" }, top: 118 },
            { tag: "a shelf", set: { libraryTab: "albums", shelfFilter: "Jazz" }, top: 118 },
            { tag: "new arrivals", set: { libraryTab: "albums", recentWall: true }, top: 118 },
            { tag: "a playlist alone", set: { libraryTab: "albums", openPlaylist: "Mix" }, top: 86 },
            { tag: "a playlist with a search", set: { libraryTab: "albums", openPlaylist: "Mix", searchQuery: "be" }, top: 118 }
        ]
    }
    function test_zoneTop(data) {
        const w = makeWindow()
        for (const k in data.set)
            w[k] = data.set[k]
        compare(w.wallView.zoneTop, data.top)
    }

    function test_bareWallFallsBackAfterSettling() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.shelfFilter = "Jazz"
        w.shelfFilter = ""
        compare(w.libraryTab, "albums", "judged only once settled")
        tryCompare(w, "libraryTab", "genres", 3000)
    }

    function test_backToResults() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.artistFilter = "Miles Davis"
        w.wallView.findReturn = "Kind"
        w.wallView.backToResults()
        compare(w.searchQuery, "kind")
        compare(w.artistFilter, "")
        compare(w.wallView.searchField.text, "Kind")
        verify(!w.wallView.searchDebounce.running, "no late commit")
        wait(0)
        compare(w.libraryTab, "albums")
        verify(w.wallView.findMode)
        compare(w.wallView.firstFoundAlbum(), null, "no results pane yet: the window finds its own")
    }

    function test_searchFromTheVersionsWall() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.severalWall = true
        w.searchQuery = "be"
        compare(w.severalWall, false)
        w.searchQuery = ""
        tryCompare(w, "libraryTab", "genres", 3000)
        w.libraryTab = "albums"
        w.recentWall = true
        w.searchQuery = "be"
        compare(w.recentWall, true, "new arrivals outlive a search")
        verify(w.wallView.findMode)
        w.searchQuery = ""
        verify(w.wallView.recentWallOn)
    }

    function test_leaveScope() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.artistsFrom = "composers"
        w.artistFilter = "Bach"
        w.wallView.leaveScope()
        compare(w.libraryTab, "composers")
        w.libraryTab = "albums"
        w.recentWall = true
        w.wallView.leaveScope()
        compare(w.recentWall, false)
        compare(w.libraryTab, "genres")
        w.libraryTab = "albums"
        w.searchQuery = "be"
        w.shelfFilter = "Jazz"
        w.wallView.leaveScope()
        compare(w.libraryTab, "albums")
        verify(w.wallView.findMode)
    }

    function test_hiddenWithoutFolderOrOffScreen() {
        const w = makeWindow()
        verify(w.wallView.visible)
        w.screen = "settings"
        verify(!w.wallView.visible)
        verify(!w.wallView.enabled)
        w.screen = "wall"
        for (const f of library.folders)
            library.removeFolder(f)
        tryCompare(library.folders, "length", 0)
        verify(!w.wallView.visible)
    }

    // ---- The wall's zones on the generated library ---------------------------------------------
    function test_newArrivalsGridShowsSleeves() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.recentWall = true
        const loader = findChild(w.wallView, "recentLoader")
        tryVerify(() => loader.item !== null, 10000)
        const grid = findChild(loader.item, "grid")
        tryVerify(() => grid.count > 0, 15000)
        compare(loader.x, 40)
        compare(loader.y, w.wallView.zoneTop + 8)
        tryVerify(() => {
            const t = grid.itemAtIndex(0)
            return t !== null && t.title !== "" && t.width === 231 && t.height === 279
        }, 15000)
    }

    function test_genreWallAndCarousel() {
        const w = makeWindow()
        w.genresAsList = true
        const list = findChild(w.wallView, "genresList")
        tryVerify(() => list.visible && list.count > 1, 10000)
        // The first row is New arrivals in gold; a genre row follows with its count.
        const first = list.itemAtIndex(0)
        compare(findChild(first, "glName").text, "New arrivals")
        compare(findChild(first, "glName").color, w.gold)
        let genreRow = null
        tryVerify(() => {
            for (let i = 0; i < list.count && !genreRow; ++i) {
                const r = list.itemAtIndex(i)
                if (r && !r.synthetic)
                    genreRow = r
            }
            return genreRow !== null
        }, 10000)
        const genre = genreRow.genre
        compare(findChild(genreRow, "glRight").text, String(genreRow.count))
        mouseClick(genreRow)
        compare(w.libraryTab, "albums")
        compare(w.shelfFilter, genre)
        const flick = findChild(w.wallView, "shelvesFlick")
        tryVerify(() => flick.visible && flick.count === 1, 10000)
        verify(!findChild(w.wallView, "wheelCatcher").enabled, "the genre's grid scrolls itself")
    }

    function test_genreListJustIn() {
        library.setUiVar("newArrivalsSeen", "0")
        const w = makeWindow()
        w.genresAsList = true
        const list = findChild(w.wallView, "genresList")
        tryVerify(() => list.visible && list.count > 0, 10000)
        const first = list.itemAtIndex(0)
        verify(first.isRecent)
        const before = Date.now()
        mouseClick(first)
        verify(Number(library.uiVar("newArrivalsSeen")) >= before)
        compare(first.unseen, 0)
        compare(w.recentWall, true)
        compare(w.libraryTab, "albums")
        compare(w.shelfFilter, "")
    }

    // ---- The sleeve tile ------------------------------------------------------------------------
    function test_sleeveGeometry() {
        const s = sleeve({ title: "T", albumData: { path: "/m/a" } })
        compare(s.width, 231)
        compare(s.height, 279)
        const art = findChild(s, "art")
        compare(art.width, 219)
        compare(art.height, 219)
        const p = art.mapToItem(s, 0, 0)
        compare(p.x, 6)
        compare(p.y, 4)
    }

    function test_sleeveChip_data() {
        return [
            { tag: "three versions", data: { path: "p", versions: 3, grouped: true }, sheets: 2, chip: "3 VERSIONS ›" },
            { tag: "one version", data: { path: "p", versions: 1 }, sheets: 0, chip: "" },
            { tag: "4 of 18 CDs", data: { path: "p", cds: 4, cdsOf: 18 }, sheets: 3, chip: "4 OF 18 CDS ›" },
            { tag: "18 of 18 CDs", data: { path: "p", cds: 18, cdsOf: 18 }, sheets: 3, chip: "18 CDS ›" },
            { tag: "5 CDs", data: { path: "p", cds: 5 }, sheets: 3, chip: "5 CDS ›" },
            { tag: "in a box", data: { path: "p", boxPath: "/b" }, sheets: 0, chip: "IN A BOX ›" },
            { tag: "new version in a box", data: { path: "p", boxPath: "/b", newVersion: true }, sheets: 0, chip: "NEW VERSION ›" },
            { tag: "empty row", data: {}, sheets: 0, chip: "" }
        ]
    }
    function test_sleeveChip(data) {
        const s = sleeve({ albumData: data.data })
        compare(findChild(s, "sheets").count, data.sheets)
        const chip = findChild(s, "verChip")
        compare(chip.visible, data.chip !== "")
        if (data.chip !== "")
            compare(s.chipText, data.chip)
    }

    function test_sleeveStackPlaces() {
        const s = sleeve({ albumData: { path: "p", versions: 3, grouped: true } })
        const sheets = findChild(s, "sheets")
        const art = findChild(s, "art")
        compare(sheets.itemAt(0).x - art.x, 8)
        compare(sheets.itemAt(0).y - art.y, -8)
        compare(sheets.itemAt(1).x - art.x, 4)
    }

    function test_sleeveOpens_data() {
        const boxCd = { path: "/cd2", boxPath: "/box", boxTitle: "Box", boxYear: 1999, boxCover: "file:///c.jpg",
                        artist: "A", genre: "G", base: "#102030" }
        return [
            { tag: "alone", data: { path: "/a" }, on: "tileClick", what: "album", versions: false },
            { tag: "family face", data: { path: "/a", grouped: true, versions: 3 }, on: "tileClick", what: "record", versions: false },
            { tag: "family face, chip", data: { path: "/a", grouped: true, versions: 3 }, on: "verChip", what: "record", versions: true },
            { tag: "box face", data: { path: "/a", box: true, grouped: true }, on: "tileClick", what: "box", versions: false },
            { tag: "new version", data: { path: "/a", grouped: true, newVersion: true, box: true }, on: "verChip", what: "album", versions: true },
            { tag: "cd of a box, sleeve", data: boxCd, on: "tileClick", what: "album", versions: false },
            { tag: "cd of a box, chip", data: boxCd, on: "verChip", what: "box", versions: false, boxPath: "/box" }
        ]
    }
    function test_sleeveOpens(data) {
        const s = sleeve({ albumData: data.data })
        mouseClick(findChild(s, data.on))
        compare(fakeWindow.calls.length, 1)
        const c = fakeWindow.calls[0]
        compare(c.what, data.what)
        compare(c.versions, data.versions)
        if (data.boxPath) {
            compare(c.a.path, data.boxPath)
            compare(c.a.title, "Box")
            compare(c.a.year, 1999)
            compare(c.a.cover, "file:///c.jpg")
            compare(c.a.artist, "A")
        }
    }

    function test_rowNotArrivedDoesNothing() {
        const s = sleeve({ albumData: {} })
        mouseMove(s, 30, 30)
        verify(!findChild(s, "plusBtn").visible)
        mouseClick(s, 100, 100)
        compare(fakeWindow.calls.length, 0)
    }

    function test_plusAddsTracks() {
        const s = sleeve({ albumData: { path: "/a", title: "T" } })
        fakeOverlay.opened = null
        mouseMove(s, 100, 100)
        const plus = findChild(s, "plusBtn")
        tryVerify(() => plus.visible)
        mouseClick(plus)
        compare(fakeOverlay.opened.length, 1)
        compare(fakeWindow.calls.length, 0, "the record does not open")
    }

    function test_secondLine_data() {
        return [
            { tag: "artist", p: { artist: "Miles" }, text: "MILES" },
            { tag: "year", p: { artist: "Miles", under: "1999" }, text: "1999" },
            { tag: "year unknown", p: { under: "year unknown" }, text: "YEAR UNKNOWN" },
            { tag: "no artist line", p: { artist: "Miles", artistLine: false }, text: "" },
            { tag: "unknown artist", p: { artist: "" }, text: "UNKNOWN ARTIST" }
        ]
    }
    function test_secondLine(data) {
        const s = sleeve(data.p)
        compare(findChild(s, "underTxt").text, data.text)
    }

    function test_reportOncePerPath() {
        const s = sleeve({ albumData: {} })
        compare(Object.keys(s.reported).length, 0, "no row, no report")
        s.albumData = { path: "/m/late" }
        verify(s.reported["/m/late"])
        s.albumData = { path: "/m/next" }
        verify(s.reported["/m/next"], "a tile handed a new row reports it")
        const withCover = sleeve({ albumData: { path: "/m/c" }, cover: "file:///nothing.jpg" })
        compare(Object.keys(withCover.reported).length, 0, "a record with a picture reports nothing")
    }

    function test_brokenPictureShowsThePlaceholder() {
        const s = sleeve({ albumData: { path: "/m/a" }, cover: "file:///no/such/picture.jpg", base: "#204060" })
        const img = findChild(s, "wallCover")
        compare(String(img.source), "image://thumb/" + encodeURIComponent("file:///no/such/picture.jpg"))
        tryCompare(img, "status", Image.Error, 10000)
        verify(findChild(s, "placeholder").visible)
        compare(findChild(s, "art").color, Qt.color("#204060"))
    }

    function test_tornCornerWord_data() {
        return [ { tag: "clicks", data: { path: "p", nahClicks: true }, nah: true, word: "SOUND FLAWS" },
                 { tag: "other", data: { path: "p" }, nah: true, word: "NOT ALL HERE" },
                 { tag: "healthy", data: { path: "p", nahClicks: true }, nah: false, word: "" } ]
    }
    function test_tornCornerWord(data) {
        const s = sleeve({ albumData: data.data, notAllHere: data.nah })
        const mark = findChild(s, "tornCorner")
        compare(mark.visible, data.nah)
        if (data.nah)
            compare(mark.label, data.word)
        compare(findChild(s, "tornCanvas") !== null, data.nah)
    }

    // ---- The torn corner by pixel ----------------------------------------------------------------
    function test_tornCornerPixels() {
        const r = createTemporaryObject(tornMaker, testCase)
        const canvas = findChild(r, "tornCanvas")
        verify(canvas !== null)
        tryVerify(() => canvas.available, 5000)
        let img
        tryVerify(() => { img = grabImage(r); return Qt.colorEqual(img.pixel(198, 190), Pal.ink05) }, 5000)
        verify(Qt.colorEqual(img.pixel(20, 20), "#ffffff"), "the picture's middle is untouched")
        verify(Qt.colorEqual(img.pixel(120, 198), Pal.ink05), "inside the missing corner")
        // Just before the tear the sleeve darkens a little; further in it is untouched.
        verify(!Qt.colorEqual(img.pixel(140, 140), "#ffffff"), "the shadow before the tear")
        const label = findChild(r, "tornLabel")
        fuzzyCompare(r.width - (label.x + label.width), 5.4, 0.001)
        fuzzyCompare(r.height - (label.y + label.height), 4.05, 0.001)
        fuzzyCompare(label.font.letterSpacing, 0.81, 0.02)
        verify(Qt.colorEqual(label.color, Pal.red14))
        // A second paint at the same size gives the same picture.
        canvas.requestPaint()
        wait(50)
        const again = grabImage(r)
        for (const p of [[150, 150], [104, 188], [199, 100], [90, 199]])
            verify(Qt.colorEqual(again.pixel(p[0], p[1]), img.pixel(p[0], p[1])), p.join(","))
        r.mark.visible = false
        verify(!findChild(r, "tornFaceLoader").active)
        tryVerify(() => findChild(r, "tornCanvas") === null, 5000, "no canvas while hidden")
    }

    function test_tornEdgePoints() {
        const r = createTemporaryObject(tornMaker, testCase)
        const pts = r.mark.edgePoints(200, 200)
        const want = [[88, 200], [104.395, 188.395], [114.476, 170.476], [133.266, 161.266], [143.347, 143.347],
                      [162.137, 134.137], [169.605, 113.605], [187.089, 103.089], [200, 88]]
        for (let i = 0; i < 9; ++i) {
            fuzzyCompare(pts[i].x, want[i][0], 0.001)
            fuzzyCompare(pts[i].y, want[i][1], 0.001)
        }
        // A mark that is not square keeps legs of width × leg.
        const wide = r.mark.edgePoints(300, 100)
        fuzzyCompare(wide[0].x, 300 - 168, 0.001)
        fuzzyCompare(wide[8].y, 100 - 168, 0.001)
    }

    // ---- The shelf --------------------------------------------------------------------------------
    function test_gridColumns_data() {
        return [
            { tag: "600", w: 600, cols0: 2, pad: 59, cellW: 251 },
            { tag: "736", w: 736, cols0: 3, pad: 1, cellW: 245 },
            { tag: "990", w: 990, cols0: 4, pad: 3, cellW: 246 },
            { tag: "1024", w: 1024, cols0: 4, pad: 20, cellW: 251 },
            { tag: "1200", w: 1200, cols0: 4, pad: 108, cellW: 251 },
            { tag: "1400", w: 1400, cols0: 5, pad: 82, cellW: 251 },
            { tag: "narrow", w: 200, cols0: 1, pad: 0, cellW: 200 }
        ]
    }
    function test_gridColumns(data) {
        const sh = createTemporaryObject(shelfMaker, testCase, { wrap: true, bare: true, viewportHeight: 600 })
        sh.width = data.w
        const grid = findChild(sh, "grid")
        compare(grid.cols0, data.cols0)
        compare(grid.pad, data.pad)
        compare(grid.cellWidth, data.cellW)
        compare(grid.x, data.pad)
        compare(grid.cols, data.cols0)
    }

    function test_shelfHeights_data() {
        return [ { tag: "bare grid", wrap: true, bare: true, vh: 900, h: 900 },
                 { tag: "grid under a heading", wrap: true, bare: false, vh: 900, h: 844 },
                 { tag: "short grid", wrap: true, bare: true, vh: 100, h: 305 },
                 { tag: "carousel", wrap: false, bare: false, vh: 900, h: 305 } ]
    }
    function test_shelfHeights(data) {
        const sh = createTemporaryObject(shelfMaker, testCase, { wrap: data.wrap, bare: data.bare, width: 900,
                                                                  viewportHeight: data.vh, genre: "Jazz" })
        compare(findChild(sh, "shelfBody").height, data.h)
        compare(sh.cell, 251)
        compare(sh.rowH, 305)
    }

    function test_headingCount_data() {
        return [ { tag: "one", count: 1, text: "1 album" }, { tag: "none", count: 0, text: "0 albums" },
                 { tag: "many", count: 12, text: "12 albums" } ]
    }
    function test_headingCount(data) {
        const sh = createTemporaryObject(shelfMaker, testCase, { genre: "Jazz", count: data.count, width: 900 })
        compare(findChild(sh, "shelfCount").text, data.text)
    }

    function test_carouselArrows() {
        // 40 records on a 912 px shelf: the count stands in before the model has counted.
        const sh = createTemporaryObject(shelfMaker, testCase, { genre: "\u0002none", count: 40 })
        sh.width = 912
        verify(sh.overflow)
        const left = findChild(sh, "leftArrow")
        const right = findChild(sh, "rightArrow")
        compare(left.y, 100)
        compare(right.x, 912 - 36 - 2)
        const few = createTemporaryObject(shelfMaker, testCase, { genre: "\u0002none", count: 3 })
        few.width = 912
        verify(!few.overflow)
        verify(!findChild(few, "rightArrow").visible)
    }
}
