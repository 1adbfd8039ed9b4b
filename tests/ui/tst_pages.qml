import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// Where the window puts its pages: the slots stay empty and quiet while a page is not in the
// program, and with stand-in pages the wall, the record page, the work and box pages and the
// settings page get what the window hands them, where and when they should.
TestCase {
    id: testCase
    name: "Pages"
    when: windowShown

    property var windows: []
    readonly property string standIn: Qt.resolvedUrl("pages/PageStandIn.qml")
    readonly property var allStandIns: ({ Wall: standIn, RecordPage: standIn, WorkPage: standIn,
                                          BoxPage: standIn, Settings: standIn })

    function makeWindow(extra) {
        const objects = { vizAvailable: false }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "visibility", Window.Maximized)
        // The pages follow the window's content once it has taken the maximised size.
        tryCompare(w.contentItem, "height", w.height)
        tryCompare(w.contentItem, "width", w.width)
        return w
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    // Where an item stands in the window.
    function at(w, item) { return item.mapToItem(w.contentItem, 0, 0) }

    function slot(w, name) {
        const s = findChild(w, name)
        verify(s !== null, name)
        return s
    }

    function test_emptySlotsStayQuiet() {
        failOnWarning(/.*/)
        const w = makeWindow()
        // The wall, the record page and the work and box pages are in the module, so their slots
        // hold them; the settings page is not yet.
        verify(slot(w, "wallSlot").item !== null)
        compare(w.wallView, slot(w, "wallSlot").item)
        verify(slot(w, "nowPlayingPage").item !== null)
        compare(w.nowPlayingView, slot(w, "nowPlayingPage").item)
        w.screen = "settings"
        const s = slot(w, "settingsLoader")
        verify(s.active)
        compare(s.item, null)
        w.openWork({ title: "W" }, "C")
        w.openBox({ path: "@1/b" })
        verify(slot(w, "workLoader").item !== null)
        verify(slot(w, "boxLoader").item !== null)
        w.screen = "nowplaying"
        w.screen = "wall"
    }

    function test_theWallGetsItsModels() {
        const w = makeWindow({ pageStandIns: allStandIns })
        const wall = slot(w, "wallSlot").item
        verify(wall !== null)
        compare(w.wallView, wall)
        compare(wall.window, w)
        compare(wall.addOverlay, findChild(w, "addOv"))
        compare(wall.shelfIndexModel, w.shelfIndex)
        compare(wall.genreIndexModel, w.genreIndex)
        compare(wall.genreTilesModel, w.genreTiles)
        compare(wall.genreListModel, w.genreList)
        compare(wall.trackResultsModel, w.trackResults)
        compare(wall.artistIndexModel, w.artistIndex)
        // An empty library: every genre is a tile, so the small genres' list is the empty one.
        compare(w.genreTileMin, 1)
        compare(wall.genreSmallModel, w.noSmallShelves)
        compare(at(w, wall).x, Sz.railWidth)
        compare(at(w, wall).y, w.chromeTop)
        compare(wall.height, w.height - w.chromeTop)
        compare(wall.bottomInset, 0)
        w.npCued = true
        const bar = findChild(w, "npBar")
        verify(bar.visible)
        compare(wall.bottomInset, bar.height)
        w.npCued = false
        compare(wall.bottomInset, 0)
    }

    function test_recordPage() {
        const w = makeWindow({ pageStandIns: allStandIns })
        const page = slot(w, "nowPlayingPage").item
        verify(page !== null)
        compare(page.window, w)
        compare(page.addOverlay, findChild(w, "addOv"))
        compare(at(w, page).x, Sz.railWidth)
        compare(at(w, page).y, w.chromeTop)
        const made = page.madeAt
        w.screen = "nowplaying"
        w.screen = "settings"
        w.screen = "wall"
        compare(slot(w, "nowPlayingPage").item.madeAt, made, "placed once, never rebuilt")
    }

    function test_settingsBuiltOnEntryAndDestroyedOnExit() {
        const w = makeWindow({ pageStandIns: allStandIns })
        const s = slot(w, "settingsLoader")
        compare(s.item, null, "nothing of it before the first entry")
        w.screen = "settings"
        compare(s.item, null, "not built in the same pass")
        compare(s.status, Loader.Loading)
        tryVerify(() => s.item !== null, 10000)
        compare(s.item.window, w)
        verify(s.visible)
        compare(at(w, s.item).x, 0, "no folder: from the window's left edge")
        compare(at(w, s.item).y, 0, "no top margin")
        const first = s.item.madeAt
        w.screen = "wall"
        compare(s.item, null, "torn down on exit")
        w.screen = "settings"
        tryVerify(() => s.item !== null, 10000)
        verify(s.item.madeAt !== first, "built afresh")
        compare(s.item.window, w)
    }

    function test_settingsRightOfTheRail() {
        library.addFolder(shellTest.scratch())
        tryCompare(library.folders, "length", 1)
        const w = makeWindow({ pageStandIns: allStandIns })
        w.screen = "settings"
        const s = slot(w, "settingsLoader")
        tryVerify(() => s.item !== null, 10000)
        verify(findChild(w, "rail").visible)
        compare(at(w, s.item).x, Sz.railWidth)
        for (const f of library.folders)
            library.removeFolder(f)
        tryCompare(library.folders, "length", 0)
        compare(s.x, 0)
    }

    function test_workAndBoxPages_data() {
        return [
            { tag: "work", loader: "workLoader", open: w => w.openWork({ title: "Mass" }, "Bach"),
              key: "work", check: p => p.title === "Mass" && p.composer === "Bach" },
            { tag: "box", loader: "boxLoader", open: w => w.openBox({ path: "@1/box" }),
              key: "box", check: p => p.path === "@1/box" }
        ]
    }

    function test_workAndBoxPages(data) {
        const w = makeWindow({ pageStandIns: allStandIns })
        const l = slot(w, data.loader)
        verify(!l.active)
        compare(l.item, null)
        data.open(w)
        verify(l.active)
        verify(l.item !== null)
        verify(data.check(l.item[data.key]), JSON.stringify(l.item[data.key]))
        compare(l.item.window, w)
        if (data.key === "box")
            compare(l.item.addOverlay, findChild(w, "addOv"))
        compare(l.x, Sz.railWidth)
        compare(l.y, w.chromeTop + 56)
        compare(l.y + l.height, w.height)
        w.npCued = true
        compare(l.y + l.height, w.height - findChild(w, "npBar").height, "clear of the mini bar")
        w.npCued = false
        // The record page in between leaves the open page as it was.
        const made = l.item.madeAt
        w.screen = "nowplaying"
        verify(!l.visible)
        verify(l.active)
        w.screen = "wall"
        verify(l.visible)
        compare(l.item.madeAt, made)
        w.libraryTab = "artists"
        verify(!l.active)
        compare(l.item, null)
        // Opened again, with what is open now.
        data.open(w)
        verify(l.item !== null)
        verify(data.check(l.item[data.key]))
    }

    function test_aSecondBoxReplacesTheFirst() {
        const w = makeWindow({ pageStandIns: allStandIns })
        const l = slot(w, "boxLoader")
        w.openBox({ path: "@1/one" })
        w.openBox({ path: "@1/two" })
        verify(l.item !== null)
        compare(l.item.box.path, "@1/two")
        w.boxPage = null
        compare(l.item, null)
    }

    function test_miniBarFromTheRail() {
        const w = makeWindow()
        const bar = findChild(w, "npBar")
        w.radioAskDir = "/m/A"
        verify(bar.visible, "only the end-of-music question pending")
        compare(bar.x, w.railWidth)
    }
}
