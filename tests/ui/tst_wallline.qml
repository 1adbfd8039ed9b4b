import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The line under the wall's bar in the real window on a generated library: the genre line (its
// words, what a tap writes, the selected word kept in view, paging and the wheel), the artist
// words, the context row and its texts; the tracks zone of a search inside a wall, fed by a
// stand-in list of track rows; and the window's own track search inside an artist's wall.
TestCase {
    id: testCase
    name: "WallLine"
    when: windowShown
    visible: true
    width: 400
    height: 300

    property var windows: []

    function makeWindow() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "visibility", Window.Maximized)
        // The wall follows the window's content once it has taken the maximised size.
        tryCompare(w.contentItem, "width", w.width)
        tryVerify(() => w.wallView !== null && w.wallView.width > 0, 10000)
        return w
    }

    function init() {
        library.setUiVar("recentSearches", "")
        library.setUiVar("libraryResume", "")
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

    // On New arrivals: the genre line shows.
    function onLine() {
        const w = makeWindow()
        w.recentWall = true
        w.libraryTab = "albums"
        const line = findChild(w.wallView, "genreLine")
        tryVerify(() => line.visible && line.count > 0, 10000)
        return { w: w, line: line }
    }

    // Many genres with long names, so that the line overflows.
    Component {
        id: manyGenres
        ListModel {
            function indexOfGenre(g) {
                for (let i = 0; i < count; ++i) {
                    if (get(i).genre === g)
                        return i
                }
                return -1
            }
        }
    }

    function fillGenres(model, names) {
        for (const n of names)
            model.append({ genre: n, count: 3 })
    }

    // ---- The genre line ------------------------------------------------------------------------
    function test_lineWords() {
        const o = onLine()
        const words = findChild(o.line, "wordNewArrivals")
        verify(words.on, "New arrivals is the selected wall")
        compare(findChild(words, "lwTxt").color, o.w.gold)
        verify(findChild(words, "lwLine").visible)
        compare(findChild(words, "lwTxt").text, "new arrivals")
        verify(!findChild(o.line, "wordVersions").on)
        const g = o.line.itemAtIndex(0)
        verify(g !== null)
        compare(findChild(g, "lwTxt").text, g.genre.toLowerCase())
        compare(findChild(g, "lwTxt").color, o.w.dim)
        verify(!findChild(g, "lwLine").visible)
        // Under the bar: 12 below it, centred, above the zones.
        compare(o.line.y, 64 + 12)
        compare(o.line.z, 40)
        const main = findChild(o.w.wallView, "mainArea")
        fuzzyCompare(o.line.x + o.line.width / 2, main.width / 2, 1)
        compare(findChild(o.w.wallView, "lineBack").text, "‹  Genres")
        verify(!findChild(o.w.wallView, "contextRow").visible)
        verify(!findChild(o.w.wallView, "artistWords").visible)
    }

    function test_lineTaps() {
        const o = onLine()
        const w = o.w
        const g = o.line.itemAtIndex(1)
        const genre = g.genre
        mouseClick(g)
        compare(w.shelfFilter, genre, "the row's genre, not the lower-cased word")
        verify(!w.severalWall)
        verify(g.on)
        mouseClick(findChild(o.line, "wordVersions"))
        compare(w.shelfFilter, "")
        verify(w.severalWall)
        verify(!w.recentWall)
        verify(findChild(o.line, "wordVersions").on)
        mouseClick(findChild(o.line, "wordNewArrivals"))
        verify(!w.severalWall)
        verify(w.recentWall)
        compare(w.shelfFilter, "")
        // The selected word again: nothing changes.
        const spy = createTemporaryObject(spyMaker, testCase, { target: w, signalName: "shelfFilterChanged" })
        mouseClick(findChild(o.line, "wordNewArrivals"))
        compare(spy.count, 0)
        verify(w.recentWall)
    }

    Component { id: spyMaker; SignalSpy {} }

    function test_tapTakesSearchFocus() {
        const o = onLine()
        const field = o.w.wallView.searchField
        field.forceActiveFocus()
        verify(field.activeFocus)
        mouseClick(findChild(o.line, "wordVersions"))
        verify(!field.activeFocus)
        verify(o.w.severalWall)
    }

    function test_noGenres() {
        const o = onLine()
        const m = createTemporaryObject(manyGenres, testCase)
        o.w.wallView.genreIndexModel = m
        tryCompare(o.line, "count", 0)
        const header = o.line.headerItem
        compare(o.line.contentWidth, header.width)
        compare(header.width, findChild(o.line, "wordNewArrivals").width + 28 + findChild(o.line, "wordVersions").width + 28)
        compare(o.line.width, o.line.contentWidth)
        verify(!findChild(o.w.wallView, "lineLeft").visible)
        verify(!findChild(o.w.wallView, "lineRight").visible)
    }

    function test_overflowArrowsAndPaging() {
        const o = onLine()
        const m = createTemporaryObject(manyGenres, testCase)
        const names = []
        for (let i = 0; i < 40; ++i)
            names.push("Genre number " + i)
        fillGenres(m, names)
        o.w.wallView.genreIndexModel = m
        const main = findChild(o.w.wallView, "mainArea")
        tryCompare(o.line, "width", main.width - 300)
        const left = findChild(o.w.wallView, "lineLeft")
        const right = findChild(o.w.wallView, "lineRight")
        tryVerify(() => right.visible)
        verify(!left.visible)
        compare(right.x, o.line.x + o.line.width + 12)
        compare(left.x, o.line.x - 26)
        compare(right.text, "▸")
        const x0 = o.line.contentX
        o.line.page(-1)
        compare(o.line.contentX, x0, "no page before the beginning")
        o.line.page(1)
        verify(o.line.glide)
        tryCompare(o.line, "glide", false, 3000)
        fuzzyCompare(o.line.contentX, x0 + 0.6 * o.line.width, 1)
        verify(left.visible)
        for (let i = 0; i < 40 && right.visible; ++i) {
            mouseClick(right)
            tryCompare(o.line, "glide", false, 3000)
        }
        verify(!right.visible)
        compare(o.line.contentX, o.line.originX + o.line.contentWidth - o.line.width)
        // The wheel: away from the listener goes towards the beginning.
        const end = o.line.contentX
        mouseWheel(o.line, 50, 15, 0, 120)
        compare(o.line.contentX, end - 120)
        mouseWheel(o.line, 50, 15, 0, -240)
        compare(o.line.contentX, end, "clamped at the end")
    }

    function test_showCurrent() {
        const o = onLine()
        const m = createTemporaryObject(manyGenres, testCase)
        const names = []
        for (let i = 0; i < 40; ++i)
            names.push("Genre number " + i)
        names.push("genre number 30")
        fillGenres(m, names)
        o.w.wallView.genreIndexModel = m
        tryCompare(o.line, "width", findChild(o.w.wallView, "mainArea").width - 300)
        o.w.shelfFilter = "Genre number 30"
        let word = null
        tryVerify(() => {
            word = o.line.itemAtIndex(30)
            return word !== null && Math.abs(word.x + word.width / 2 - (o.line.contentX + o.line.width / 2)) < 2
        }, 3000, "the selected word stands in the middle")
        verify(word.on)
        o.line.positionViewAtEnd()
        let twin = null
        tryVerify(() => (twin = o.line.itemAtIndex(40)) !== null)
        compare(findChild(twin, "lwTxt").text, findChild(word, "lwTxt").text)
        verify(!twin.on, "only the exact case is selected")
        o.line.positionViewAtIndex(30, ListView.Center)
        // A genre that names no row leaves the line where it is.
        const x = o.line.contentX
        o.w.shelfFilter = "Gone"
        wait(0)
        compare(o.line.contentX, x)
        // Back to the crates' words: the line returns to its beginning.
        o.w.shelfFilter = ""
        o.w.recentWall = true
        tryVerify(() => Math.abs(o.line.headerItem.x - o.line.contentX) < 1, 3000, "the header words show")
    }

    // ---- Artist words --------------------------------------------------------------------------
    function test_artistWords_data() {
        return [
            { tag: "artists by amount", tab: "artists", sort: "amount", on: ["all", "most"] },
            { tag: "composers a-z", tab: "composers", sort: "name", on: ["composers", "a-z"] },
            { tag: "newest", tab: "artists", sort: "newest", on: ["all", "newest"] },
            { tag: "oldest", tab: "artists", sort: "oldest", on: ["all", "oldest"] },
            { tag: "unknown order", tab: "artists", sort: "colour", on: ["all"] }
        ]
    }

    function test_artistWords(data) {
        const w = makeWindow()
        w.libraryTab = data.tab
        w.artistSort = data.sort
        const row = findChild(w.wallView, "artistWords")
        tryVerify(() => row.visible)
        verify(!findChild(w.wallView, "genreLine").visible)
        const labels = []
        const lit = []
        for (let i = 0; i < row.children.length; ++i) {
            const c = row.children[i]
            if (c.label === undefined)
                continue
            labels.push(c.label)
            if (c.on)
                lit.push(c.label)
        }
        compare(labels, ["all", "composers", "most", "a-z", "newest", "oldest"])
        compare(lit, data.on)
    }

    function test_artistWordTaps() {
        const w = makeWindow()
        w.libraryTab = "artists"
        const row = findChild(w.wallView, "artistWords")
        tryVerify(() => row.visible)
        mouseClick(findChild(row, "wordComposers"))
        compare(w.libraryTab, "composers")
        for (let i = 0; i < row.children.length; ++i) {
            if (row.children[i].label === "newest")
                mouseClick(row.children[i])
        }
        compare(w.artistSort, "newest")
        mouseClick(findChild(row, "wordAll"))
        compare(w.libraryTab, "artists")
    }

    // ---- The bar's switches --------------------------------------------------------------------
    function test_switchesShow_data() {
        return [
            { tag: "artist wall", tab: "albums", artist: "Ann Arbor", query: "", playlist: "", order: true, view: false },
            { tag: "artist wall searched", tab: "albums", artist: "Ann Arbor", query: "ab", playlist: "", order: false, view: false },
            { tag: "genres", tab: "genres", artist: "", query: "", playlist: "", order: false, view: true },
            { tag: "artists", tab: "artists", artist: "", query: "", playlist: "", order: false, view: true },
            { tag: "composers", tab: "composers", artist: "", query: "", playlist: "", order: false, view: true },
            { tag: "genres with a playlist open", tab: "genres", artist: "", query: "", playlist: "Mix", order: false, view: false },
            { tag: "a crate's wall", tab: "albums", artist: "", query: "", playlist: "", order: false, view: false }
        ]
    }

    function test_switchesShow(data) {
        const w = makeWindow()
        w.recentWall = data.tab === "albums" && data.artist === ""
        w.libraryTab = data.tab
        w.artistFilter = data.artist
        w.searchQuery = data.query
        w.openPlaylist = data.playlist
        const order = findChild(w.wallView, "orderBtn")
        const view = findChild(w.wallView, "viewBtn")
        compare(order.visible, data.order)
        compare(view.visible, data.view)
        const box = findChild(w.wallView, "searchBox")
        compare(order.x + order.width, box.x - 12)
        compare(order.width, 40)
    }

    function test_orderSwitch() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.artistFilter = "Ann Arbor"
        w.artistWallOrder = "year"
        const order = findChild(w.wallView, "orderBtn")
        tryVerify(() => order.visible)
        verify(order.toTitle)
        compare(order.tip, "Sort A to Z")
        mouseClick(order)
        compare(w.artistWallOrder, "title")
        compare(order.tip, "Sort by year")
        mouseClick(order)
        compare(w.artistWallOrder, "year")
        // The works of a composer order nothing: the switch steps aside.
        w.wallView.worksShowing = true
        verify(!order.visible)
        w.wallView.worksShowing = false
    }

    function test_viewSwitch() {
        const w = makeWindow()
        w.genresAsList = false
        w.artistsAsList = false
        w.libraryTab = "genres"
        const view = findChild(w.wallView, "viewBtn")
        tryVerify(() => view.visible)
        compare(view.tip, "Show as a list")
        mouseClick(view)
        verify(w.genresAsList)
        verify(!w.artistsAsList)
        compare(view.tip, "Show as tiles")
        w.libraryTab = "artists"
        verify(!view.asList)
        mouseClick(view)
        verify(w.artistsAsList)
        w.genresAsList = false
        w.artistsAsList = false
    }

    // ---- The artists grid's frame -----------------------------------------------------------------
    function test_artistsGridColumns_data() {
        return [
            { tag: "narrow keeps two columns", width: 300, cols: 2, cell: 110 },
            { tag: "four columns", width: 992, cols: 4, cell: 228 }
        ]
    }

    function test_artistsGridColumns(data) {
        const w = makeWindow()
        w.artistsAsList = false
        w.libraryTab = "artists"
        const grid = findChild(w.wallView, "artistsGrid")
        tryVerify(() => grid.visible)
        compare(grid.face, 162)
        compare(grid.cellHeight, 162 + 74)
        compare(grid.y, w.wallView.zoneTop)
        grid.anchors.right = undefined
        grid.width = data.width
        compare(grid.cols, data.cols)
        compare(grid.cellWidth, data.cell)
        w.artistsAsList = true
        verify(!grid.visible)
        w.artistsAsList = false
    }

    // ---- The context row --------------------------------------------------------------------------
    Component {
        id: fakeShelves
        ListModel { property int totalCount: 0 }
    }
    Component {
        id: fakeTracks
        ListModel {}
    }

    function trackRows(model, n) {
        for (let i = 0; i < n; ++i) {
            model.append({ track: "Track " + i, albumTitle: "Album " + i, artist: i === 1 ? "" : "Artist " + i,
                           cover: "", trackIndex: i, album: { path: "/nowhere/" + i, title: "Album " + i,
                                                              base: i === 0 ? "#336699" : "" } })
        }
    }

    function test_contextText_data() {
        return [
            { tag: "one album", albums: 1, tracks: 0, artist: "", shelf: "Jazz",
              text: "Results for “Be Bop ” in Jazz    ·    1 album" },
            { tag: "tracks only", albums: 0, tracks: 5, artist: "Ann Arbor", shelf: "",
              text: "Results for “Be Bop ” by Ann Arbor    ·    0 albums    ·    5 tracks" },
            { tag: "one track", albums: 2, tracks: 1, artist: "Ann Arbor", shelf: "",
              text: "Results for “Be Bop ” by Ann Arbor    ·    2 albums    ·    1 track" },
            { tag: "cut track list", albums: 1234, tracks: 30, artist: "Ann Arbor", shelf: "",
              text: "Results for “Be Bop ” by Ann Arbor    ·    1234 albums    ·    30+ tracks" },
            { tag: "nothing", albums: 0, tracks: 0, artist: "Ann Arbor", shelf: "",
              text: "No results for “Be Bop ” by Ann Arbor" }
        ]
    }

    function test_contextText(data) {
        const w = makeWindow()
        const shelves = createTemporaryObject(fakeShelves, testCase, { totalCount: data.albums })
        const tracks = createTemporaryObject(fakeTracks, testCase)
        trackRows(tracks, data.tracks)
        w.wallView.shelfIndexModel = shelves
        w.wallView.trackResultsModel = tracks
        w.libraryTab = "albums"
        w.artistFilter = data.artist
        w.shelfFilter = data.shelf
        w.wallView.searchField.text = "Be Bop "
        w.wallView.searchDebounce.stop()
        w.searchQuery = "be bop"
        const row = findChild(w.wallView, "contextRow")
        compare(findChild(row, "contextTxt").text, data.text)
        verify(row.visible)
        verify(findChild(row, "contextBack").visible)
        compare(row.y, 64 + 14)
    }

    function test_contextRowForms() {
        const w = makeWindow()
        const row = findChild(w.wallView, "contextRow")
        const back = findChild(row, "contextBack")
        // An artist's wall without a search: the back mark alone.
        w.artistFilter = "Ann Arbor"
        w.libraryTab = "albums"
        tryVerify(() => row.visible)
        verify(back.visible)
        compare(findChild(row, "contextTxt").text, "")
        // The typed text follows the field, the numbers the committed search.
        const shelves = createTemporaryObject(fakeShelves, testCase, { totalCount: 3 })
        w.wallView.shelfIndexModel = shelves
        w.searchQuery = "ab"
        w.wallView.searchField.text = "AB"
        w.wallView.searchDebounce.stop()
        compare(findChild(row, "contextTxt").text, "Results for “AB” by Ann Arbor    ·    3 albums")
        w.wallView.searchField.text = "ABC"
        w.wallView.searchDebounce.stop()
        compare(findChild(row, "contextTxt").text, "Results for “ABC” by Ann Arbor    ·    3 albums")
        // The back mark leaves the artist.
        w.searchQuery = ""
        w.wallView.searchField.text = ""
        w.wallView.searchDebounce.stop()
        w.artistsFrom = "artists"
        mouseClick(back)
        compare(w.artistFilter, "")
        compare(w.libraryTab, "artists")
        // A playlist open hides the row.
        w.libraryTab = "albums"
        w.artistFilter = "Ann Arbor"
        tryVerify(() => row.visible)
        w.openPlaylist = "Mix"
        verify(!row.visible)
    }

    function test_lineBackFromResults() {
        const o = onLine()
        const back = findChild(o.w.wallView, "lineBack")
        o.w.shelfFilter = "Jazz"
        o.w.wallView.findReturn = "jaz"
        compare(back.text, "‹")
        compare(back.y, 64 + 10)
        mouseClick(back)
        compare(o.w.searchQuery, "jaz")
        compare(o.w.shelfFilter, "")
        o.w.searchQuery = ""
        o.w.shelfFilter = "Jazz"
        tryVerify(() => back.visible)
        compare(back.text, "‹  Genres")
        compare(back.y, 64 + 15)
        mouseClick(back)
        compare(o.w.libraryTab, "genres")
        compare(o.w.shelfFilter, "")
    }

    // ---- The tracks zone -------------------------------------------------------------------------
    function zoneOn(n) {
        const w = makeWindow()
        const tracks = createTemporaryObject(fakeTracks, testCase)
        trackRows(tracks, n)
        w.wallView.trackResultsModel = tracks
        w.libraryTab = "albums"
        w.artistFilter = "Ann Arbor"
        w.searchQuery = "track"
        const zone = findChild(w.wallView, "tracksZone")
        return { w: w, zone: zone, tracks: tracks, list: findChild(zone, "tracksList") }
    }

    function test_zoneHeight_data() {
        return [
            { tag: "one", rows: 1, height: 82 },
            { tag: "three", rows: 3, height: 186 },
            { tag: "five", rows: 5, height: 290 },
            { tag: "thirty", rows: 30, height: 290 }
        ]
    }

    function test_zoneHeight(data) {
        const o = zoneOn(data.rows)
        verify(o.zone.visible)
        tryCompare(o.zone, "height", data.height, 3000)
        compare(o.zone.y, o.w.wallView.zoneTop)
        const shelves = findChild(o.w.wallView, "shelvesFlick")
        tryCompare(shelves, "y", o.zone.y + data.height + 12, 3000)
        compare(findChild(o.zone, "tracksLabel").text, "Tracks")
    }

    function test_zoneHidden_data() {
        return [
            { tag: "shelf", artist: "", shelf: "Jazz", playlist: "", tab: "albums" },
            { tag: "playlist", artist: "Ann Arbor", shelf: "", playlist: "Mix", tab: "albums" },
            { tag: "artists tab", artist: "Ann Arbor", shelf: "", playlist: "", tab: "artists" }
        ]
    }

    function test_zoneHidden(data) {
        const o = zoneOn(3)
        tryVerify(() => o.zone.visible)
        o.w.artistFilter = data.artist
        o.w.shelfFilter = data.shelf
        o.w.openPlaylist = data.playlist
        o.w.libraryTab = data.tab
        o.w.searchQuery = "track"
        verify(!o.zone.visible)
        compare(o.zone.height, 0)
        compare(findChild(o.w.wallView, "shelvesFlick").y, o.w.wallView.zoneTop + 8)
    }

    // In find mode the window asks the track model nothing, so the real model stays empty.
    function test_findModeShowsNoTracks() {
        const w = makeWindow()
        w.libraryTab = "albums"
        w.searchQuery = "a"
        verify(w.wallView.findMode)
        wait(300)
        compare(w.wallView.trackResultsModel.count, 0)
        verify(!findChild(w.wallView, "tracksZone").visible)
    }

    function test_zoneRows() {
        const o = zoneOn(2)
        tryCompare(o.zone, "height", 134, 3000)
        tryVerify(() => o.list.itemAtIndex(1) !== null)
        const first = o.list.itemAtIndex(0)
        const second = o.list.itemAtIndex(1)
        compare(findChild(first, "trTitle").text, "Track 0")
        compare(findChild(first, "trAlbum").text, "Album 0 - Artist 0")
        compare(findChild(second, "trAlbum").text, "Album 1 - ", "no artist: the separator ends the line")
        compare(findChild(first, "trCoverBox").color, "#336699")
        compare(findChild(second, "trCoverBox").color, Pal.ink30)
        verify(!findChild(second, "trCover").visible)
        compare(first.height, 52)
        compare(o.list.x, 40)
        // A click opens the record with the track lit; playback stays as it was.
        const key = o.w.npKey
        mouseClick(second, 100, 26, Qt.RightButton)
        compare(o.w.screen, "wall", "a right click does nothing")
        mouseClick(second, 100, 26)
        compare(o.w.screen, "nowplaying")
        compare(o.w.album.title, "Album 1")
        compare(o.w.currentTrack, 1)
        compare(o.w.npKey, key)
    }

    function test_zoneWheel() {
        // Rows that fit: the shelves below take the wheel.
        let o = zoneOn(2)
        const shelves = findChild(o.w.wallView, "shelvesFlick")
        tryCompare(o.zone, "height", 134, 3000)
        mouseWheel(findChild(o.zone, "tracksWheel"), 100, 20, 0, -120)
        compare(o.list.contentY, 0)
        // Overflowing rows scroll the list alone and stop at its ends.
        o = zoneOn(12)
        tryCompare(o.zone, "height", 290, 3000)
        const area2 = findChild(o.zone, "tracksWheel")
        const s2 = findChild(o.w.wallView, "shelvesFlick")
        const sy = s2.contentY
        mouseWheel(area2, 100, 20, 0, 120)
        compare(o.list.contentY, 0)
        compare(s2.contentY, sy)
        mouseWheel(area2, 100, 20, 0, -120)
        compare(o.list.contentY, 120)
        for (let i = 0; i < 20; ++i)
            mouseWheel(area2, 100, 20, 0, -120)
        compare(o.list.contentY, o.list.contentHeight - o.list.height)
        compare(s2.contentY, sy)
        // A wheel turned only sideways moves nothing.
        mouseWheel(area2, 100, 20, 120, 0)
        compare(o.list.contentY, o.list.contentHeight - o.list.height)
    }

    // ---- The real track search inside an artist's wall ---------------------------------------------
    function folded(text) {
        return String(text).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase()
    }

    // The generated library's tracks with their albums' artists. Albums without an artist and the
    // ones filed under a second artist as well (every 41st from the tenth) are marked: a word they
    // hold is not used, as their artists cannot be told from here.
    function libraryTracks() {
        const out = []
        for (let i = 0; i < 60; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (!row || !row.path)
                continue
            const tracks = library.tracksFor(String(row.path))
            for (let t = 0; t < tracks.length; ++t)
                out.push({ artist: String(row.artist || ""), path: String(row.path), index: t,
                           title: folded(tracks[t].title), unsure: i % 41 === 9 || !row.artist })
        }
        return out
    }

    // A word of three or more letters held by tracks of two artists, and one held by the second
    // artist's tracks only; with the tracks each artist's wall should list.
    function searchCase() {
        const tracks = libraryTracks()
        const holders = {}
        for (const t of tracks) {
            for (const word of t.title.split(" ")) {
                if (!/^[a-z]{3,}$/.test(word) || holders[word] !== undefined)
                    continue
                const hits = tracks.filter(x => x.title.indexOf(word) >= 0)
                holders[word] = hits.some(x => x.unsure) ? null : hits
            }
        }
        const artistsOf = hits => [...new Set(hits.map(x => x.artist))]
        for (const word in holders) {
            const hits = holders[word]
            if (!hits || artistsOf(hits).length < 2)
                continue
            const [a, b] = artistsOf(hits)
            for (const other in holders) {
                const only = holders[other]
                if (only && artistsOf(only).length === 1 && artistsOf(only)[0] === b)
                    return { word: word, artist: a, own: hits.filter(x => x.artist === a),
                             other: other, otherArtist: b, otherOwn: only }
            }
        }
        return null
    }

    // The rows of the window's track model as "folder#index", sorted.
    function modelRows(model) {
        const out = []
        for (let i = 0; i < model.count; ++i) {
            const ix = model.index(i, 0)
            out.push(String(model.data(ix, 265)) + "#" + model.data(ix, 264))
        }
        return out.sort()
    }

    function expectedRows(hits) {
        // An album's title met twice is one row.
        const seen = new Set()
        const out = []
        for (const h of hits) {
            if (!seen.has(h.path + "|" + h.title)) {
                seen.add(h.path + "|" + h.title)
                out.push(h.path + "#" + h.index)
            }
        }
        return out.sort()
    }

    // The window's own model under an artist: only that artist's tracks, none for a word only
    // another artist's tracks hold, and that word again under its own artist.
    function test_realSearchInArtist() {
        const c = searchCase()
        verify(c !== null, "the generated library has a word shared by two artists")
        const w = makeWindow()
        const model = w.wallView.trackResultsModel
        compare(model.objectName, "trackResults")
        const zone = findChild(w.wallView, "tracksZone")
        w.libraryTab = "albums"

        const steps = [
            { artist: c.artist, word: c.word, rows: expectedRows(c.own) },
            { artist: c.artist, word: c.other, rows: [] },
            { artist: c.otherArtist, word: c.other, rows: expectedRows(c.otherOwn) }
        ]
        for (const step of steps) {
            w.artistFilter = step.artist
            w.searchQuery = step.word
            verify(!w.wallView.findMode)
            tryVerify(() => JSON.stringify(modelRows(model)) === JSON.stringify(step.rows), 10000,
                      "“" + step.word + "” in " + step.artist + ": " + JSON.stringify(modelRows(model)))
            tryCompare(zone, "visible", step.rows.length > 0)
        }
        const list = findChild(zone, "tracksList")
        let row = null
        tryVerify(() => (row = list.itemAtIndex(0)) !== null)
        compare(String(row.artist), c.otherArtist)
        verify(folded(row.track).indexOf(c.other) >= 0)
    }
}
