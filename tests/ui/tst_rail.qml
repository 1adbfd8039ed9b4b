import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The rail: its place and colours, which word is lit and which is dimmed, and where each word
// takes the window. The window is the real one; a phone is a stand-in of the remote server.
TestCase {
    id: testCase
    name: "Rail"
    when: windowShown

    property var windows: []

    Component {
        id: remoteStandIn
        QtObject {
            property var phonePlayback: ({})
            property bool phonePlaying: false
            property bool phoneActive: false
            property bool phoneReachable: true
            property var remoteOutputs: []
            property var albums: ({})
            property var asked: []
            function phoneCommand(c, ms) {}
            function albumForDir(dir) {
                asked = asked.concat([dir])
                return albums[dir] || {}
            }
        }
    }

    // The rail shows on the wall only while there is a music folder: every window here has one
    // unless `noFolder` is asked for.
    function makeWindow(extra, noFolder) {
        if (noFolder !== true && library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        const objects = { vizAvailable: false }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "visibility", Window.Maximized)
        const rail = findChild(w, "rail")
        verify(rail !== null)
        tryCompare(rail, "height", w.height - w.chromeTop)
        return { w: w, rail: rail }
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

    function entry(rail, name) {
        const e = findChild(rail, name)
        verify(e !== null, name)
        return e
    }

    function record(title, path) { return { title: title, artist: "A", path: path, tracklist: [] } }

    function test_placeAndLook() {
        const m = makeWindow()
        m.w.screen = "nowplaying"
        compare(m.rail.x, 0)
        compare(m.rail.y, m.w.chromeTop)
        compare(m.rail.width, Sz.railWidth)
        verify(Qt.colorEqual(m.rail.color, Pal.ink01))
        const edge = entry(m.rail, "railEdge")
        compare(edge.x, Sz.railWidth - 1)
        compare(edge.width, 1)
        compare(edge.height, m.rail.height)
        verify(Qt.colorEqual(edge.color, Pal.ink40))
        const names = ["railPlaying", "railGenres", "railArtists", "railPlaylists"]
        for (let i = 0; i < names.length; ++i) {
            const e = entry(m.rail, names[i])
            const at = e.mapToItem(m.rail, 0, 0)
            compare(at.x, 14, names[i])
            compare(at.y, 22 + i * 54, names[i])
            compare(e.width, Sz.railWidth - 29, names[i])
            compare(e.height, 48, names[i])
            compare(e.radius, 10)
            compare(e.border.width, 1)
        }
        const s = entry(m.rail, "railSettings")
        compare(s.height, 42)
        compare(s.x, 14)
        compare(s.width, Sz.railWidth - 29)
        compare(s.y + s.height, m.rail.height - 14)
        compare(findChild(s, "word").font.pixelSize, Sz.rail)
        compare(findChild(entry(m.rail, "railGenres"), "word").font.pixelSize, Sz.rail)
        compare(findChild(s, "word").text, "Settings")
    }

    function test_whenTheRailShows_data() {
        return [
            { tag: "wall, no folder", screen: "wall", folder: false, shown: false },
            { tag: "wall, a folder", screen: "wall", folder: true, shown: true },
            { tag: "settings, no folder", screen: "settings", folder: false, shown: false },
            { tag: "settings, a folder", screen: "settings", folder: true, shown: true },
            { tag: "record page, no folder", screen: "nowplaying", folder: false, shown: true }
        ]
    }

    function test_whenTheRailShows(data) {
        const m = makeWindow({}, !data.folder)
        m.w.screen = data.screen
        compare(m.rail.visible, data.shown)
    }

    function test_theLitWord_data() {
        return [
            { tag: "genres", set: { libraryTab: "genres" }, lit: "railGenres" },
            { tag: "artists", set: { libraryTab: "artists" }, lit: "railArtists" },
            { tag: "composers", set: { libraryTab: "composers" }, lit: "railArtists" },
            { tag: "an artist's wall", set: { libraryTab: "albums", artistFilter: "Ann" }, lit: "railArtists" },
            { tag: "a shelf's wall", set: { libraryTab: "albums", shelfFilter: "Jazz" }, lit: "railGenres" },
            { tag: "search results", set: { libraryTab: "albums", searchQuery: "blue" }, lit: "railGenres" },
            { tag: "new arrivals", set: { libraryTab: "albums", recentWall: true }, lit: "railGenres" },
            { tag: "playlists", set: { libraryTab: "playlists" }, lit: "railPlaylists" },
            { tag: "record page", set: { libraryTab: "artists", screen: "nowplaying" }, lit: "railPlaying" },
            { tag: "settings", set: { libraryTab: "playlists", screen: "settings" }, lit: "railSettings" }
        ]
    }

    function test_theLitWord(data) {
        const m = makeWindow()
        for (const k in data.set)
            m.w[k] = data.set[k]
        for (const name of ["railPlaying", "railGenres", "railArtists", "railPlaylists", "railSettings"]) {
            const e = entry(m.rail, name)
            compare(e.on, name === data.lit, name)
            if (e.on) {
                verify(Qt.colorEqual(e.ink, m.w.gold), name)
                verify(Qt.colorEqual(e.color, Pal.ink40), name)
                verify(Qt.colorEqual(e.border.color, Pal.gold10), name)
            } else if (!e.dimmed) {
                verify(Qt.colorEqual(e.ink, name === "railSettings" ? m.w.dim : Pal.paper08), name)
                verify(Qt.colorEqual(e.color, "transparent"), name)
            }
        }
    }

    function test_playingDimmedWithNothingToShow() {
        const m = makeWindow()
        const p = entry(m.rail, "railPlaying")
        verify(p.dimmed)
        verify(Qt.colorEqual(p.ink, Pal.gold03))
        mouseMove(p, 40, 20)
        verify(Qt.colorEqual(p.color, "transparent"), "no hover background on a dimmed word")
        verify(Qt.colorEqual(p.ink, Pal.gold03))
        mouseClick(p)
        compare(m.w.screen, "wall")
        // Lit and dimmed at once: the record page with a record without a title.
        m.w.screen = "nowplaying"
        verify(p.on && p.dimmed)
        verify(Qt.colorEqual(p.ink, m.w.gold))
        verify(Qt.colorEqual(p.color, Pal.ink40))
        verify(Qt.colorEqual(p.border.color, Pal.gold10))
        m.w.album = record("", "@1/x")
        mouseClick(p)
        compare(m.w.screen, "nowplaying")
        compare(m.w.npPath, "@1/x", "a dimmed tap changes nothing")
    }

    function test_hover() {
        const m = makeWindow()
        const g = entry(m.rail, "railGenres")
        const a = entry(m.rail, "railArtists")
        mouseMove(a, 40, 20)
        tryVerify(() => Qt.colorEqual(a.ink, m.w.parchment))
        verify(Qt.colorEqual(a.color, Pal.ink40))
        mouseMove(g, 40, 20)
        tryVerify(() => Qt.colorEqual(a.ink, Pal.paper08))
        verify(Qt.colorEqual(g.ink, m.w.gold), "the lit colour wins over hover")
    }

    function test_glyphFollowsTheInk() {
        const m = makeWindow()
        m.w.screen = "nowplaying"
        m.w.album = record("Blue", "@1/b")
        const p = entry(m.rail, "railPlaying")
        const glyph = findChild(p, "glyph")
        // The middle of the play triangle, filled in the word's colour.
        const at = glyph.mapToItem(m.w.contentItem, 11, 10)
        let img = grabImage(m.w.contentItem)
        verify(Qt.colorEqual(img.pixel(at.x, at.y), m.w.gold), "lit: " + img.pixel(at.x, at.y))
        m.w.screen = "wall"
        tryVerify(() => {
            img = grabImage(m.w.contentItem)
            return Qt.colorEqual(img.pixel(at.x, at.y), Pal.paper08)
        }, 5000, "redrawn in the plain colour")
    }

    function test_goPlace_data() {
        return [
            { tag: "genres", word: "railGenres", composers: false, tab: "genres" },
            { tag: "artists", word: "railArtists", composers: false, tab: "artists" },
            { tag: "artists after the composers word", word: "railArtists", composers: true, tab: "composers" }
        ]
    }

    function test_goPlace(data) {
        const m = makeWindow()
        if (data.composers) {
            m.w.libraryTab = "composers"
            verify(m.w.composersView)
        }
        m.w.screen = "nowplaying"
        m.w.libraryTab = "playlists"
        m.w.openPlaylist = "Mix"
        m.w.trail = [{ path: "@1/a" }]
        m.w.artistFilter = "Ann"
        m.w.shelfFilter = "Jazz"
        m.w.recentWall = true
        m.w.severalWall = true
        m.w.searchQuery = "blue"
        mouseClick(entry(m.rail, data.word))
        compare(m.w.libraryTab, data.tab)
        compare(m.w.screen, "wall")
        compare(m.w.trail.length, 0)
        compare(m.w.openPlaylist, "")
        compare(m.w.artistFilter, "")
        compare(m.w.shelfFilter, "")
        compare(m.w.recentWall, false)
        compare(m.w.severalWall, false)
        compare(m.w.searchQuery, "")
        // The lit word again repeats its steps.
        m.w.shelfFilter = "Jazz"
        m.w.trail = [{ path: "@1/a" }]
        mouseClick(entry(m.rail, data.word))
        compare(m.w.shelfFilter, "")
        compare(m.w.trail.length, 0)
    }

    function test_goPlaylistsLeavesTheFilters() {
        const m = makeWindow()
        m.w.screen = "settings"
        m.w.openPlaylist = "Mix"
        m.w.trail = [{ path: "@1/a" }]
        m.w.artistFilter = "Ann"
        m.w.searchQuery = "blue"
        mouseClick(entry(m.rail, "railPlaylists"))
        compare(m.w.libraryTab, "playlists")
        compare(m.w.screen, "wall")
        compare(m.w.trail.length, 0)
        compare(m.w.openPlaylist, "Mix")
        compare(m.w.artistFilter, "Ann")
        compare(m.w.searchQuery, "blue")
    }

    function test_settingsWord() {
        const m = makeWindow()
        m.w.trail = [{ path: "@1/a" }]
        m.w.shelfFilter = "Jazz"
        mouseClick(entry(m.rail, "railSettings"))
        compare(m.w.screen, "settings")
        compare(m.w.shelfFilter, "Jazz")
        compare(m.w.trail.length, 1)
    }

    function test_goPlaying_data() {
        return [
            { tag: "the playing record over another in view", np: "Playing", inView: "Other", page: 3,
              shows: "@1/playing", pageAfter: 0 },
            { tag: "no record playing: the one last opened", np: null, inView: "Other", page: 2,
              shows: "@1/other", pageAfter: 2 },
            { tag: "the playing record already in view keeps its face", np: "Playing", inView: "Playing", page: 2,
              shows: "@1/playing", pageAfter: 2 },
            { tag: "a playing record without a title", np: "", inView: "Other", page: 1,
              shows: "@1/other", pageAfter: 1 }
        ]
    }

    function test_goPlaying(data) {
        const m = makeWindow()
        const paths = { "Playing": "@1/playing", "Other": "@1/other", "": "@1/untitled" }
        m.w.album = record(data.inView, paths[data.inView])
        m.w.pageIndex = data.page
        if (data.np !== null)
            m.w.npAlbum = record(data.np, paths[data.np])
        mouseClick(entry(m.rail, "railPlaying"))
        compare(m.w.screen, "nowplaying")
        compare(m.w.npPath, data.shows)
        compare(m.w.pageIndex, data.pageAfter)
    }

    function test_goPlayingWithAPhone_data() {
        return [
            { tag: "an album of the library", pp: { dir: "/m/A", queue: "/m/A", index: 2 }, known: true,
              shows: "/m/A", shown: "/m/A#2", track: 2 },
            { tag: "a playlist queue", pp: { dir: "/m/A", queue: "pl:Mix", index: 1 }, known: true,
              shows: "@1/mine", shown: "", track: 0 },
            { tag: "a folder the library does not know", pp: { dir: "/m/B", queue: "/m/B", index: 0 }, known: false,
              shows: "@1/mine", shown: "", track: 0 },
            { tag: "only the phone's folder, nothing of ours", pp: { dir: "/m/B", index: 0 }, known: false, mine: false,
              shows: "", shown: "", track: 0 }
        ]
    }

    function test_goPlayingWithAPhone(data) {
        const remote = remoteStandIn.createObject(testCase)
        remote.phonePlayback = data.pp
        if (data.known)
            remote.albums = { "/m/A": { title: "Phone's", artist: "B", path: "/m/A", tracklist: [] } }
        const m = makeWindow({ remote: remote })
        m.w.phoneOut = true
        if (data.mine !== false)
            m.w.npAlbum = record("Mine", "@1/mine")
        const p = entry(m.rail, "railPlaying")
        verify(!p.dimmed, "the phone's folder is a record to show")
        mouseClick(p)
        compare(m.w.screen, "nowplaying")
        compare(m.w.npPath, data.shows)
        compare(m.w.phoneShown, data.shown)
        if (data.shown !== "")
            compare(m.w.currentTrack, data.track)
        remote.destroy()
    }

    function test_pressesIgnoredUnderTheSheet() {
        const m = makeWindow({ pageStandIns: { RecordPage: Qt.resolvedUrl("pages/PageStandIn.qml") } })
        m.w.screen = "nowplaying"
        const page = findChild(m.w, "nowPlayingPage").item
        verify(page !== null)
        page.sheetOpen = true
        verify(!m.rail.enabled)
        mouseClick(entry(m.rail, "railGenres"))
        compare(m.w.screen, "nowplaying")
        page.sheetOpen = false
        mouseClick(entry(m.rail, "railGenres"))
        compare(m.w.screen, "wall")
    }
}
