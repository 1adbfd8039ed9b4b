import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The wall's line, tracks zone, artist band and open playlist on a real display, driven by
// scripts/wall-harness.sh: the test sets the window's state, names on its output where the
// harness is to click ("harness: click X Y [ctrl|shift]"), and checks what the clicks did. The
// window saves its own screenshots. Without the harness the test is skipped. The artist's
// photograph is put in the faces folder as a finished faces job leaves it, and a few records are
// filed under "Various Artists" with sleeves in the picture cache, for the collection's fan.
TestCase {
    id: testCase
    name: "WallHarness"
    when: windowShown

    property string shots: ""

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

        // An album by a named artist with a track word the search can use, and its artist's
        // photograph, placed before the window asks for any face.
        const fanAlbums = [3, 6, 12, 15]
        let album = null
        let term = ""
        for (let i = 0; i < 60 && !album; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (!row || !row.artist || i % 41 === 9 || fanAlbums.indexOf(i) >= 0)
                continue
            for (const t of library.tracksFor(String(row.path))) {
                for (const word of String(t.title).split(" ")) {
                    if (/^[a-z]{3,}$/.test(word) && word.length > term.length) {
                        album = row
                        term = word
                    }
                }
            }
        }
        verify(album !== null, "an album with a searchable track word")
        const face = shellTest.placeArtistFace(String(album.artist), "Harness portrait 2021.png")
        verify(face.indexOf("file://") === 0, face)
        // Four records with sleeves filed under "Various Artists": the collection's fan.
        const fanKeys = fanAlbums.map(i => shellTest.albumKey(i))
        const colours = ["#2a6fb0", "#b03a2a", "#3aa060", "#c0a030"]
        for (let k = 0; k < fanKeys.length; ++k) {
            const row = library.albumByDir(fanKeys[k])
            verify(row && String(row.cover).indexOf("file://") === 0, "album " + fanKeys[k] + " has a cached sleeve")
            verify(shellTest.writePicture(String(row.cover), colours[k], 400, 400))
            compare(shellTest.libraryExec("UPDATE albums SET artist='Various Artists' WHERE dir=?", [fanKeys[k]]), "")
        }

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
        w.shelfFilter = ""
        w.artistFilter = String(album.artist)
        w.searchQuery = term
        wall.searchField.text = term
        wall.searchDebounce.stop()
        const zone = findChild(wall, "tracksZone")
        tryVerify(() => zone.visible, 20000, "the tracks zone shows for " + term + " by " + album.artist)
        compare(wall.trackResultsModel.objectName, "trackResults", "the window's own track search")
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

        // ---- An artist's wall: the band with the photograph ----
        w.searchQuery = ""
        wall.searchField.text = ""
        wall.searchDebounce.stop()
        w.screen = "wall"
        const artistLoader = findChild(wall, "artistLoader")
        tryVerify(() => artistLoader.item !== null, 10000)
        const band = findChild(artistLoader.item, "bandName")
        tryVerify(() => band !== null && band.visible && band.text === String(album.artist), 10000)
        const bandImg = findChild(artistLoader.item, "bandImg")
        tryCompare(bandImg, "status", Image.Ready, 10000)
        compare(String(bandImg.source), face)
        verify(findChild(artistLoader.item, "bandClip").visible)
        console.log("harness: band photo " + bandImg.implicitWidth + "x" + bandImg.implicitHeight + ", gaps "
                    + JSON.stringify(findChild(artistLoader.item, "grid").holes))
        wait(800)
        snap(w, "34-wall-artist-band")

        // ---- A collection's wall: the fan of sleeves ----
        w.artistFilter = "Various Artists"
        tryVerify(() => artistLoader.item !== null && findChild(artistLoader.item, "bandFan") !== null
                        && findChild(artistLoader.item, "bandFan").visible, 30000)
        const fan = findChild(artistLoader.item, "bandFan")
        let covers = []
        tryVerify(() => {
            covers = []
            for (let i = 0; i < fan.children.length; ++i) {
                if (fan.children[i].objectName === "fanCover")
                    covers.push(fan.children[i])
            }
            return covers.length === fanKeys.length
        }, 10000, "one sleeve per record of the collection")
        verify(!findChild(artistLoader.item, "bandImg").visible || String(findChild(artistLoader.item, "bandImg").source) === "")
        console.log("harness: fan of " + covers.length)
        wait(800)
        snap(w, "35-wall-collection-fan")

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
        snap(w, "36-wall-playlist-selected")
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
        snap(w, "37-wall-playlist-playing")
        console.log("harness: playing, captured " + shellTest.capturedBytes("shared"))
        engine.stop()
        w.placed = false
        w.destroy()
        library.deletePlaylist("Harness Mix")
    }
}
