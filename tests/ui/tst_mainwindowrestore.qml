import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The last view at start, on the real window, Library and wall over a generated library
// (tst_mainwindowrestore.library): what the store holds from the last run is read back once, when
// the window is made, and what played is never brought back.
TestCase {
    id: testCase
    name: "RestoreAtStart"
    when: windowShown

    readonly property var lastViewKeys: ["shelfFilter", "artistFilter", "searchQuery", "screen", "openPlaylist",
                                         "albumPath", "album", "pageIndex", "npKey", "npIndex"]
    property var windows: []

    Component {
        id: stationStandIn
        QtObject {
            property var calls: []
            function setWander(on) { calls = calls.concat([["setWander", on]]) }
            function setTransitions(t) { calls = calls.concat([["setTransitions", t]]) }
        }
    }

    // A new start over what `saved` leaves in the store.
    function startWith(saved, extra) {
        for (const key of lastViewKeys)
            library.setUiVar(key, undefined)
        for (const key in saved)
            library.setUiVar(key, saved[key])
        const objects = { vizAvailable: false, keepLastView: true }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        return w
    }

    function keyOf(i) { return shellTest.albumKey(i) }

    function init() {
        library.setUiVar("resumeSession", undefined)
        library.setUiVar("recentSearches", undefined)
        library.deletePlaylist("Evening")
        library.createPlaylist("Evening")
        const tracks = library.tracksFor(keyOf(2)).concat(library.tracksFor(keyOf(3)))
        library.addToPlaylist("Evening", tracks)
        compare(playlist("Evening").length, 8)
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        engine.stop()
        library.deletePlaylist("Evening")
        for (const key of lastViewKeys.concat(["resumeSession", "recentSearches", "libraryResume", "lastLibrary"]))
            library.setUiVar(key, undefined)
    }

    function playlist(name) {
        for (const p of library.playlists) {
            if (String(p.name) === name)
                return p.tracks
        }
        return []
    }

    // Every part of the last view at once: filters, face, open playlist, record, screen and the
    // cued playlist entry; nothing plays.
    function test_wholeLastView() {
        const dir = keyOf(1)
        const w = startWith({ shelfFilter: "Jazz", artistFilter: "Someone", pageIndex: "2",
                              openPlaylist: "Evening", albumPath: dir, screen: "nowplaying",
                              npKey: "pl:Evening", npIndex: 5 })
        compare(w.shelfFilter, "Jazz")
        compare(w.artistFilter, "Someone")
        compare(w.pageIndex, 2)
        compare(w.openPlaylist, "Evening")
        compare(w.album.path, dir)
        compare(w.album.tracklist.length, 4, "the record comes with its tracks")
        compare(w.screen, "nowplaying")
        compare(w.npKey, "pl:Evening")
        compare(w.npIndex, 5)
        compare(w.npList.length, 8)
        verify(w.npCued)
        verify(w.npAlbum.synthetic)
        compare(w.npAlbum.tracklist[0].title, w.npList[5].title)
        verify(!engine.playing && !engine.paused, "nothing plays")
        // The stored face belongs to the restored record.
        compare(Number(library.uiVar("pageIndex")), 2)
    }

    function test_lastView_data() {
        const gone = "@1/music/999999"
        return [
            { tag: "the settings screen opens the wall", saved: { screen: "settings" }, screen: "wall" },
            { tag: "an unknown screen opens the wall", saved: { screen: "elsewhere" }, screen: "wall" },
            { tag: "the record page without a record opens the wall", saved: { screen: "nowplaying" }, screen: "wall" },
            { tag: "a record since removed: the wall and no record",
              saved: { screen: "nowplaying", albumPath: gone, album: JSON.stringify({ title: "Old", path: gone }) },
              screen: "wall", title: "" },
            { tag: "older settings: the whole record",
              saved: { screen: "nowplaying", album: JSON.stringify({ title: "Kept whole", artist: "A",
                                                                     tracklist: [{ title: "t", path: "/m/t.flac" }] }) },
              screen: "nowplaying", title: "Kept whole" },
            { tag: "older settings that do not parse", saved: { screen: "nowplaying", album: "{not json" },
              screen: "wall", title: "" },
            { tag: "a playlist since deleted", saved: { openPlaylist: "Gone", npKey: "pl:Gone", npIndex: 0 },
              playlist: "", cued: false },
            { tag: "a cued place outside the playlist", saved: { openPlaylist: "Evening", npKey: "pl:Evening", npIndex: 8 },
              playlist: "Evening", cued: false },
            { tag: "a negative cued place", saved: { openPlaylist: "Evening", npKey: "pl:Evening", npIndex: -1 },
              playlist: "Evening", cued: false },
            { tag: "another playlist's queue", saved: { openPlaylist: "Evening", npKey: "pl:Morning", npIndex: 0 },
              playlist: "Evening", cued: false },
            { tag: "a record's queue is never cued", saved: { albumPath: "@1/music/000001", npKey: "@1/music/000001", npIndex: 2 },
              cued: false },
            { tag: "the cued place as text", saved: { openPlaylist: "Evening", npKey: "pl:Evening", npIndex: "3" },
              playlist: "Evening", cued: true, index: 3 },
        ]
    }
    function test_lastView(data) {
        const w = startWith(data.saved)
        if (data.screen !== undefined)
            compare(w.screen, data.screen)
        if (data.title !== undefined)
            compare(String(w.album.title || ""), data.title)
        if (data.playlist !== undefined)
            compare(w.openPlaylist, data.playlist)
        if (data.cued !== undefined) {
            compare(w.npCued, data.cued)
            if (!data.cued)
                compare(w.npKey, "")
        }
        if (data.index !== undefined)
            compare(w.npIndex, data.index)
        verify(!engine.playing && !engine.paused)
    }

    // With the setting off, only what comes back always does: the last view stays, and its keys
    // keep being written.
    function test_resumeOff_data() {
        return [ { tag: "false", v: false }, { tag: "text 0", v: "0" }, { tag: "text FALSE", v: " FALSE " } ]
    }
    function test_resumeOff(data) {
        library.setUiVar("resumeSession", data.v)
        library.setUiVar("recentSearches", JSON.stringify(["blue train", "kind of"]))
        const station = stationStandIn.createObject(testCase)
        const w = startWith({ shelfFilter: "Jazz", pageIndex: 2, openPlaylist: "Evening", albumPath: keyOf(1),
                              screen: "nowplaying", npKey: "pl:Evening", npIndex: 1, searchQuery: "album" },
                            { station: station })
        verify(!w.resumeSession)
        compare(w.recentSearches, ["blue train", "kind of"])
        compare(w.shelfFilter, "")
        compare(w.pageIndex, 0)
        compare(w.openPlaylist, "")
        compare(String(w.album.title), "")
        compare(w.screen, "wall")
        verify(!w.npCued)
        compare(String(w.wallView.searchField.text), "")
        w.shelfFilter = "Rock"
        compare(String(library.uiVar("shelfFilter")), "Rock")
        compare(String(library.uiVar("albumPath")), keyOf(1), "turning it off clears nothing")
    }

    // A playlist that comes back stands in the Playlists place, whatever library place was kept
    // beside it; without it the kept place holds.
    function test_placeBesideLastView_data() {
        const artists = JSON.stringify({ tab: "artists", shelf: "", artist: "", recent: false, several: false })
        return [
            { tag: "a playlist alone", saved: { openPlaylist: "Evening" }, tab: "playlists", lit: "playlists" },
            { tag: "a cued playlist over a kept Artists place", libraryResume: 1, lastLibrary: artists,
              saved: { openPlaylist: "Evening", npKey: "pl:Evening", npIndex: 2 }, tab: "playlists", lit: "playlists" },
            { tag: "a playlist since deleted: the kept place", libraryResume: 1, lastLibrary: artists,
              saved: { openPlaylist: "Gone" }, tab: "artists", lit: "artists" },
            { tag: "last view off: the kept place", resume: false, libraryResume: 1, lastLibrary: artists,
              saved: { openPlaylist: "Evening" }, tab: "artists", lit: "artists" },
            { tag: "no playlist, no kept place", saved: {}, tab: "genres", lit: "genres" },
            { tag: "the record page still lights Playing", saved: { openPlaylist: "Evening", albumPath: keyOf(1),
                                                                    screen: "nowplaying" },
              tab: "playlists", lit: "playing" },
        ]
    }
    function test_placeBesideLastView(data) {
        if (data.resume !== undefined)
            library.setUiVar("resumeSession", data.resume)
        library.setUiVar("libraryResume", data.libraryResume === undefined ? undefined : data.libraryResume)
        library.setUiVar("lastLibrary", data.lastLibrary === undefined ? undefined : data.lastLibrary)
        const w = startWith(data.saved)
        compare(w.libraryTab, data.tab)
        const rail = findChild(w.contentItem, "rail")
        verify(rail !== null)
        compare(rail.active, data.lit)
        if (data.tab === "playlists") {
            compare(w.libraryPlaceName, "Playlists")
            verify(w.wallView.playlistLoader.item !== null, "the playlist itself shows")
        }
        if (data.lastLibrary !== undefined)
            compare(String(library.uiVar("lastLibrary")), data.lastLibrary, "the kept place stays stored")
    }

    function test_resumeSessionWritten() {
        const w = startWith({})
        verify(w.resumeSession, "on when never saved")
        w.resumeSession = false
        compare(library.uiBool("resumeSession", true), false)
        w.resumeSession = true
        compare(library.uiBool("resumeSession", false), true)
    }

    // A restored search goes through the wall's own field: once it settles it applies, clears the
    // filters and the open playlist, and with the playlist gone the queue is no longer cued.
    function test_restoredSearch() {
        const w = startWith({ shelfFilter: "Jazz", openPlaylist: "Evening", npKey: "pl:Evening", npIndex: 1,
                              searchQuery: "album" })
        compare(String(w.wallView.searchField.text), "album")
        tryCompare(w, "searchQuery", "album")
        compare(w.shelfFilter, "")
        compare(w.openPlaylist, "")
        verify(!w.npCued)
    }

    // A face saved while the visualiser showed comes back as the front.
    function test_visualiserFaceStoredAsFront() {
        const w = startWith({ albumPath: keyOf(1), screen: "nowplaying" }, { vizAvailable: true })
        tryCompare(w, "albumArtLoading", false, 30000)
        w.pageIndex = w.faces.length - 1
        compare(w.curFace.k, "viz")
        compare(Number(library.uiVar("pageIndex")), 0)
        const again = startWith({ albumPath: keyOf(1), screen: "nowplaying", pageIndex: library.uiVar("pageIndex") },
                                { vizAvailable: true })
        compare(again.pageIndex, 0)
    }
}
