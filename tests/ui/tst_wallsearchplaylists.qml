import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The Playlists place in the real window: the rows and their counts, the new-playlist line over
// the real playlists file, the way back to the search results, and a file that cannot be written.
TestCase {
    id: testCase
    name: "WallSearchPlaylists"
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

    function init() {
        for (const name of library.playlists.map(p => String(p.name)))
            library.deletePlaylist(name)
        compare(library.playlists.length, 0)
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

    function paneOf(w) { return findChild(w.wallView, "playlistsPane") }
    function stored() { return JSON.parse(shellTest.readFile(shellTest.playlistsFile())).map(p => p.name) }

    function rowsOf(pane) {
        const col = findChild(pane, "plCol")
        return Array.from(col.children).filter(c => c.objectName === "plRow" && c.visible)
    }

    // Opens the name field with a tap and types `text` into it.
    function typeName(w, text) {
        const pane = paneOf(w)
        w.libraryTab = "playlists"
        tryVerify(() => findChild(pane, "plList").visible)
        const words = findChild(pane, "newPlWords")
        verify(words.visible)
        mouseClick(words)
        verify(w.addingPlaylist)
        const field = pane.newPlField
        verify(field.visible)
        verify(field.activeFocus)
        field.text = text
        return field
    }

    // ---- Creating from the name field ------------------------------------------------------------
    function test_create_data() {
        const letters = "n".repeat(199)
        return [
            { tag: "blanks and angle brackets", typed: "  Jazz <Night>  ", opens: "Jazz Night" },
            { tag: "250 characters", typed: "x".repeat(250), opens: "x".repeat(200) },
            { tag: "cut before a pair", typed: letters + "𝄞", opens: letters },
            { tag: "only angle brackets", typed: "<<>>", opens: "" },
            { tag: "blank", typed: "   ", opens: "" }
        ]
    }
    function test_create(data) {
        const w = makeWindow()
        const field = typeName(w, data.typed)
        w.shelfFilter = "Jazz"
        w.libraryTab = "playlists"
        keyClick(Qt.Key_Return)
        compare(w.openPlaylist, data.opens)
        compare(w.addingPlaylist, false)
        compare(field.text, "")
        if (data.opens === "") {
            compare(library.playlists.length, 0)
            compare(w.shelfFilter, "Jazz")
            return
        }
        // The page opens exactly the name stored, in memory and in the file.
        compare(library.playlists.map(p => p.name), [data.opens])
        compare(stored(), [data.opens])
        compare(w.shelfFilter, "")
        compare(w.artistFilter, "")
        compare(w.libraryTab, "playlists")
        tryVerify(() => w.wallView.playlistLoader.item !== null)
    }

    function test_sameNameAndCase() {
        const w = makeWindow()
        typeName(w, "Jazz")
        keyClick(Qt.Key_Return)
        w.openPlaylist = ""
        typeName(w, "Jazz")
        keyClick(Qt.Key_Enter)
        compare(w.openPlaylist, "Jazz")
        compare(stored(), ["Jazz"])
        w.openPlaylist = ""
        typeName(w, "jazz")
        keyClick(Qt.Key_Return)
        compare(w.openPlaylist, "jazz")
        compare(stored(), ["Jazz", "jazz"])
    }

    // ---- Escape forgets; an open field stays open across places -------------------------------
    function test_fieldAcrossPlaces() {
        const w = makeWindow()
        const pane = paneOf(w)
        const field = typeName(w, "Half typed")
        w.libraryTab = "genres"
        verify(!findChild(pane, "plList").visible)
        w.libraryTab = "playlists"
        verify(w.addingPlaylist)
        verify(field.visible)
        compare(field.text, "Half typed")
        field.forceActiveFocus()
        keyClick(Qt.Key_Escape)
        compare(w.addingPlaylist, false)
        compare(library.playlists.length, 0)
        const again = typeName(w, "")
        compare(again.text, "")
    }

    // ---- Rows: counts, the open, the filters --------------------------------------------------
    function test_rows() {
        const w = makeWindow()
        const pane = paneOf(w)
        library.createPlaylist("Empty")
        library.addToPlaylist("One", [{ path: "/music/a/01.flac", title: "First", artist: "A", album: "Al" }])
        w.libraryTab = "playlists"
        tryVerify(() => rowsOf(pane).length === 2)
        const rows = rowsOf(pane)
        compare(findChild(rows[0], "plName").text, "Empty")
        compare(findChild(rows[0], "plCount").text, "0 tracks")
        compare(findChild(rows[1], "plName").text, "One")
        compare(findChild(rows[1], "plCount").text, "1 track")
        // An entry without tracks counts none.
        compare(pane.countLine({ name: "Bare" }), "0 tracks")
        // The column: at x 40, at most 560 wide; the new line comes last.
        const col = findChild(pane, "plCol")
        waitForItemPolished(col)
        compare(col.x, 40)
        compare(col.width, Math.min(findChild(pane, "plList").width - 80, 560))
        verify(findChild(pane, "newPlLine").y > rows[1].y)

        w.shelfFilter = "Jazz"
        w.artistFilter = "Ann Arbor"
        w.libraryTab = "playlists"
        mouseClick(rows[1])
        compare(w.openPlaylist, "One")
        compare(w.shelfFilter, "")
        compare(w.artistFilter, "")
        compare(w.libraryTab, "playlists")
        // Not opened from the results: no way back to them.
        verify(!findChild(pane, "plBack").visible)
    }

    // ---- "‹  Results" over a playlist opened from the results only ------------------------------
    function test_backToResults() {
        const w = makeWindow()
        library.createPlaylist("Road trip")
        const field = w.wallView.searchField
        field.text = "Road"
        tryCompare(w, "searchQuery", "road", 3000)
        const results = findChild(w.wallView, "findPane")
        tryVerify(() => results.lists.length === 1, 15000)
        const spy = createTemporaryObject(spyMaker, testCase, { target: results.finder, signalName: "foundChanged" })
        waitForItemPolished(findChild(results, "findLower"))
        waitForItemPolished(findChild(results, "rightCol"))
        const row = Array.from(findChild(results, "rightCol").children).filter(c => c.objectName === "listRow")[0]
        mouseClick(row)
        compare(w.openPlaylist, "Road trip")
        compare(w.libraryTab, "playlists")
        compare(w.wallView.findReturnList, "Road trip")
        const pane = paneOf(w)
        const back = findChild(pane, "plBack")
        verify(back.visible)
        compare(back.text, "‹  Results")
        // Clear of the top bar's line and of the playlist's title: no line runs through the words.
        const line = findChild(w.wallView, "barLine")
        const lineBottom = line.mapToItem(pane, 0, line.height).y
        verify(back.y >= lineBottom, "the words start at " + back.y + ", the bar's line ends at " + lineBottom)
        tryVerify(() => w.wallView.playlistView !== null)
        const title = findChild(w.wallView.playlistView, "plTitle")
        verify(back.y + back.height <= title.mapToItem(pane, 0, 0).y + 4,
               "the words end at " + (back.y + back.height) + ", the title starts at " + title.mapToItem(pane, 0, 0).y)
        mouseClick(back)
        compare(w.openPlaylist, "")
        compare(w.searchQuery, "road")
        compare(field.text, "Road")
        verify(results.visible)
        compare(spy.count, 0)

        // Closed and opened again from the pane: no way back.
        mouseClick(row)
        verify(back.visible)
        w.openPlaylist = ""
        w.libraryTab = "playlists"
        tryVerify(() => rowsOf(pane).length === 1)
        waitForItemPolished(findChild(pane, "plCol"))
        mouseClick(rowsOf(pane)[0])
        compare(w.openPlaylist, "Road trip")
        verify(!back.visible)
    }

    // ---- A playlists file that cannot be written --------------------------------------------------
    function test_saveFailureShowsTheNote() {
        const w = makeWindow()
        const file = shellTest.playlistsFile()
        compare(shellTest.run("rm", ["-f", file]), 0)
        compare(shellTest.run("mkdir", ["-p", file + "/keep"]), 0)
        ignoreWarning(new RegExp("^playlists NOT saved"))
        ignoreWarning(new RegExp("^\\[db\\] NOT SAVED: your playlists"))
        typeName(w, "Unsaved")
        keyClick(Qt.Key_Return)
        compare(w.openPlaylist, "Unsaved")
        compare(library.playlists.map(p => p.name), ["Unsaved"])
        compare(w.saveNote, "Not saved: your playlists. The library was busy. Please try again in a moment.")
        compare(shellTest.run("test", ["-d", file + "/keep"]), 0)
        compare(shellTest.run("rm", ["-rf", file]), 0)
    }

    Component {
        id: spyMaker
        SignalSpy {}
    }
}
