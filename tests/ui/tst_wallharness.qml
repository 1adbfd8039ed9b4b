import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The wall's line, tracks zone, artist band and open playlist on a real display, driven by
// scripts/wall-harness.sh: the test sets the window's state, names on its output where the
// harness is to click ("harness: click X Y [ctrl|shift]"), and checks what the clicks did. The
// window saves its own screenshots. Without the harness the test is skipped.
TestCase {
    id: testCase
    name: "WallHarness"
    when: windowShown

    property string shots: ""

    Component { id: rowsMaker; ListModel {} }

    function ask(item, x, y, mods) {
        const p = item.mapToGlobal(x, y)
        console.log("harness: click " + Math.round(p.x) + " " + Math.round(p.y) + (mods ? " " + mods : ""))
    }

    function snap(w, name) {
        waitForRendering(w.contentItem)
        grabImage(w.contentItem).save(shots + "/" + name + ".png")
    }

    function test_drivenByHarness() {
        shots = shellTest.env("QUENLET_HARNESS_SHOTS")
        if (shots === "")
            skip("only on a real display, driven by the harness")
        library.addFolder(shellTest.scratch())
        tryCompare(library.folders, "length", 1)
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        tryCompare(w, "visible", true)
        tryVerify(() => w.wallView !== null && w.wallView.width > 0, 20000)
        const wall = w.wallView

        // ---- A tap on a genre word moves the shelf ----
        w.libraryTab = "albums"
        w.recentWall = true
        const line = findChild(wall, "genreLine")
        tryVerify(() => line.visible && line.count > 1, 20000)
        let word = null
        tryVerify(() => (word = line.itemAtIndex(1)) !== null)
        wait(300)
        snap(w, "30-wall-genre-line")
        ask(word, word.width / 2, 15)
        tryCompare(w, "shelfFilter", word.genre, 30000)
        verify(!w.recentWall)
        wait(500)
        snap(w, "31-wall-genre-tapped")
        console.log("harness: shelf " + w.shelfFilter)

        // ---- A search inside an artist's wall: the tracks zone and the context row ----
        let album = null
        let tracks = []
        for (let i = 0; i < 60 && !album; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (row && row.artist) {
                album = row
                tracks = library.tracksFor(String(row.path))
            }
        }
        verify(album !== null && tracks.length > 0)
        const words = String(tracks[0].title).split(" ")
        const term = words.reduce((a, b) => (b.length > a.length ? b : a), "")
        // The zone is fed the album's own tracks: in this runner the generated library's track
        // search answers no rows, and the zone is what is looked at here.
        const rows = createTemporaryObject(rowsMaker, testCase)
        for (let t = 0; t < tracks.length; ++t)
            rows.append({ track: String(tracks[t].title), albumTitle: String(album.title), artist: String(album.artist),
                          cover: album.cover ? String(album.cover) : "", trackIndex: t, album: album })
        wall.trackResultsModel = rows
        w.shelfFilter = ""
        w.artistFilter = String(album.artist)
        w.searchQuery = term.toLowerCase()
        wall.searchField.text = term
        wall.searchDebounce.stop()
        const zone = findChild(wall, "tracksZone")
        tryVerify(() => zone.visible, 20000, "the tracks zone shows for " + term)
        tryCompare(zone, "height", Math.min(Math.min(wall.trackResultsModel.count, 5) * 52 + 30, 0.34 * findChild(wall, "mainArea").height), 5000)
        const ctx = findChild(wall, "contextTxt")
        verify(ctx.text.indexOf("Results for “" + term + "” by " + album.artist) === 0, ctx.text)
        wait(500)
        snap(w, "32-wall-tracks-zone")
        const list = findChild(zone, "tracksList")
        let first = null
        tryVerify(() => (first = list.itemAtIndex(0)) !== null)
        const opened = first.album
        ask(first, 100, 26)
        tryCompare(w, "screen", "nowplaying", 30000)
        compare(String(w.album.path), String(opened.path))
        console.log("harness: opened " + w.album.path)
        wait(500)
        snap(w, "33-wall-track-opened")

        // ---- An artist's wall: the band ----
        w.searchQuery = ""
        wall.searchField.text = ""
        wall.searchDebounce.stop()
        w.screen = "wall"
        tryVerify(() => findChild(wall, "artistLoader").item !== null, 10000)
        const band = findChild(findChild(wall, "artistLoader").item, "bandName")
        tryVerify(() => band !== null && band.visible && band.text === String(album.artist), 10000)
        wait(800)
        snap(w, "34-wall-artist-band")

        // ---- The open playlist: Ctrl and Shift select, Remove takes the rows out, a click plays ----
        const made = shellTest.scratch() + "/harness-tone.wav"
        compare(shellTest.run("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=2:sample_rate=44100", "-ac", "2",
                                         "-c:a", "pcm_s16le", made]), 0)
        const entries = [{ path: made, title: "A tone", artist: "The Rig", albumTitle: "Harness", time: "0:02" }]
        for (let i = 1; i < 8; ++i)
            entries.push({ path: "/nowhere/" + i + ".flac", title: "Song " + i, artist: "Player " + i,
                           albumTitle: "Record", time: "73:0" + i })
        library.addToPlaylist("Harness Mix", entries)
        w.artistFilter = ""
        w.libraryTab = "playlists"
        w.openPlaylist = "Harness Mix"
        const loader = findChild(wall, "plLoader")
        tryVerify(() => loader.item !== null, 10000)
        const flick = findChild(loader.item, "plFlick")
        let r2 = null
        tryVerify(() => (r2 = flick.itemAtIndex(2)) !== null && flick.height > 0)
        wait(300)
        ask(r2, 300, 26, "ctrl")
        tryCompare(w, "plSel", [2], 30000)
        ask(flick.itemAtIndex(4), 300, 26, "shift")
        tryVerify(() => w.plSel.length === 3, 30000)
        compare(w.plSel.slice().sort(), [2, 3, 4])
        wait(300)
        snap(w, "35-wall-playlist-selected")
        const pill = findChild(loader.item, "removePill")
        ask(pill, pill.width / 2, pill.height / 2)
        tryVerify(() => w.playlistTracks("Harness Mix").length === 5, 30000)
        const saved = JSON.parse(shellTest.readFile(shellTest.playlistsFile()))
        const mix = (Array.isArray(saved) ? saved : saved.playlists).filter(p => p.name === "Harness Mix")[0]
        compare(mix.tracks.map(t => t.title), ["A tone", "Song 1", "Song 5", "Song 6", "Song 7"])
        console.log("harness: removed, " + mix.tracks.length + " left in the file")
        const before = shellTest.capturedBytes("shared")
        ask(flick.itemAtIndex(0), 300, 26)
        tryCompare(w, "npKey", "pl:Harness Mix", 30000)
        tryVerify(() => shellTest.capturedBytes("shared") > before + 44100, 30000, "the tone reached the rig's default output")
        wait(300)
        snap(w, "36-wall-playlist-playing")
        console.log("harness: playing, captured " + shellTest.capturedBytes("shared"))
        engine.stop()
        w.placed = false
        w.destroy()
        library.deletePlaylist("Harness Mix")
    }
}
