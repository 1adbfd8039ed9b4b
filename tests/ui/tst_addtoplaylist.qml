import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// Adding tracks to a playlist through the window's overlay, on the real Library and its
// playlists file.
TestCase {
    id: testCase
    name: "AddToPlaylist"
    when: windowShown

    property var windows: []
    readonly property var one: ({ title: "Aria", time: "3:01", path: "/m/Bach/01.flac", artist: "Ann",
                                  genre: "Classical", cover: "", albumTitle: "Bach" })
    readonly property var two: ({ title: "Gigue", time: "2:10", path: "/m/Bach/02.flac", artist: "Ann",
                                  genre: "Classical", cover: "", albumTitle: "Bach" })

    function makeWindow() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "visibility", Window.Maximized)
        w.requestActivate()
        tryVerify(() => w.active)
        const ov = findChild(w, "addOv")
        verify(ov !== null)
        return { w: w, ov: ov }
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function part(ov, name) {
        const p = findChild(ov, name)
        verify(p !== null, name)
        return p
    }

    function named(name) {
        return library.playlists.filter(p => p.name === name)
    }

    function rowOf(ov, name) {
        for (let i = 0; i < library.playlists.length; ++i) {
            if (library.playlists[i].name === name)
                return part(ov, "playlistRow-" + i)
        }
        return null
    }

    // Runs first: the library of this run has no playlists yet.
    function test_a_withoutPlaylists() {
        const m = makeWindow()
        compare(library.playlists.length, 0)
        m.ov.openFor([one])
        verify(m.ov.visible)
        verify(m.ov.activeFocus)
        compare(findChild(m.ov, "playlistRow-0"), null)
        verify(part(m.ov, "newPlaylist").visible)
        compare(part(m.ov, "addCard").width, 300)
        m.ov.close()
        verify(!m.ov.visible)
        verify(!m.ov.activeFocus, "a hidden overlay keeps no keyboard")
    }

    function test_b_newPlaylistByName() {
        const m = makeWindow()
        m.ov.openFor([one, two])
        mouseClick(part(m.ov, "newPlaylist"))
        verify(m.ov.naming)
        const field = part(m.ov, "playlistName")
        tryVerify(() => field.activeFocus)
        field.text = " Evening "
        field.accepted()
        verify(!m.ov.visible)
        compare(named("Evening").length, 1, "blanks around the name are trimmed")
        compare(named("Evening")[0].tracks.map(t => t.title), ["Aria", "Gigue"])
        const saved = JSON.parse(shellTest.readFile(shellTest.playlistsFile()))
        verify(JSON.stringify(saved).indexOf("Evening") >= 0, "the playlists file holds the new playlist")
        verify(JSON.stringify(saved).indexOf("Gigue") >= 0)
    }

    function test_c_pickARow() {
        const m = makeWindow()
        m.ov.openFor([one])
        compare(m.ov.naming, false)
        compare(part(m.ov, "playlistName").text, "", "every opening starts with an empty name")
        const row = rowOf(m.ov, "Evening")
        compare(row.children[1].text, "2", "the row shows its number of tracks")
        mouseClick(row)
        verify(!m.ov.visible)
        compare(named("Evening")[0].tracks.map(t => t.title), ["Aria", "Gigue", "Aria"],
                "a track the playlist holds is appended again")
    }

    function test_d_sameNameAppends() {
        const m = makeWindow()
        m.ov.openFor([two])
        m.ov.naming = true
        part(m.ov, "playlistName").text = "Evening"
        m.ov.submitName()
        compare(named("Evening").length, 1, "no second playlist of one name")
        compare(named("Evening")[0].tracks.length, 4)
    }

    function test_e_blankNameCreatesNothing() {
        const m = makeWindow()
        const before = library.playlists.length
        m.ov.openFor([one])
        mouseClick(part(m.ov, "newPlaylist"))
        part(m.ov, "playlistName").text = "   "
        m.ov.submitName()
        verify(!m.ov.visible)
        compare(library.playlists.length, before)
    }

    function test_f_rowWhileNaming() {
        const m = makeWindow()
        m.ov.openFor([two])
        mouseClick(part(m.ov, "newPlaylist"))
        part(m.ov, "playlistName").text = "Typed but dropped"
        mouseClick(rowOf(m.ov, "Evening"))
        compare(named("Typed but dropped").length, 0)
        compare(named("Evening")[0].tracks.length, 5)
    }

    function test_g_cleanedName() {
        const m = makeWindow()
        m.ov.openFor([one])
        m.ov.naming = true
        part(m.ov, "playlistName").text = "<Late> night"
        m.ov.submitName()
        compare(named("Late night").length, 1)
        compare(named("Late night")[0].tracks.length, 1, "the tracks land in the cleaned playlist")
    }

    function test_h_backdropAddsNothing() {
        const m = makeWindow()
        const before = named("Evening")[0].tracks.length
        m.ov.openFor([one])
        mouseClick(part(m.ov, "addCard"), 5, 5)
        verify(m.ov.visible, "a click on the card is the card's")
        mouseClick(part(m.ov, "addBackdrop"), 300, 300)
        verify(!m.ov.visible)
        compare(named("Evening")[0].tracks.length, before)
    }
}
