import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// Screens, the trail and the roads by which records open, on the real window and the real Library
// over a generated library (tst_opening.library). The wall and its models come with the page
// table; here the test hands in a wall stand-in with a real search box and models it makes.
TestCase {
    id: testCase
    name: "OpeningRecords"
    when: windowShown

    property var windows: []

    Component {
        id: wallStandIn
        Item {
            property alias searchField: field
            property alias searchDebounce: debounce
            property var firstFoundAlbum: null
            TextInput { id: field }
            Timer { id: debounce; interval: 180 }
        }
    }

    Component {
        id: topStandIn
        QtObject {
            property var best: ({})
            property var askedFor: []
            function bestMatchFor(term) { askedFor.push(term); return best }
        }
    }

    Component {
        id: shelfStandIn
        QtObject {
            property var first: ({})
            function firstMatch() { return first }
        }
    }

    Component {
        id: artistsStandIn
        QtObject {
            property int count: 0
            property var names: []
            function contains(name) { return names.indexOf(name) >= 0 }
        }
    }

    function makeWindow() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        return w
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        library.setUiVar("recentSearches", undefined)
    }

    function record(i) {
        const a = library.albumByDir(shellTest.albumKey(i))
        verify(a.title !== undefined && a.title !== "", "generated album " + i)
        return a
    }

    function test_openAlbum() {
        const w = makeWindow()
        const a = record(1)
        w.npCued = true
        w.pageIndex = 3
        w.openVersionsNext = true
        w.openingRecord = record(2)
        w.openAlbum(a, 2)
        compare(w.screen, "nowplaying")
        compare(w.npPath, a.path)
        compare(w.album.tracklist.length, a.tracks)
        verify(a.tracklist === undefined, "the wall's map is never changed")
        compare(w.currentTrack, 2)
        compare(w.pageIndex, 0)
        compare(w.npCued, false)
        compare(w.openingRecord, null)
        compare(w.openVersionsNext, false)
        compare(String(library.uiVar("screen")), "nowplaying")
        w.openAlbum(a, -1)
        compare(w.currentTrack, 0)
        w.openAlbumShowing(a, true)
        compare(w.openVersionsNext, true)
    }

    // Nine person hops keep the last eight records left; any other opening starts afresh.
    function test_trail() {
        const w = makeWindow()
        w.openAlbum(record(0))
        for (let i = 1; i <= 9; ++i)
            w.openAlbum(record(i), 0, true)
        compare(w.trail.length, 8)
        compare(w.trail[0].path, shellTest.albumKey(1))
        compare(w.trail[7].path, shellTest.albumKey(8))
        compare(w.trail[7].title, record(8).title)
        w.openAlbum(record(10))
        compare(w.trail.length, 0)
        // A hop while the page has no record with a folder empties the trail.
        w.openAlbum(record(11))
        w.openAlbum(record(12), 0, true)
        compare(w.trail.length, 1)
        w.album = { title: "Loose", tracklist: [{ title: "x" }] }
        w.openAlbum(record(13), 0, true)
        compare(w.trail.length, 0)
    }

    function test_goBackTo() {
        const w = makeWindow()
        w.openAlbum(record(20))
        w.openAlbum(record(21), 0, true)
        w.openAlbum(record(22), 0, true)
        w.openAlbum(record(23), 0, true)
        compare(w.trail.length, 3)
        w.goBackTo(3)
        w.goBackTo(-1)
        compare(w.trail.length, 3)
        w.screen = "settings"
        w.currentTrack = 2
        w.pageIndex = 1
        w.goBackTo(1)
        compare(w.trail.length, 1)
        compare(w.npPath, shellTest.albumKey(21))
        compare(w.album.tracklist.length, record(21).tracks)
        compare(w.currentTrack, 0)
        compare(w.pageIndex, 0)
        compare(w.screen, "settings")
        w.goBackTo(0)
        compare(w.trail.length, 0)
        compare(w.npPath, shellTest.albumKey(20))
        // A folder that is no record any more cuts the trail and leaves the page as it is.
        w.trail = [{ path: "@1/gone/away", title: "Gone" }, { path: shellTest.albumKey(24), title: "" }]
        w.goBackTo(0)
        compare(w.trail.length, 0)
        compare(w.npPath, shellTest.albumKey(20))
    }

    function test_albumWithTracksAndKey() {
        const w = makeWindow()
        compare(w.albumWithTracks(undefined), undefined)
        const own = { title: "Pick", synthetic: true, tracklist: [{ title: "one" }] }
        verify(w.albumWithTracks(own) === own)
        const bare = w.albumWithTracks({ title: "No folder" })
        compare(bare.title, "No folder")
        compare(bare.tracklist, undefined)
        compare(w.albumKey(undefined), "")
        compare(w.albumKey({ title: "T" }), "T|")
        compare(w.albumKey({ artist: "A" }), "|A")
        compare(w.albumKey({ path: "@1/x", title: "T" }), "@1/x")
    }

    // The version question: only the latest counts, a changed screen drops it, and a folder that
    // is no record opens the tile's own.
    function test_openRecord() {
        const w = makeWindow()
        const a = record(30), b = record(31), c = record(32)
        w.openRecord(undefined)
        w.openRecord({ title: "no folder" })
        compare(w.openingRecord, null)

        // The library's own answers come later; the test answers first on the same signal.
        w.openRecord(a, false)
        w.openRecord(b, true)
        library.versionToOpen(a.path, a.path)
        compare(w.screen, "wall")
        library.versionToOpen(b.path, c.path)
        compare(w.screen, "nowplaying")
        compare(w.npPath, c.path)
        compare(w.openVersionsNext, true)
        compare(w.openingRecord, null)

        w.screen = "wall"
        w.openRecord(a, false)
        w.screen = "settings"
        library.versionToOpen(a.path, a.path)
        compare(w.screen, "settings")
        compare(w.openingRecord, null)

        w.screen = "wall"
        w.openRecord(a, false)
        w.openAlbum(b)
        library.versionToOpen(a.path, a.path)
        compare(w.npPath, b.path)

        w.screen = "wall"
        w.openRecord(a, false)
        library.versionToOpen(a.path, "@1/not/a/record")
        compare(w.npPath, a.path)
        compare(w.openVersionsNext, false)
    }

    // The library's own question: a record of no family opens itself.
    function test_openRecordWithoutVersions() {
        const w = makeWindow()
        const a = record(33)
        w.openRecord(a, false)
        tryCompare(w, "npPath", a.path)
        compare(w.screen, "nowplaying")
    }

    function test_noteSearch() {
        const w = makeWindow()
        w.noteSearch("x")
        w.noteSearch("  ")
        compare(w.recentSearches.length, 0)
        w.noteSearch("  Bach ")
        w.noteSearch("miles")
        w.noteSearch("BACH")
        compare(w.recentSearches, ["BACH", "miles"])
        for (let i = 0; i < 10; ++i)
            w.noteSearch("term " + i)
        compare(w.recentSearches.length, 10)
        compare(w.recentSearches[0], "term 9")
        compare(w.recentSearches[9], "term 0")
        compare(JSON.parse(library.uiVar("recentSearches")), w.recentSearches)
        // The next window starts with them.
        const again = makeWindow()
        compare(again.recentSearches, w.recentSearches)
        library.setUiVar("recentSearches", "not json")
        compare(makeWindow().recentSearches, [])
    }

    function wallWith(w) {
        const wall = wallStandIn.createObject(w.contentItem)
        w.wallView = wall
        w.topResults = topStandIn.createObject(w)
        w.shelfIndex = shelfStandIn.createObject(w)
        return wall
    }

    function test_enterInSearch() {
        const w = makeWindow()
        const wall = wallWith(w)
        w.shelfFilter = "Jazz"
        w.artistFilter = "Someone"
        // Only blanks: an empty term, nothing opens, the filters stay.
        wall.searchField.text = "   "
        w.openFirstSearchResult()
        compare(w.searchQuery, "")
        compare(w.shelfFilter, "Jazz")
        compare(w.screen, "wall")
        // The wall's first grouped result wins, without asking the ranking.
        wall.searchField.text = " Blue Train "
        wall.firstFoundAlbum = record(40)
        wall.searchDebounce.start()
        w.openFirstSearchResult()
        verify(!wall.searchDebounce.running)
        compare(w.searchQuery, "blue train")
        compare(w.shelfFilter, "")
        compare(w.artistFilter, "")
        compare(w.recentSearches[0], "Blue Train")
        compare(w.npPath, shellTest.albumKey(40))
        compare(w.topResults.askedFor.length, 0)
        compare(String(library.uiVar("searchQuery")), "blue train")
        // Then the ranking, then the shelves; a single letter commits and opens.
        w.screen = "wall"
        wall.firstFoundAlbum = null
        w.topResults.best = record(41)
        wall.searchField.text = "b"
        w.openFirstSearchResult()
        compare(w.searchQuery, "b")
        compare(w.topResults.askedFor, ["b"])
        compare(w.npPath, shellTest.albumKey(41))
        w.topResults.best = {}
        w.shelfIndex.first = record(42)
        wall.searchField.text = "zz"
        w.openFirstSearchResult()
        compare(w.npPath, shellTest.albumKey(42))
        // Nothing found: nothing opens, the term stays committed and noted.
        w.screen = "wall"
        w.shelfIndex.first = {}
        wall.searchField.text = "nothing at all"
        w.openFirstSearchResult()
        compare(w.screen, "wall")
        compare(w.searchQuery, "nothing at all")
        compare(w.recentSearches[0], "nothing at all")
    }

    function test_clearSearch() {
        const w = makeWindow()
        const wall = wallWith(w)
        wall.searchField.forceActiveFocus()
        w.clearSearch()
        verify(wall.searchField.activeFocus)
        compare(w.recentSearches.length, 0)
        wall.searchField.text = "coltrane"
        w.searchQuery = "coltrane"
        wall.searchDebounce.start()
        w.clearSearch()
        compare(wall.searchField.text, "")
        verify(!wall.searchField.activeFocus)
        verify(!wall.searchDebounce.running)
        compare(w.searchQuery, "")
        compare(w.recentSearches, ["coltrane"])
    }

    function test_pinsAndFilters() {
        const w = makeWindow()
        w.workPage = {}
        w.boxPage = {}
        w.shelfFilter = "Rock"
        compare(String(library.uiVar("shelfFilter")), "Rock")
        w.cratePins = { key: "Rock", dirs: ["@1/a", "@1/b"] }
        compare(w.pinsFor("Rock"), ["@1/a", "@1/b"])
        compare(w.pinsFor(""), [])
        w.searchQuery = "x"
        compare(w.pinsFor("Rock"), [])
        compare(w.workPage, null)
        compare(w.boxPage, null)
        w.searchQuery = ""
        w.artistFilter = "A"
        compare(w.pinsFor("Rock"), [])
        w.artistFilter = ""
        compare(w.pinsFor("Rock"), ["@1/a", "@1/b"])
        w.recentWall = true
        compare(w.pinsFor("Rock"), [])
        compare(w.cratePins.key, "\u0002none")
        w.cratePins = { key: "\u0001versions", dirs: ["@1/c"] }
        w.severalWall = true
        compare(w.pinsFor("\u0001versions"), [])
        w.cratePins = { key: "Rock", dirs: ["@1/a"] }
        w.shelfFilter = "Pop"
        compare(w.pinsFor("Rock"), [])
    }

    // A restored queue entry stays cued only while its own playlist is the open one.
    function test_openPlaylist() {
        const w = makeWindow()
        w.npKey = "pl:Evening"
        w.npCued = true
        w.openPlaylist = "Evening"
        compare(w.npCued, true)
        compare(String(library.uiVar("openPlaylist")), "Evening")
        w.openPlaylist = "Morning"
        compare(w.npCued, false)
        compare(String(library.uiVar("openPlaylist")), "Morning")
    }

    function test_lostArtist() {
        const w = makeWindow()
        const artists = artistsStandIn.createObject(w)
        artists.names = ["Kept"]
        w.artistIndex = artists
        w.artistFilter = "Gone"
        artists.count = 1   // the list has not been seen yet: nothing happens
        compare(w.artistFilter, "Gone")
        w.artistsSeen = true
        artists.count = 2
        compare(w.artistFilter, "")
        w.artistFilter = "Kept"
        artists.count = 3
        compare(w.artistFilter, "Kept")
    }

    function test_creditLine_data() {
        return [
            { tag: "no licence", author: "A", licence: "", line: "" },
            { tag: "PDM", author: "A", licence: "PDM-owner", line: "" },
            { tag: "public domain", author: "A", licence: "Public domain", line: "" },
            { tag: "CC0", author: "A", licence: "CC0", line: "" },
            { tag: "no restrictions", author: "A", licence: "No restrictions", line: "" },
            { tag: "copyrighted free use", author: "A", licence: "Copyrighted free use", line: "" },
            { tag: "CC BY without an author", author: "", licence: "CC BY-SA 4.0",
              line: "photo see the file page · CC BY-SA 4.0 · Wikimedia" },
            { tag: "GFDL", author: "Jan Smit", licence: "GFDL", line: "photo Jan Smit · GFDL · Wikimedia" },
        ]
    }

    function test_creditLine(data) {
        const w = makeWindow()
        compare(w.creditLine(data.author, data.licence), data.line)
    }

    function test_timeLeft_data() {
        return [
            { tag: "-1", sec: -1, text: "" },
            { tag: "59", sec: 59, text: "  ·  less than a minute left" },
            { tag: "89", sec: 89, text: "  ·  about a minute left" },
            { tag: "90", sec: 90, text: "  ·  about 2 minutes left" },
            { tag: "3570", sec: 3570, text: "  ·  about 1 hour left" },
            { tag: "5400", sec: 5400, text: "  ·  about 1 hour 30 min left" },
            { tag: "7080", sec: 7080, text: "  ·  about 2 hours left" },
        ]
    }

    function test_timeLeft(data) {
        const w = makeWindow()
        compare(w.timeLeft(data.sec), data.text)
    }

    function test_wheelPx_data() {
        return [
            { tag: "mouse notch", px: Qt.point(0, 0), angle: Qt.point(0, 120), horiz: false, out: 120 },
            { tag: "tilt, sideways", px: Qt.point(0, 0), angle: Qt.point(120, 0), horiz: true, out: 120 },
            { tag: "tilt, upright", px: Qt.point(0, 0), angle: Qt.point(120, 0), horiz: false, out: 0 },
            { tag: "trackpad", px: Qt.point(3, -7), angle: Qt.point(0, -120), horiz: false, out: -7 },
            { tag: "trackpad sideways", px: Qt.point(5, 0), angle: Qt.point(0, 0), horiz: true, out: 5 },
        ]
    }

    function test_wheelPx(data) {
        const w = makeWindow()
        compare(w.wheelPx({ pixelDelta: data.px, angleDelta: data.angle }, data.horiz), data.out)
    }

    function test_smallHelpers() {
        const w = makeWindow()
        compare(w.groupNum(154438), Number(154438).toLocaleString(Qt.locale(), "f", 0))
        compare(w.groupNum(undefined), "0")
        compare(w.folderDisplay(""), "")
        w.openFolder("")
        compare(w.albumDbSize, "")
        w.copyToClipboard("<b>Title</b>")
        compare(findChild(w.contentItem, "clipHelper").text, "")
        compare(w.devCompareFirst, 0)
        compare(w.blindTest, false)
    }

    // The real window opens a generated record through the version question and is still drawn,
    // with no warning from its QML; the record's folder is what the next start reads back.
    function test_openedRecordOnTheRealWindow() {
        failOnWarning(/qrc:\/QuenletUi\//)
        const w = makeWindow()
        tryCompare(w, "visible", true)
        waitForRendering(w.contentItem)
        const before = grabImage(w.contentItem)
        const a = record(50)
        w.openRecord(a, false)
        tryCompare(w, "npPath", a.path)
        tryCompare(w, "albumArtLoading", false, 30000)
        waitForRendering(w.contentItem)
        const after = grabImage(w.contentItem)
        compare(after.width, before.width)
        // The record page leaves its right margin to the window's ground.
        const x = after.width - 20, y = Math.floor(after.height / 2)
        verify(Qt.colorEqual(after.pixel(x, y), before.pixel(x, y)), "the ground is still drawn")
        verify(Qt.colorEqual(after.pixel(x, 10), Pal.ink01), "the title bar is still drawn")
        compare(String(library.uiVar("albumPath")), a.path)
        compare(shellTest.albumRowsFor(String(library.uiVar("albumPath"))), 1)
    }

    // Driven from outside on a real display (scripts/record-harness.sh): the record opens, the
    // harness presses the close button with xdotool, and the folder saved for the next start is
    // the record's location key.
    function test_closedByHand() {
        const shots = shellTest.env("QUENLET_HARNESS_SHOTS")
        if (shots === "")
            skip("only on a real display, driven by the harness")
        const w = makeWindow()
        tryCompare(w, "visible", true)
        waitForRendering(w.contentItem)
        grabImage(w.contentItem).save(shots + "/record-before.png")
        const a = record(51)
        w.openRecord(a, false)
        tryCompare(w, "npPath", a.path)
        tryCompare(w, "albumArtLoading", false, 30000)
        waitForRendering(w.contentItem)
        grabImage(w.contentItem).save(shots + "/record-after.png")
        // A music folder keeps the rail on the wall too, so the harness can go there and back.
        library.addFolder(shellTest.scratch())
        tryCompare(library.folders, "length", 1)
        console.log("harness: ready for the close button")
        tryVerify(() => !w.visible, 90000, "the close button was not pressed")
        console.log("harness: screen " + w.screen + ", tab " + w.libraryTab)
        compare(String(library.uiVar("albumPath")), a.path)
        compare(shellTest.albumRowsFor(String(library.uiVar("albumPath"))), 1)
        console.log("harness: albumPath " + library.uiVar("albumPath"))
    }
}
