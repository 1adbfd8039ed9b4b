import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The open playlist's view in the real window over the real library's playlists: what a row
// shows, the selection keys, removal that keeps the place, opening another playlist, the wheel
// and the scroll to the playing row; and the wall's loader that makes and drops the view.
TestCase {
    id: testCase
    name: "PlaylistView"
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

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        const names = library.playlists.map(p => String(p.name))
        for (const n of names)
            library.deletePlaylist(n)
        compare(library.playlists.length, 0)
        for (const f of library.folders)
            library.removeFolder(f)
        tryCompare(library.folders, "length", 0)
    }

    function entry(n) {
        return { path: "/nowhere/album " + Math.floor(n / 10) + "/" + n + ".flac", title: "Song " + n,
                 artist: "Player " + n, albumTitle: "Record " + Math.floor(n / 10), time: "3:0" + (n % 10) }
    }

    function makePlaylist(name, count) {
        library.createPlaylist(name)
        const list = []
        for (let n = 0; n < count; ++n)
            list.push(entry(n))
        if (list.length > 0)
            library.addToPlaylist(name, list)
    }

    // Opens the playlist in a fresh window and waits for its view.
    function openOn(name) {
        const w = makeWindow()
        w.libraryTab = "playlists"
        w.openPlaylist = name
        const loader = findChild(w.wallView, "plLoader")
        tryVerify(() => loader.item !== null && loader.status === Loader.Ready, 5000)
        const flick = findChild(loader.item, "plFlick")
        tryVerify(() => flick.height > 0)
        return { w: w, view: loader.item, flick: flick }
    }

    function row(flick, i) {
        flick.positionViewAtIndex(i, ListView.Contain)
        let item = null
        tryVerify(() => (item = flick.itemAtIndex(i)) !== null, 3000)
        return item
    }

    // ---- The loader ----------------------------------------------------------------------
    function test_loaderFollowsOpenPlaylist() {
        makePlaylist("Mix", 3)
        makePlaylist("Other", 1)
        const w = makeWindow()
        const loader = findChild(w.wallView, "plLoader")
        verify(!loader.active)
        compare(loader.item, null)
        w.libraryTab = "playlists"
        w.openPlaylist = "Mix"
        tryVerify(() => loader.item !== null)
        compare(w.wallView.playlistLoader, loader)
        compare(w.wallView.playlistView, loader.item)
        // The view fills the wall's main area below 46 pixels.
        const main = findChild(w.wallView, "mainArea")
        compare(loader.y, 46)
        compare(loader.height, main.height - 46)
        compare(loader.item.height, loader.height)
        const first = loader.item
        w.openPlaylist = "Other"
        compare(loader.item, first, "switching playlists keeps the view")
        compare(findChild(first, "plCount").text, "1 track")
        w.openPlaylist = ""
        tryCompare(loader, "item", null)
    }

    // ---- What shows ------------------------------------------------------------------------
    function test_countLine_data() {
        return [
            { tag: "empty", count: 0, text: "0 tracks", empty: true },
            { tag: "one", count: 1, text: "1 track", empty: false },
            { tag: "several", count: 3, text: "3 tracks", empty: false }
        ]
    }

    function test_countLine(data) {
        makePlaylist("Mix", data.count)
        const o = openOn("Mix")
        compare(findChild(o.view, "plTitle").text, "Mix")
        compare(findChild(o.view, "plCount").text, data.text)
        compare(findChild(o.view, "plEmpty").visible, data.empty)
        compare(findChild(o.view, "plEmpty").text, "Empty. Add tracks with the + on a track or album.")
        compare(o.flick.count, data.count)
        verify(!findChild(o.view, "selBar").visible)
    }

    function test_gonePlaylistShowsEmpty() {
        makePlaylist("Mix", 2)
        const o = openOn("Mix")
        library.deletePlaylist("Mix")
        compare(findChild(o.view, "plCount").text, "0 tracks")
        verify(findChild(o.view, "plEmpty").visible)
        compare(findChild(o.view, "plTitle").text, "Mix")
    }

    function test_rowTexts_data() {
        return [
            { tag: "whole", e: { title: "A", artist: "B", albumTitle: "C", time: "3:05" }, title: "A", sub: "B  ·  C", time: "3:05" },
            { tag: "no title", e: { artist: "B", time: "0:59" }, title: "-", sub: "B", time: "0:59" },
            { tag: "empty title", e: { title: "", artist: "B" }, title: "-", sub: "B", time: "" },
            { tag: "album without artist", e: { title: "A", albumTitle: "C" }, title: "A", sub: "  ·  C", time: "" },
            { tag: "over an hour", e: { title: "A", time: "73:08" }, title: "A", sub: "", time: "1:13:08" },
            { tag: "hours form kept", e: { title: "A", time: "1:02:03" }, title: "A", sub: "", time: "1:02:03" },
            { tag: "no clock", e: { title: "A", time: "long" }, title: "A", sub: "", time: "long" },
            { tag: "negative", e: { title: "A", time: "-3:10" }, title: "A", sub: "", time: "-3:10" }
        ]
    }

    function test_rowTexts(data) {
        const e = data.e
        e.path = "/nowhere/a.flac"
        library.addToPlaylist("Mix", [e])
        const o = openOn("Mix")
        const r = row(o.flick, 0)
        compare(findChild(r, "trkTitle").text, data.title)
        compare(findChild(r, "trkSub").text, data.sub)
        compare(findChild(r, "trkTime").text, data.time)
        compare(findChild(r, "trkNum").text, "1")
        compare(r.height, 52)
        compare(r.x, 40)
        compare(r.width, o.flick.width - 80)
    }

    function test_currentRow() {
        makePlaylist("Mix", 3)
        makePlaylist("Other", 3)
        const o = openOn("Mix")
        o.w.npKey = "pl:Other"
        o.w.npIndex = 1
        const r = row(o.flick, 1)
        verify(!r.current, "the same index of another playlist")
        compare(findChild(r, "trkNum").color, Pal.gold15)
        o.w.npKey = "pl:Mix"
        verify(r.current)
        // Cued or paused: the number in gold, not the playing mark.
        verify(!r.sounding)
        compare(findChild(r, "trkNum").text, "2")
        compare(findChild(r, "trkNum").color, o.w.gold)
        compare(findChild(r, "trkTitle").color, o.w.gold)
        verify(!row(o.flick, 0).current)
    }

    // ---- Selection and the bar ------------------------------------------------------------------
    function test_selectionKeys() {
        makePlaylist("Mix", 6)
        const o = openOn("Mix")
        mouseClick(row(o.flick, 1), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        compare(o.w.plSel, [1])
        compare(o.w.plAnchor, 1)
        mouseClick(row(o.flick, 3), 200, 26, Qt.LeftButton, Qt.ShiftModifier)
        compare(o.w.plSel.slice().sort(), [1, 2, 3])
        mouseClick(row(o.flick, 2), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        compare(o.w.plSel.slice().sort(), [1, 3])
        compare(o.w.plAnchor, 2)
        // Shift with Control makes a range; it does not toggle.
        mouseClick(row(o.flick, 4), 200, 26, Qt.LeftButton, Qt.ControlModifier | Qt.ShiftModifier)
        compare(o.w.plSel.slice().sort(), [1, 2, 3, 4])
        compare(o.w.npKey, "", "no key plays")
        const bar = findChild(o.view, "selBar")
        verify(bar.visible)
        compare(findChild(bar, "selCount").text, "4 selected")
        compare(row(o.flick, 2).color, Pal.ink36)
        mouseClick(findChild(bar, "selClear"))
        compare(o.w.plSel, [])
        verify(!bar.visible)
        mouseClick(row(o.flick, 0), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        mouseClick(findChild(bar, "selAll"))
        compare(o.w.plSel.length, 6)
        // The bar's right edge stands 40 from the view's.
        compare(bar.x + bar.width, o.view.width - 40)
    }

    function test_removeSelected() {
        makePlaylist("Mix", 5)
        const o = openOn("Mix")
        mouseClick(row(o.flick, 1), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        mouseClick(row(o.flick, 3), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        const pill = findChild(o.view, "removePill")
        compare(pill.height, 34)
        mouseClick(pill)
        compare(o.w.playlistTracks("Mix").map(t => t.title), ["Song 0", "Song 2", "Song 4"])
        compare(findChild(o.view, "plCount").text, "3 tracks")
        compare(o.w.plSel, [])
        // Kept on disk, not only in memory.
        const saved = JSON.parse(shellTest.readFile(shellTest.playlistsFile()))
        const mix = (Array.isArray(saved) ? saved : saved.playlists).filter(p => p.name === "Mix")[0]
        compare(mix.tracks.map(t => t.title), ["Song 0", "Song 2", "Song 4"])
    }

    function test_plainClickPlays() {
        makePlaylist("Mix", 4)
        const o = openOn("Mix")
        mouseClick(row(o.flick, 1), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        mouseClick(row(o.flick, 2), 200, 26)
        compare(o.w.plSel, [])
        compare(o.w.plAnchor, 2)
        compare(o.w.npKey, "pl:Mix")
        compare(o.w.npIndex, 2)
        compare(o.w.npList.length, 4)
        compare(o.w.npAlbum.title, "Record 0")
    }

    function test_removeMarkRemovesWithoutPlaying() {
        makePlaylist("Mix", 3)
        const o = openOn("Mix")
        const r = row(o.flick, 1)
        const mark = findChild(r, "trkRemove")
        const time = findChild(r, "trkTime")
        // Off the row the mark is hidden and the time stands at the right edge.
        verify(!mark.visible)
        compare(time.mapToItem(r, time.width, 0).x, r.width - 14)
        const area = findChild(r, "trkRemoveClick")
        compare(area.anchors.margins, -6)
        area.clicked(null)
        compare(o.w.playlistTracks("Mix").map(t => t.title), ["Song 0", "Song 2"])
        compare(o.w.npKey, "", "the mark never plays")
    }

    function test_removeMarkShowsOnHover() {
        makePlaylist("Mix", 3)
        const o = openOn("Mix")
        const r = row(o.flick, 1)
        const mark = findChild(r, "trkRemove")
        const time = findChild(r, "trkTime")
        mouseMove(r, 100, 26)
        tryVerify(() => mark.visible)
        compare(r.color, Pal.ink14)
        // The group lays out what shows: the time moves left of the mark.
        tryVerify(() => time.mapToItem(r, time.width, 0).x < mark.mapToItem(r, 0, 0).x)
        verify(mark.mapToItem(r, mark.width, 0).x <= r.width - 14 + 0.5)
        mouseClick(mark)
        compare(o.w.playlistTracks("Mix").map(t => t.title), ["Song 0", "Song 2"])
        compare(o.w.npKey, "")
    }

    // ---- Place --------------------------------------------------------------------------------
    function test_removalKeepsPlace() {
        makePlaylist("Mix", 200)
        const o = openOn("Mix")
        o.flick.contentY = 4000
        library.removeManyFromPlaylist("Mix", [150])
        compare(o.flick.count, 199)
        compare(o.flick.contentY, 4000)
        const end = o.flick.contentHeight - o.flick.height
        o.flick.contentY = end
        const gone = []
        for (let n = 100; n < 160; ++n)
            gone.push(n)
        library.removeManyFromPlaylist("Mix", gone)
        compare(o.flick.count, 139)
        compare(o.flick.contentY, o.flick.contentHeight - o.flick.height, "clamped to the new end")
        verify(o.flick.contentY < end)
    }

    function test_otherPlaylistStartsAtTop() {
        makePlaylist("Mix", 100)
        makePlaylist("Other", 100)
        const o = openOn("Mix")
        o.flick.contentY = 1500
        mouseClick(row(o.flick, 35), 200, 26, Qt.LeftButton, Qt.ControlModifier)
        compare(o.w.plSel, [35])
        o.w.openPlaylist = "Other"
        compare(o.flick.contentY, 0)
        compare(o.w.plSel, [])
        compare(findChild(o.view, "plTitle").text, "Other")
    }

    function test_scrollToNp_data() {
        return [
            { tag: "short list stays at the top", count: 3, at: 2 },
            { tag: "middle", count: 200, at: 100 },
            { tag: "near the end", count: 200, at: 198 },
            { tag: "first row", count: 200, at: 0 }
        ]
    }

    function test_scrollToNp(data) {
        makePlaylist("Mix", data.count)
        const o = openOn("Mix")
        o.w.npKey = "pl:Mix"
        o.w.npIndex = data.at
        // Through the window, as after the start's re-cue.
        o.w.scrollPlaylistToNp()
        const end = Math.max(0, o.flick.contentHeight - o.flick.height)
        const want = Math.max(0, Math.min(end, data.at * 52 - 0.35 * o.flick.height))
        compare(o.flick.contentY, want)
        if (data.count === 200 && data.at === 100) {
            const r = row(o.flick, 100)
            const top = r.y - o.flick.contentY
            verify(top > 0.3 * o.flick.height && top < 0.4 * o.flick.height)
        }
    }

    function test_scrollToNpOtherQueueIgnored() {
        makePlaylist("Mix", 200)
        const o = openOn("Mix")
        o.w.npKey = "pl:Other"
        o.w.npIndex = 150
        o.w.scrollPlaylistToNp()
        compare(o.flick.contentY, 0)
    }

    function test_wheel() {
        makePlaylist("Mix", 100)
        const o = openOn("Mix")
        const area = findChild(o.view, "plWheel")
        mouseWheel(area, 200, 100, 0, 120)
        compare(o.flick.contentY, 0, "already at the top")
        mouseWheel(area, 200, 100, 0, -120)
        verify(o.flick.contentY > 0)
        const step = o.flick.contentY
        const end = o.flick.contentHeight - o.flick.height
        o.flick.contentY = end
        mouseWheel(area, 200, 100, 0, -120)
        compare(o.flick.contentY, end, "already at the end")
        mouseWheel(area, 200, 100, 0, 120)
        compare(o.flick.contentY, end - step)
    }
}
