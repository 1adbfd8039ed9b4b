import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The grouped search results in the real window over a generated library: the groups a typed word
// brings, their sizes by the pane's width, the heads and rows, a group shown whole page by page,
// and the ways out and back. Stand-in answers where a case needs exact group sizes.
TestCase {
    id: testCase
    name: "WallSearch"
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
        tryVerify(() => w.wallView !== null && w.wallView.width > 0 && w.wallView.visible, 10000)
        return w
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

    function paneOf(w) { return findChild(w.wallView, "findPane") }

    // Types `word` into the box and waits for its answer.
    function search(w, word) {
        const field = w.wallView.searchField
        field.text = word
        tryCompare(w, "searchQuery", word.trim().toLowerCase(), 3000)
        const pane = paneOf(w)
        tryVerify(() => pane.visible && pane.finder.term === w.searchQuery
                  && (pane.finder.empty || Object.keys(pane.finder.found).length > 0), 15000)
        return pane
    }

    // The columns have placed their rows.
    function settle(pane) {
        for (const n of ["findCol", "artistRow", "albumRow", "findLower", "tracksCol", "rightCol"])
            waitForItemPolished(findChild(pane, n))
    }

    function visibleNamed(item, name) {
        const out = []
        const walk = it => {
            for (const c of Array.from(it.children)) {
                if (!c.visible)
                    continue
                if (c.objectName === name)
                    out.push(c)
                walk(c)
            }
        }
        walk(item)
        return out
    }

    function rows(n, make) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push(make(i))
        return out
    }
    function artistRows(n) { return rows(n, i => ({ artist: "Artist " + i, count: i })) }
    function albumRows(n) { return rows(n, i => ({ path: "/nowhere/" + i, title: "Album " + i, artist: "A" })) }

    // ---- A typed word: the groups in order, Enter opens the first album ------------------------
    function test_groupsInOrderAndEnter() {
        const w = makeWindow()
        const pane = search(w, "Ra")
        verify(w.wallView.findMode)
        verify(!pane.finder.empty)
        const f = pane.finder.found
        verify(f.artists.length > 0 && f.albums.length > 0 && f.tracks.length > 0)
        const heads = ["headArtists", "headAlbums", "headTracks"].map(n => findChild(pane, n))
        for (const h of heads)
            verify(h.visible)
        settle(pane)
        verify(heads[0].y < findChild(pane, "artistRow").y)
        verify(findChild(pane, "artistRow").y < heads[1].y)
        verify(heads[1].y < findChild(pane, "albumRow").y)
        verify(findChild(pane, "albumRow").y < findChild(pane, "findLower").y)
        // Sleeves, faces and rows are the ones the answer holds, in its order.
        const faces = visibleNamed(pane, "findFace")
        compare(faces[0].who, f.artists[0].artist)
        compare(visibleNamed(pane, "trackRow")[0].head, f.tracks[0].title)

        const first = pane.firstAlbum()
        compare(first.path, f.albums[0].path)
        w.openFirstSearchResult()
        compare(w.screen, "nowplaying")
        compare(w.album.path, first.path)
    }

    // ---- Faces and sleeves by the pane's width -------------------------------------------------
    function test_rowSizes_data() {
        return [
            { tag: "inner 1200", inner: 1200, faces: 9, sleeves: 4 },
            { tag: "inner 1840: only 12 rows come", inner: 1840, faces: 12, sleeves: 7 },
            { tag: "narrow", inner: 60, faces: 1, sleeves: 1 }
        ]
    }
    function test_rowSizes(data) {
        const w = makeWindow()
        const pane = search(w, "ra")
        pane.f = { artists: artistRows(12), artistsTotal: 40, albums: albumRows(12), albumsTotal: 12 }
        pane.width = data.inner + 80
        compare(pane.tileW, 251)
        compare(pane.artistsShown, data.faces)
        compare(pane.albumsShown, data.sleeves)
        compare(visibleNamed(pane, "findFace").length, data.faces)
        compare(visibleNamed(pane, "findSleeve").length, data.sleeves)
        // More rows than shown: the head offers the group's whole size, not the 12 that came.
        const seeArtists = findChild(findChild(pane, "headArtists"), "findHeadSeeAll")
        verify(seeArtists.visible)
        compare(seeArtists.text, "See all 40")
        const seeAlbums = findChild(findChild(pane, "headAlbums"), "findHeadSeeAll")
        compare(seeAlbums.visible, data.sleeves < 12)
        compare(seeAlbums.text, "See all 12")
    }

    // ---- Tracks count the tracks; the right column ---------------------------------------------
    function test_lowerRow_data() {
        const tracks = rows(12, i => ({ title: "Song " + i, index: i % 7, dir: "/d/" + (i % 3), album: "Alb", artist: "" }))
        return [
            { tag: "20 tracks in 3 albums", f: { tracks: tracks, trackHits: 20, tracksTotal: 3 },
              trackRows: 6, see: "See all 20", right: false, shelves: false, lists: false },
            { tag: "only playlists", f: { playlists: [{ name: "Mine", tracks: 1 }], playlistsTotal: 1 },
              trackRows: 0, see: "", right: true, shelves: false, lists: true },
            { tag: "shelves and playlists", f: { tracks: tracks.slice(0, 2), trackHits: 2,
                    genres: [{ genre: "Jazz", count: 1 }, { genre: "Rock", count: 3 }], genresTotal: 2,
                    playlists: [{ name: "Mine", tracks: 0 }], playlistsTotal: 1 },
              trackRows: 2, see: "", right: true, shelves: true, lists: true }
        ]
    }
    function test_lowerRow(data) {
        const w = makeWindow()
        const pane = search(w, "ra")
        pane.f = data.f
        pane.width = 1280
        const inner = 1200
        compare(visibleNamed(pane, "trackRow").length, data.trackRows)
        const see = findChild(findChild(pane, "headTracks"), "findHeadSeeAll")
        if (data.see !== "") {
            verify(see.visible)
            compare(see.text, data.see)
        }
        const right = findChild(pane, "rightCol")
        compare(right.visible, data.right)
        compare(findChild(pane, "tracksCol").width, data.right ? (inner - 44) * 0.58 : inner - 44)
        // The shelves and playlists keep their place on the right, also with no track to show.
        if (data.right)
            compare(right.x, (inner - 44) * 0.58 + 44)
        compare(findChild(pane, "headShelves").visible, data.shelves)
        compare(findChild(pane, "headPlaylists").visible, data.lists)
        compare(findChild(findChild(pane, "headPlaylists"), "findHeadLabel").text, "PLAYLISTS")
        if (data.shelves) {
            const shelves = visibleNamed(pane, "shelfRow")
            compare(shelves.map(r => r.sub), ["1 album", "3 albums"])
            compare(visibleNamed(pane, "listRow")[0].sub, "0 tracks")
        }
        if (data.lists && !data.shelves)
            compare(visibleNamed(pane, "listRow")[0].sub, "1 track")
    }

    // ---- Nothing matches: the box's text as typed, as characters -------------------------------
    function test_nothingMatches() {
        const w = makeWindow()
        const typed = "  Qzx<img src=x>  "
        const pane = search(w, typed)
        verify(pane.finder.empty)
        const t = findChild(pane, "findNothing")
        verify(t.visible)
        compare(t.textFormat, Text.PlainText)
        compare(t.text, "Nothing matches “Qzx<img src=x>”.")
        verify(!findChild(pane, "headArtists").visible)
    }

    // ---- Track rows: the second line; a gone album opens nothing ------------------------------
    function test_trackSub_data() {
        return [
            { tag: "album and artist", row: { album: "Blue", artist: "Ann" }, sub: "Blue - Ann" },
            { tag: "no artist", row: { album: "Blue", artist: "" }, sub: "Blue" },
            { tag: "nothing", row: {}, sub: "" }
        ]
    }
    function test_trackSub(data) {
        const w = makeWindow()
        compare(paneOf(w).trackSub(data.row), data.sub)
    }

    function test_goneAlbumOpensNothing() {
        const w = makeWindow()
        const pane = search(w, "ra")
        pane.f = { tracks: [{ title: "Lost", index: 0, dir: "/no/such/album", album: "Gone", artist: "" }], trackHits: 1 }
        settle(pane)
        const row = visibleNamed(pane, "trackRow")[0]
        mouseClick(row)
        compare(w.screen, "wall")
        verify(pane.visible)
    }

    // ---- Enter while a refined word is on its way ----------------------------------------------
    function test_enterWhileRefining() {
        const w = makeWindow()
        const pane = search(w, "ra")
        const before = pane.finder.found
        const first = pane.firstAlbum()
        verify(first !== null)
        // The refined word commits at once; its answer cannot have come in this same turn.
        w.wallView.searchField.text = "raz"
        w.openFirstSearchResult()
        compare(w.searchQuery, "raz")
        compare(w.album.path, first.path)
        verify(pane.finder.found === before || pane.finder.found.albums[0].path === first.path)
    }

    // ---- The face timer follows the search, also behind the record page -----------------------
    function test_faceTimer() {
        const w = makeWindow()
        const pane = search(w, "ra")
        const timer = findChild(pane, "findFaces")
        compare(timer.interval, 1500)
        verify(timer.running)
        w.screen = "nowplaying"
        verify(!w.wallView.visible)
        verify(timer.running)
        w.screen = "wall"
        w.clearSearch()
        verify(!timer.running)
    }

    // ---- Heads and rows --------------------------------------------------------------------------
    function test_headsAndRows() {
        const w = makeWindow()
        const pane = search(w, "ra")
        // The count is written the same whatever the listener's language.
        verify(Qt.locale().name !== "en_US")
        pane.f = { artists: artistRows(2), artistsTotal: 12000,
                   genres: [{ genre: "Jazz", count: 2 }], genresTotal: 1,
                   tracks: [{ title: "A title long enough to be cut well before the end of its row, and then some more words", index: 0,
                              dir: "/x", album: "An album title that is also far too long for the row it stands in", artist: "",
                              base: "#336699" }], trackHits: 1 }
        compare(findChild(findChild(pane, "headArtists"), "findHeadSeeAll").text, "See all 12,000")
        // A group that shows nothing has no head and takes no room.
        const albumsHead = findChild(pane, "headAlbums")
        verify(!albumsHead.visible)
        compare(albumsHead.height, 0)
        // Glyph squares whatever the tint; a track without a picture shows its album's colour.
        settle(pane)
        const shelf = visibleNamed(pane, "shelfRow")[0]
        const sq = findChild(shelf, "findRowSquare")
        verify(Qt.colorEqual(sq.color, Pal.ink40))
        compare(sq.border.width, 1)
        verify(Qt.colorEqual(sq.border.color, Pal.gold10))
        compare(findChild(shelf, "findRowGlyph").text, "▤")
        const track = visibleNamed(pane, "trackRow")[0]
        const tsq = findChild(track, "findRowSquare")
        verify(Qt.colorEqual(tsq.color, "#336699"))
        compare(tsq.border.width, 0)
        // Ellipses 10 px before the right edge.
        const head = findChild(track, "findRowHead")
        const sub = findChild(track, "findRowSub")
        verify(head.truncated)
        verify(sub.truncated)
        compare(head.x + head.width, track.width - 10)
        compare(sub.x + sub.width, track.width - 10)

        // The box gives up the focus before the row acts.
        const field = w.wallView.searchField
        field.forceActiveFocus()
        verify(field.activeFocus)
        let focusWhenPicked = true
        shelf.picked.connect(() => { focusWhenPicked = field.activeFocus })
        mouseClick(shelf)
        verify(!focusWhenPicked)
        compare(w.shelfFilter, "Jazz")
        compare(w.wallView.findReturn, "ra")
        // Losing the focus noted the word.
        compare(w.recentSearches[0], "ra")
    }

    // ---- One group whole, page by page ---------------------------------------------------------
    function test_seeAllPages() {
        const w = makeWindow()
        const pane = search(w, "ra")
        const hits = pane.finder.found.trackHits
        verify(hits > 200, "the word should match over 200 tracks, it matches " + hits)
        const see = findChild(findChild(pane, "headTracks"), "findHeadSeeAll")
        const field = w.wallView.searchField
        field.forceActiveFocus()
        // Laid out first, as on screen: rows placed at their column's top until then lie over the
        // head, and the click would also open a track.
        settle(pane)
        mouseClick(see)
        verify(!field.activeFocus)
        compare(w.screen, "wall")
        compare(pane.finder.allKind, "tracks")
        verify(!findChild(pane, "findFlick").visible)
        const title = findChild(pane, "allTitle")
        compare(title.text, "·   Tracks   0")
        tryCompare(pane.finder.allRows, "length", 100, 15000)
        compare(pane.finder.allTotal, hits)
        compare(title.text, "·   Tracks   " + hits)
        const grid = pane.allGrid
        // Two columns of rows, each row 24 px narrower than its cell.
        grid.width = 700
        compare(grid.cellWidth, 350)
        grid.width = 600
        compare(grid.cellWidth, 320)
        grid.width = 700
        waitForItemPolished(grid)
        // The first page laid out taller than the view, at its top: the bottom is still to reach.
        grid.contentY = 0
        tryVerify(() => grid.contentHeight > grid.height && !grid.atYEnd, 15000)
        // Two scrolls to the bottom while the page is on its way ask for one page.
        const spy = createTemporaryObject(spyMaker, testCase, { target: pane.finder, signalName: "allChanged" })
        grid.contentY = grid.contentHeight - grid.height
        verify(grid.atYEnd)
        grid.contentY = 0
        grid.contentY = grid.contentHeight - grid.height
        const lineAt = i => { const c = grid.itemAtIndex(i); return c ? findChild(c, "allLine").item : null }
        tryVerify(() => lineAt(99) !== null, 5000)
        const last = lineAt(99)
        const lastRow = last.row
        tryCompare(pane.finder.allRows, "length", 200, 15000)
        compare(spy.count, 1)
        // The first page's cells keep their rows, not bound again; the new cells show the new rows.
        verify(lineAt(99) === last && last.row === lastRow)
        compare(last.head, pane.finder.allRows[99].title)
        tryVerify(() => lineAt(101) !== null, 5000)
        compare(lineAt(101).head, pane.finder.allRows[101].title)
        compare(lineAt(101).sub, pane.trackSub(pane.finder.allRows[101]))
        // The next scroll to the bottom, then "‹  Results" while that page is on its way: dropped.
        grid.contentY = grid.contentHeight - grid.height
        const back = findChild(pane, "allBack")
        mouseClick(back)
        compare(pane.finder.allKind, "")
        verify(findChild(pane, "findFlick").visible)
        compare(pane.finder.allRows.length, 0)
    }

    function test_cellsOfTheList_data() {
        return [
            { tag: "700 px", width: 700, cell: 350, row: 326 },
            { tag: "600 px", width: 600, cell: 320, row: 296 }
        ]
    }
    function test_cellsOfTheList(data) {
        const w = makeWindow()
        const pane = search(w, "ra")
        pane.finder.seeAll("tracks")
        tryVerify(() => pane.finder.allRows.length > 0, 15000)
        const grid = pane.allGrid
        grid.width = data.width
        compare(grid.cellWidth, data.cell)
        let cells = []
        tryVerify(() => { cells = visibleNamed(grid, "allLine"); return cells.length > 0 && cells[0].item })
        compare(cells[0].item.width, data.row)
        compare(cells[0].item.height, 56)
    }

    // ---- Back from an artist opened from a whole group: the same rows and place ----------------
    function test_backFromAnArtist() {
        const w = makeWindow()
        const pane = search(w, "Ra")
        const found = pane.finder.found
        const spy = createTemporaryObject(spyMaker, testCase, { target: pane.finder, signalName: "foundChanged" })
        // From the grouped view: the face opens the artist's wall, the back step brings the same results.
        settle(pane)
        const face = visibleNamed(pane, "findFace")[0]
        const who = face.who
        mouseClick(face)
        compare(w.artistFilter, who)
        compare(w.searchQuery, "")
        compare(w.wallView.findReturn, "Ra")
        verify(!pane.visible)
        w.wallView.leaveScope()
        compare(w.searchQuery, "ra")
        compare(w.wallView.searchField.text, "Ra")
        verify(pane.visible)
        compare(spy.count, 0)
        verify(pane.finder.found === found || JSON.stringify(pane.finder.found) === JSON.stringify(found))

        // From the whole group of artists, scrolled: back gives the same rows and place, no new page.
        pane.finder.seeAll("artists")
        tryVerify(() => pane.finder.allRows.length > 0, 15000)
        const grid = pane.allGrid
        grid.height = 200
        const loaded = pane.finder.allRows.length
        const allSpy = createTemporaryObject(spyMaker, testCase, { target: pane.finder, signalName: "allChanged" })
        grid.contentY = Math.max(0, Math.min(156, grid.contentHeight - grid.height - 1))
        const place = grid.contentY
        let cell = null
        tryVerify(() => { const c = visibleNamed(grid, "allArtist"); cell = c.length ? c[0].item : null; return cell !== null })
        pane.openArtist(cell.who)
        compare(w.artistFilter, cell.who)
        w.wallView.leaveScope()
        verify(pane.visible)
        compare(pane.finder.allKind, "artists")
        compare(pane.finder.allRows.length, loaded)
        compare(grid.contentY, place)
        compare(allSpy.count, 0)
    }

    // ---- The results cover the shelves: none is made, counted or paged under them ---------------
    function test_noShelvesUnderTheResults() {
        const w = makeWindow()
        const flick = findChild(w.wallView, "shelvesFlick")
        w.libraryTab = "albums"
        w.shelfFilter = "Jazz"
        tryVerify(() => flick.visible && flick.count === 1, 10000)
        const pane = search(w, "Ra")
        verify(w.wallView.findMode)
        verify(!flick.visible)
        compare(flick.count, 0)
        // A shelf opened from the results is made; back at the results it goes again.
        pane.openShelf("Jazz")
        tryVerify(() => flick.visible && flick.count === 1, 10000)
        w.wallView.leaveScope()
        verify(w.wallView.findMode)
        compare(flick.count, 0)
    }

    // ---- A shelf counted again keeps its place and its tiles; another question starts at the top --
    function test_shelfPlaceAcrossCounts() {
        const w = makeWindow()
        const flick = findChild(w.wallView, "shelvesFlick")
        w.libraryTab = "albums"
        w.shelfFilter = "Jazz"
        tryVerify(() => flick.visible && flick.count === 1 && flick.itemAtIndex(0) !== null, 10000)
        const shelf = flick.itemAtIndex(0)
        const grid = findChild(shelf, "grid")
        const pages = findChild(shelf, "pageModel")
        tryVerify(() => !pages.counting && pages.count > 30 && grid.count === pages.count, 10000)
        tryVerify(() => grid.contentHeight > grid.height + 600, 10000)
        grid.contentY = grid.originY + 600
        const place = grid.contentY
        const row = grid.indexAt(40, place + 40)
        verify(row > 0)
        const tile = grid.itemAtIndex(row)
        verify(tile !== null)
        const counted = createTemporaryObject(spyMaker, testCase, { target: pages, signalName: "countChanged" })
        pages.refreshTick = pages.refreshTick + 1
        counted.wait(10000)
        compare(grid.contentY, place)
        verify(grid.itemAtIndex(row) === tile, "the tile was not made again")
        tryVerify(() => String(tile.albumData.path || "") !== "", 10000)
        const pin = String(tile.albumData.path)

        // Pinned folders are another question: the grid goes back to its top.
        w.cratePins = { key: "Jazz", dirs: [pin] }
        counted.wait(10000)
        tryCompare(grid, "contentY", grid.originY, 5000)
        tryVerify(() => grid.itemAtIndex(0) !== null && grid.itemAtIndex(0).albumData.path === pin, 10000)
    }

    Component {
        id: spyMaker
        SignalSpy {}
    }
}
