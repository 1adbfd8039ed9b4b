import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// Where the wall stands in the library and the list models behind it, on a generated library of
// 60 albums: the models' bindings, the artist directory that waits for its tab, the place saved
// 800 ms after a burst of changes and restored by the next window, the view choices, and the
// opening of work and box pages.
TestCase {
    id: testCase
    name: "LibraryPlace"
    when: windowShown

    property var windows: []

    function makeWindow(extra) {
        const objects = { vizAvailable: false }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        return w
    }

    function init() {
        for (const key of ["libraryResume", "lastLibrary", "artistWallOrder", "artistSort", "genresAsList",
                           "artistsAsList"])
            library.setUiVar(key, "")
        library.setUiVar("showComposers", 1)
        library.setUiVar("versionsShelf", 1)
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    // The place timer has run out (or was never started).
    function placeSettled(w) {
        const timer = findChild(w, "libPlaceSave")
        verify(timer !== null)
        tryVerify(() => !timer.running, 5000)
    }

    function test_coverDecodePx_data() {
        return [
            { tag: "1", ratio: 1, px: 256 }, { tag: "1.25", ratio: 1.25, px: 320 },
            { tag: "1.5", ratio: 1.5, px: 384 }, { tag: "1.75", ratio: 1.75, px: 384 },
            { tag: "2", ratio: 2, px: 448 }, { tag: "3", ratio: 3, px: 704 },
            { tag: "4", ratio: 4, px: 896 }, { tag: "5", ratio: 5, px: 1024 },
            { tag: "0.5 (floor)", ratio: 0.5, px: 128 }, { tag: "4.44", ratio: 4.44, px: 960 },
            { tag: "4.45", ratio: 4.45, px: 1024 }
        ]
    }

    function test_coverDecodePx(data) {
        const w = makeWindow()
        compare(w.decodePxFor(data.ratio), data.px)
        compare(w.coverDecodePx, w.decodePxFor(Screen.devicePixelRatio))
        verify(Math.abs(w.coverScale - 216 / 176) < 1e-9)
    }

    function test_modelBindings() {
        const w = makeWindow()
        tryVerify(() => w.genreIndex.count > 0, 30000)
        compare(w.genreTileMin, 4, "60 albums: crates from four")
        compare(w.wallRecords, w.genreIndex.records)
        verify(w.wallRecords > 0)
        compare(w.shelfIndex.source, w.genreIndex)
        compare(w.shelfIndex.minCount, 6)
        compare(w.genreTiles.minCount, 4)
        compare(w.genreSmall.maxCount, 3)
        verify(w.genreTiles.leadRecent && w.genreList.leadRecent)
        verify(w.genreTiles.leadSeveral && w.genreList.leadSeveral)
        compare(w.noSmallShelves.count, 0)
        w.shelfFilter = "Jazz"
        w.artistFilter = "Ann"
        w.searchQuery = "blue"
        for (const m of [w.shelfIndex, w.trackResults]) {
            compare(m.shelfFilter, "Jazz")
            compare(m.artistFilter, "Ann")
        }
        compare(w.shelfIndex.searchQuery, "blue")
        compare(w.trackResults.searchQuery, "blue")
        compare(w.topResults.searchQuery, "", "never given a term")
        compare(w.artistIndex.searchQuery, "", "not bound to the search")
        compare(w.artistIndex.sort, "amount")
        compare(w.artistIndex.recentDays, 20)
        compare(w.artistIndex.recentMode, 0)
        w.versionsShelf = false
        verify(!w.genreTiles.leadSeveral && !w.genreList.leadSeveral)
    }

    function test_trackResultsQuietWhileTheGroupedResultsShow() {
        const w = makeWindow({ pageStandIns: { Wall: Qt.resolvedUrl("pages/PageStandIn.qml") } })
        verify(w.wallView !== null)
        w.searchQuery = "blue"
        compare(w.trackResults.searchQuery, "blue")
        w.wallView.findMode = true
        compare(w.trackResults.searchQuery, "")
        w.wallView.findMode = false
        compare(w.trackResults.searchQuery, "blue")
    }

    function test_artistsWaitForTheirTab() {
        const w = makeWindow()
        tryVerify(() => w.genreIndex.count > 0, 30000)
        compare(w.artistIndex.lib, null)
        compare(w.artistIndex.count, 0)
        w.artistFilter = "Nobody at all"
        compare(w.artistFilter, "Nobody at all", "the lost-artist check waits for the directory")
        w.libraryTab = "albums"
        compare(w.artistIndex.lib, null)
        w.artistFilter = ""
        w.libraryTab = "artists"
        verify(w.artistsSeen)
        compare(w.artistIndex.lib, library)
        tryVerify(() => w.artistIndex.count > 0, 30000)
        w.libraryTab = "genres"
        verify(w.artistsSeen, "once seen, always seen")
        compare(w.artistIndex.lib, library)
    }

    function test_composerPlace_data() {
        return [
            { tag: "all, composers shown", set: { libraryTab: "artists" }, place: 0 },
            { tag: "all, composers hidden", set: { showComposers: false, libraryTab: "artists" }, place: 1 },
            { tag: "composers", set: { libraryTab: "composers" }, place: 2 },
            { tag: "a composer's wall", set: { artistsFrom: "composers", artistFilter: "Bach", libraryTab: "albums" }, place: 2 },
            { tag: "an artist's wall", set: { artistsFrom: "artists", artistFilter: "Ann", libraryTab: "albums" }, place: 0 },
            { tag: "a bare albums wall opened from the composers", set: { artistsFrom: "composers", libraryTab: "albums" }, place: 0 }
        ]
    }

    function test_composerPlace(data) {
        const w = makeWindow()
        for (const k in data.set)
            w[k] = data.set[k]
        compare(w.artistIndex.composerPlace, data.place)
    }

    function test_tabChanges() {
        const w = makeWindow()
        w.workPage = { title: "W" }
        w.boxPage = { path: "/b" }
        w.libraryTab = "composers"
        compare(w.workPage, null)
        compare(w.boxPage, null)
        verify(w.composersView)
        compare(w.libraryPlaceName, "Artists")
        w.libraryTab = "genres"
        verify(w.composersView, "other tabs leave it")
        w.libraryTab = "artists"
        verify(!w.composersView)
        w.libraryTab = "playlists"
        compare(w.libraryPlaceName, "Playlists")
        w.libraryTab = "albums"
        compare(w.libraryPlaceName, "Genres")
        w.artistFilter = "Ann"
        compare(w.libraryPlaceName, "Artists")
    }

    function test_placeIsSavedAfterABurst() {
        const w = makeWindow()
        w.libraryResume = true
        compare(library.uiVar("libraryResume"), 1)
        placeSettled(w)
        compare(String(library.uiVar("lastLibrary", "")), "", "turning it on stores no place by itself")
        w.libraryTab = "albums"
        w.shelfFilter = "Jazz"
        w.severalWall = true
        const timer = findChild(w, "libPlaceSave")
        verify(timer.running)
        compare(String(library.uiVar("lastLibrary", "")), "", "nothing before the quiet")
        placeSettled(w)
        compare(String(library.uiVar("lastLibrary")),
                '{"tab":"albums","shelf":"Jazz","artist":"","recent":false,"several":true}')
        w.libraryTab = "playlists"
        w.shelfFilter = "Rock"
        placeSettled(w)
        compare(JSON.parse(library.uiVar("lastLibrary")).shelf, "Jazz", "nothing stored on the Playlists tab")
    }

    function test_nothingSavedWhenNotAsked() {
        const w = makeWindow()
        verify(!w.libraryResume)
        w.libraryTab = "artists"
        placeSettled(w)
        compare(String(library.uiVar("lastLibrary", "")), "")
    }

    function test_restore_data() {
        return [
            { tag: "an artist's wall", resume: 1,
              stored: '{"tab":"albums","shelf":"","artist":"Ann","recent":false,"several":false}',
              tab: "albums", artist: "Ann", shelf: "", recent: false, name: "Artists" },
            { tag: "new arrivals", resume: 1,
              stored: '{"tab":"albums","shelf":"","artist":"","recent":true,"several":false}',
              tab: "albums", artist: "", shelf: "", recent: true, name: "Genres" },
            { tag: "composers, missing keys", resume: 1, stored: '{"tab":"composers"}',
              tab: "composers", artist: "", shelf: "", recent: false, name: "Artists" },
            { tag: "stored as text 1", resume: "1", stored: '{"tab":"artists","shelf":"Jazz"}',
              tab: "artists", artist: "", shelf: "Jazz", recent: false, name: "Artists" },
            { tag: "playlists", resume: 1, stored: '{"tab":"playlists","shelf":"Jazz"}',
              tab: "genres", artist: "", shelf: "", recent: false, name: "Genres" },
            { tag: "an unknown tab", resume: 1, stored: '{"tab":"drawers","shelf":"Jazz"}',
              tab: "genres", artist: "", shelf: "", recent: false, name: "Genres" },
            { tag: "not JSON", resume: 1, stored: '{"tab":"albums",',
              tab: "genres", artist: "", shelf: "", recent: false, name: "Genres" },
            { tag: "JSON null", resume: 1, stored: 'null',
              tab: "genres", artist: "", shelf: "", recent: false, name: "Genres" },
            { tag: "not asked", resume: 0, stored: '{"tab":"albums","shelf":"Jazz"}',
              tab: "genres", artist: "", shelf: "", recent: false, name: "Genres" }
        ]
    }

    function test_restore(data) {
        library.setUiVar("libraryResume", data.resume)
        library.setUiVar("lastLibrary", data.stored)
        // Only what the library place itself sets back is looked at here.
        library.setUiVar("shelfFilter", "")
        library.setUiVar("artistFilter", "")
        const w = makeWindow()
        compare(w.libraryTab, data.tab)
        compare(w.artistFilter, data.artist)
        compare(w.shelfFilter, data.shelf)
        compare(w.recentWall, data.recent)
        compare(w.libraryPlaceName, data.name)
        placeSettled(w)
        // A restored place is stored again as the window now stands; one not restored stays as it was.
        if (data.tab === "genres")
            compare(String(library.uiVar("lastLibrary")), data.stored)
        else
            compare(JSON.parse(library.uiVar("lastLibrary")).tab, data.tab)
    }

    function test_versionsCrateTurnedOff_data() {
        return [
            { tag: "the Versions wall showing", set: { libraryTab: "albums", severalWall: true }, tab: "genres" },
            { tag: "versions inside a shelf", set: { libraryTab: "albums", shelfFilter: "Jazz", severalWall: true }, tab: "albums" },
            { tag: "elsewhere", set: { libraryTab: "artists" }, tab: "artists" }
        ]
    }

    function test_versionsCrateTurnedOff(data) {
        const w = makeWindow()
        for (const k in data.set)
            w[k] = data.set[k]
        w.versionsShelf = false
        compare(w.severalWall, false)
        compare(w.libraryTab, data.tab)
        verify(!library.uiBool("versionsShelf", true), "the library keeps the choice")
        w.showComposers = false
        verify(!library.uiBool("showComposers", true))
    }

    function test_viewChoices_data() {
        return [
            { tag: "defaults", stored: {}, order: "year", sort: "amount", genres: false, artists: false },
            { tag: "stored", stored: { artistWallOrder: "title", artistSort: "newest", genresAsList: "1", artistsAsList: "true" },
              order: "title", sort: "newest", genres: true, artists: true },
            { tag: "an unknown order", stored: { artistWallOrder: "colour", genresAsList: "yes" },
              order: "year", sort: "amount", genres: false, artists: false }
        ]
    }

    function test_viewChoices(data) {
        for (const k in data.stored)
            library.setUiVar(k, data.stored[k])
        const w = makeWindow()
        compare(w.artistWallOrder, data.order)
        compare(w.artistSort, data.sort)
        compare(w.genresAsList, data.genres)
        compare(w.artistsAsList, data.artists)
        w.artistWallOrder = data.order === "year" ? "title" : "year"
        compare(library.uiVar("artistWallOrder"), w.artistWallOrder)
        w.artistSort = "name"
        compare(library.uiVar("artistSort"), "name")
        compare(w.artistIndex.sort, "name")
        w.genresAsList = !data.genres
        compare(library.uiVar("genresAsList"), data.genres ? 0 : 1)
        w.artistsAsList = !data.artists
        compare(library.uiVar("artistsAsList"), data.artists ? 0 : 1)
    }

    function test_openBox() {
        const w = makeWindow()
        w.openBox(null)
        w.openBox({ title: "No path" })
        compare(w.boxPage, null, "no path, no box page")
        const tile = { path: "@1/box", title: "Box", cds: 3 }
        w.openBox(tile)
        compare(w.boxPage.path, "@1/box")
        compare(w.boxPage.cds, 3)
        tile.title = "Changed"
        compare(w.boxPage.title, "Box", "a copy")
        w.openBox({ path: "@1/other" })
        compare(w.boxPage.path, "@1/other", "a second box replaces the first")
        w.artistFilter = "Ann"
        compare(w.boxPage, null)
    }

    function test_openWork() {
        const w = makeWindow()
        const tile = { title: "Mass in B minor", key: "w1" }
        w.openWork(tile, "Bach")
        compare(w.workPage.title, "Mass in B minor")
        compare(w.workPage.composer, "Bach")
        tile.title = "Changed"
        compare(w.workPage.title, "Mass in B minor", "a copy")
        w.openWork({ title: "Another" }, "Handel")
        compare(w.workPage.title, "Mass in B minor", "one work page at a time")
        w.openWork(null, "Bach")
        compare(w.workPage.composer, "Bach")
        w.workPage = null
        w.openWork({ title: "Another" })
        compare(w.workPage.title, "Another")
        compare(w.workPage.composer, "", "no composer given")
        w.searchQuery = "x"
        compare(w.workPage, null)
    }
}
