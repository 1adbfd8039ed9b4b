import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The window shell on three offscreen screens (tst_mainwindow.screens.json): "main" 1600x1000 at
// 0,0; "left" 1280x800 at -1280,0; "right" 1366x768 at 1600,200. Each window is made by the real
// start-up's QML file with the real Library's interface variables.
TestCase {
    id: testCase
    name: "WindowShell"
    when: windowShown

    readonly property var geometryKeys: ["winX", "winY", "winW", "winH", "winMax"]

    // Stands for the app service where a test needs a state that only later parts bring about:
    // serving, or hiding on close. Minimising still goes through the real one.
    Component {
        id: serviceStandIn
        QtObject {
            property bool startHidden: false
            property bool serving: false
            property bool closeHides: false
            property var calls: []
            property var real: shellTest.appService(false)
            function minimize(w) { calls.push("minimize"); real.minimize(w) }
            function quit() { calls.push("quit") }
        }
    }

    // The album-database download as far as the close rules read it.
    Component {
        id: downloadStandIn
        QtObject {
            property bool uninterruptible: false
            signal changed()
        }
    }

    property var windows: []

    function forgetGeometry() {
        for (const key of geometryKeys)
            library.setUiVar(key, undefined)
    }

    function remember(values) {
        forgetGeometry()
        for (const key in values)
            library.setUiVar(key, values[key])
    }

    function makeWindow(objects) {
        const w = shellTest.createWindow(objects || {})
        verify(w !== null)
        windows.push(w)
        return w
    }

    function init() {
        forgetGeometry()
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false   // nothing more is written for a window on its way out
            w.destroy()
        }
        windows = []
    }

    function part(w, name) {
        const found = findChild(w.contentItem, name)
        verify(found !== null, name + " not found")
        return found
    }

    function test_staticMembers() {
        const w = makeWindow()
        compare(w.minimumWidth, 880)
        compare(w.minimumHeight, 560)
        compare(w.title, "Quenlet")
        compare(w.chromeTop, 34)
        verify(Qt.colorEqual(w.color, Pal.ink17))
        verify(Qt.colorEqual(w.gold, Pal.paper05))
        verify(Qt.colorEqual(w.parchment, Pal.paper12))
        verify(Qt.colorEqual(w.dim, Pal.paper07))
        compare(w.macChrome, false)
        verify(w.flags & Qt.FramelessWindowHint)
        // The reading and fixed-width faces travel with the module when the build found them;
        // otherwise the system families of those names stand in.
        verify(["Noto Sans", "DejaVu Sans"].indexOf(w.body) >= 0, w.body)
        verify(["DejaVu Sans Mono"].indexOf(w.mono) >= 0, w.mono)
        compare(w.display, "Quenlet Wordmark")
        compare(w.visName(Window.Hidden), "hidden")
        compare(w.visName(Window.AutomaticVisibility), "auto")
        compare(w.visName(Window.Windowed), "windowed")
        compare(w.visName(Window.Minimized), "minimized")
        compare(w.visName(Window.Maximized), "maximized")
        compare(w.visName(Window.FullScreen), "fullscreen")
        compare(w.visName(9), "9")
    }

    // First start: maximised; un-maximised it is centred at its default size.
    function test_firstStartOpensMaximised() {
        const w = makeWindow()
        verify(w.placed)
        verify(w.visible)
        tryCompare(w, "prevVisibility", Window.Maximized)
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Windowed)
        compare(w.width, 1200)
        compare(w.height, 860)
        compare(w.x, 200)
        compare(w.y, 70)
        compare(Number(library.uiVar("winMax")), 0)
    }

    // Where a saved window goes: any screen that holds the title bar's grip point is a home, on
    // either side of the main screen; a place with no screen under it is centred.
    function test_startPlacement_data() {
        return [
            { tag: "on the main screen", saved: { winX: 100, winY: 50, winW: 1000, winH: 700, winMax: 0 },
              x: 100, y: 50, width: 1000, height: 700 },
            { tag: "on a screen right of the main one", saved: { winX: 1700, winY: 300, winW: 1000, winH: 600, winMax: 0 },
              x: 1700, y: 300, width: 1000, height: 600 },
            { tag: "on a screen left of the main one", saved: { winX: -1200, winY: 20, winW: 1000, winH: 600, winMax: 0 },
              x: -1200, y: 20, width: 1000, height: 600 },
            { tag: "title bar just inside the left screen", saved: { winX: -80, winY: 10, winW: 1000, winH: 600, winMax: 0 },
              x: -80, y: 10, width: 1000, height: 600 },
            { tag: "screen gone: centred", saved: { winX: 5000, winY: 100, winW: 1000, winH: 600, winMax: 0 },
              x: 300, y: 200, width: 1000, height: 600 },
            { tag: "above every screen: centred", saved: { winX: 100, winY: -500, winW: 1000, winH: 600, winMax: 0 },
              x: 300, y: 200, width: 1000, height: 600 },
            { tag: "saved as text", saved: { winX: "40", winY: "30", winW: "1000", winH: "600", winMax: "0" },
              x: 40, y: 30, width: 1000, height: 600 },
            { tag: "larger than the desktop: cut", saved: { winX: 0, winY: 0, winW: 3000, winH: 2000, winMax: 0 },
              x: 0, y: 0, width: 1600, height: 960 },
            { tag: "larger than its home screen: cut to it", saved: { winX: 1650, winY: 210, winW: 1500, winH: 900, winMax: 0 },
              x: 1650, y: 210, width: 1366, height: 768 },
            { tag: "smaller than the minimum: raised to it", saved: { winX: 10, winY: 10, winW: 300, winH: 200, winMax: 0 },
              x: 10, y: 10, width: 880, height: 560 },
        ]
    }
    function test_startPlacement(data) {
        remember(data.saved)
        const w = makeWindow()
        compare(w.visibility, Window.Windowed)
        tryCompare(w, "x", data.x)
        compare(w.y, data.y)
        compare(w.width, data.width)
        compare(w.height, data.height)
    }

    function test_savedMaximisedState_data() {
        return [
            { tag: "1", winMax: 1, maximised: true },
            { tag: "text 1", winMax: "1", maximised: true },
            { tag: "0", winMax: 0, maximised: false },
            // A position saved without the state: the listener had a windowed window.
            { tag: "never saved, position saved", winMax: undefined, maximised: false },
        ]
    }
    function test_savedMaximisedState(data) {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700 })
        if (data.winMax !== undefined)
            library.setUiVar("winMax", data.winMax)
        const w = makeWindow()
        tryCompare(w, "prevVisibility", data.maximised ? Window.Maximized : Window.Windowed)
    }

    // Started hidden: nothing shows the window until a second launch, which shows it maximised.
    function test_firstStartHidden() {
        const w = makeWindow({ startHidden: true })
        verify(!w.visible)
        verify(w.maxBeforeHide)
        compare(w.visibility, Window.Hidden)
        w.bringBack()
        tryCompare(w, "prevVisibility", Window.Maximized)
        verify(w.visible)
        verify(!w.maxBeforeHide)
        compare(Number(library.uiVar("winMax")), 1)
    }

    function test_hiddenWindowedStartComesBackWindowed() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow({ startHidden: true })
        verify(!w.visible)
        verify(!w.maxBeforeHide)
        w.bringBack()
        tryCompare(w, "prevVisibility", Window.Windowed)
    }

    // Maximised, minimised by the title bar's button, restored by the system as windowed: it comes
    // back maximised and "winMax" stays 1.
    function test_minimiseKeepsMaximised() {
        const w = makeWindow()
        tryCompare(w, "prevVisibility", Window.Maximized)
        mouseClick(part(w, "button-min"))
        tryCompare(w, "prevVisibility", Window.Minimized)
        verify(w.maxBeforeHide)
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Maximized)
        verify(!w.maxBeforeHide)
        compare(Number(library.uiVar("winMax")), 1)
    }

    // Some window managers report a passing windowed state between maximised and minimised: the
    // window stays minimised and still remembers it was maximised.
    function test_passingWindowedStateWhileMinimising() {
        const w = makeWindow()
        tryCompare(w, "prevVisibility", Window.Maximized)
        const settle = findChild(w, "restoreSettle")
        verify(settle)
        mouseClick(part(w, "button-min"))
        tryCompare(w, "prevVisibility", Window.Minimized)
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Windowed)
        verify(settle.running)
        w.visibility = Window.Minimized
        tryCompare(w, "prevVisibility", Window.Minimized)
        verify(!settle.running)
        compare(w.visibility, Window.Minimized)
        verify(w.maxBeforeHide)
        compare(Number(library.uiVar("winMax")), 1)
        // The real restore later still brings it back maximised.
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Maximized)
        verify(!w.maxBeforeHide)
    }

    // Some systems un-maximise first and minimise after.
    function test_unmaximiseThenMinimiseWithinASecond() {
        const w = makeWindow()
        tryCompare(w, "prevVisibility", Window.Maximized)
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Windowed)
        w.visibility = Window.Minimized
        tryCompare(w, "prevVisibility", Window.Minimized)
        verify(w.maxBeforeHide)
        w.visibility = Window.Windowed
        tryCompare(w, "prevVisibility", Window.Maximized)
        compare(Number(library.uiVar("winMax")), 1)
    }

    function test_windowedMinimiseComesBackWindowed() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        w.leftMaxAt = 0
        w.visibility = Window.Minimized
        tryCompare(w, "prevVisibility", Window.Minimized)
        verify(!w.maxBeforeHide)
        w.bringBack()
        tryCompare(w, "prevVisibility", Window.Windowed)
        compare(Number(library.uiVar("winMax")), 0)
    }

    function test_bringBackKeepsFullScreen() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        w.visibility = Window.FullScreen
        tryCompare(w, "prevVisibility", Window.FullScreen)
        w.bringBack()
        tryCompare(w, "prevVisibility", Window.FullScreen)
    }

    // Regaining the keyboard is the sure sign that a minimised window is back.
    function test_activationRestoresMaximised() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        const other = makeWindow()
        other.requestActivate()
        tryCompare(w, "active", false)
        w.maxBeforeHide = true
        w.requestActivate()
        tryCompare(w, "prevVisibility", Window.Maximized)
        verify(!w.maxBeforeHide)
    }

    // A windowed window that moves writes its geometry once it has been still for 600 ms; a
    // maximised one never does.
    function test_geometrySave() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        const timer = findChild(w, "geomSave")
        verify(timer !== null)
        tryCompare(timer, "running", false)
        for (let step = 1; step <= 5; ++step)
            w.x = 100 + 20 * step
        w.width = 1100
        tryCompare(w, "x", 200)
        tryCompare(w, "width", 1100)
        // Nothing while the window is still moving.
        tryCompare(timer, "running", true)
        compare(Number(library.uiVar("winX")), 100)
        compare(Number(library.uiVar("winW")), 1000)
        tryCompare(timer, "running", false, 3000)
        compare(Number(library.uiVar("winX")), 200)
        compare(Number(library.uiVar("winY")), 100)
        compare(Number(library.uiVar("winW")), 1100)
        compare(Number(library.uiVar("winH")), 700)

        // Maximising moves and resizes the window; the save that follows finds it maximised.
        w.visibility = Window.Maximized
        tryCompare(w, "prevVisibility", Window.Maximized)
        tryCompare(w, "width", 1600)
        tryCompare(timer, "running", false, 3000)
        compare(Number(library.uiVar("winW")), 1100)
        compare(Number(library.uiVar("winX")), 200)
    }

    // Closing: quits unless the program serves or a step that cannot pause would be lost.
    function test_closeWhileServing_data() {
        return [
            { tag: "minimises", closeHides: false, visibility: Window.Minimized, minimised: true },
            { tag: "hides", closeHides: true, visibility: Window.Hidden, minimised: false },
        ]
    }
    function test_closeWhileServing(data) {
        const service = createTemporaryObject(serviceStandIn, testCase, { serving: true, closeHides: data.closeHides })
        // Even during a step that cannot pause, a serving program never asks.
        const download = createTemporaryObject(downloadStandIn, testCase, { uninterruptible: true })
        const w = makeWindow({ appService: service, mbdl: download })
        tryCompare(w, "prevVisibility", Window.Maximized)
        mouseClick(part(w, "button-close"))
        tryCompare(w, "prevVisibility", data.visibility)
        compare(service.calls.indexOf("minimize") >= 0, data.minimised)
        compare(part(w, "closeOv").visible, false)
    }

    function test_closeQuitsWhenNothingIsLost() {
        const service = createTemporaryObject(serviceStandIn, testCase)
        const w = makeWindow({ appService: service })
        tryCompare(w, "visible", true)
        mouseClick(part(w, "button-close"))
        tryCompare(w, "visible", false)
        compare(part(w, "closeOv").visible, false)
    }

    function test_closeDuringAStepThatCannotPause() {
        const service = createTemporaryObject(serviceStandIn, testCase)
        const download = createTemporaryObject(downloadStandIn, testCase, { uninterruptible: true })
        const w = makeWindow({ appService: service, mbdl: download })
        const overlay = part(w, "closeOv")
        w.close()
        verify(w.visible)
        verify(overlay.visible)
        verify(!overlay.quitAll)
        // "Keep preparing" leaves everything as it was; a later close asks again.
        mouseClick(part(w, "closeOv-0"))
        verify(!overlay.visible)
        verify(!overlay.confirmed)
        w.close()
        verify(overlay.visible)
        // "Close anyway" closes, and does not ask again.
        mouseClick(part(w, "closeOv-1"))
        verify(overlay.confirmed)
        tryCompare(w, "visible", false)
        compare(service.calls, [])
    }

    function test_overlayLeavesWhenTheStepEnds() {
        const service = createTemporaryObject(serviceStandIn, testCase)
        const download = createTemporaryObject(downloadStandIn, testCase, { uninterruptible: true })
        const w = makeWindow({ appService: service, mbdl: download })
        const overlay = part(w, "closeOv")
        w.close()
        verify(overlay.visible)
        download.changed()
        verify(overlay.visible)   // still running
        download.uninterruptible = false
        download.changed()
        verify(!overlay.visible)
        w.close()
        tryCompare(w, "visible", false)
    }

    function test_quitOrAsk() {
        const service = createTemporaryObject(serviceStandIn, testCase, { serving: true })
        const download = createTemporaryObject(downloadStandIn, testCase, { uninterruptible: true })
        const w = makeWindow({ appService: service, mbdl: download })
        const overlay = part(w, "closeOv")
        w.quitOrAsk()
        verify(overlay.visible)
        verify(overlay.quitAll)
        compare(service.calls, [])
        mouseClick(part(w, "closeOv-1"))
        compare(service.calls, ["quit"])
        download.uninterruptible = false
        w.quitOrAsk()
        compare(service.calls, ["quit", "quit"])
    }

    function test_titleBar() {
        const service = createTemporaryObject(serviceStandIn, testCase)
        const w = makeWindow({ appService: service })
        const bar = part(w, "titlebar")
        compare(bar.height, 34)
        compare(bar.z, 5000)
        tryCompare(bar, "width", w.width)
        verify(Qt.colorEqual(bar.color, Pal.ink01))
        tryCompare(w, "prevVisibility", Window.Maximized)
        for (const name of ["button-min", "button-max", "button-close"]) {
            const b = part(w, name)
            compare(b.width, 46)
            compare(b.height, 34)
            verify(Qt.colorEqual(b.color, "transparent"))
        }
        // The max button and a double-click on the bar both toggle.
        mouseClick(part(w, "button-max"))
        tryCompare(w, "prevVisibility", Window.Windowed)
        mouseClick(part(w, "button-max"))
        tryCompare(w, "prevVisibility", Window.Maximized)
        mouseDoubleClickSequence(bar, 300, 15)
        tryCompare(w, "prevVisibility", Window.Windowed)
        mouseDoubleClickSequence(bar, 300, 15)
        tryCompare(w, "prevVisibility", Window.Maximized)
        // A full-screen window double-clicked becomes maximised.
        w.visibility = Window.FullScreen
        tryCompare(w, "prevVisibility", Window.FullScreen)
        mouseDoubleClickSequence(bar, 300, 15)
        tryCompare(w, "prevVisibility", Window.Maximized)
        // The minimise button goes through the app service.
        mouseClick(part(w, "button-min"))
        compare(service.calls, ["minimize"])
        tryCompare(w, "prevVisibility", Window.Minimized)
    }

    function test_windowButtonsHover_data() {
        return [
            { tag: "min", name: "button-min", ground: Pal.ink40, glyph: Pal.paper07 },
            { tag: "max", name: "button-max", ground: Pal.ink40, glyph: Pal.paper07 },
            { tag: "close", name: "button-close", ground: Pal.red11, glyph: Pal.grey05 },
        ]
    }
    function test_windowButtonsHover(data) {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        const b = part(w, data.name)
        mouseMove(b, 20, 15)
        tryVerify(() => Qt.colorEqual(b.color, data.ground))
        verify(Qt.colorEqual(b.children[0].color, data.glyph))
        mouseMove(part(w, "titlebar"), 300, 15)
        tryVerify(() => Qt.colorEqual(b.color, "transparent"))
        verify(Qt.colorEqual(b.children[0].color, Pal.paper07))
    }

    function test_maxGlyphFollowsTheState() {
        const w = makeWindow()
        const glyph = part(w, "button-max").children[0]
        tryCompare(w, "prevVisibility", Window.Maximized)
        compare(glyph.text, "❐")
        w.visibility = Window.Windowed
        tryCompare(glyph, "text", "□")
    }

    function test_resizeGrips() {
        remember({ winX: 100, winY: 100, winW: 1000, winH: 700, winMax: 0 })
        const w = makeWindow()
        const grips = part(w, "grips")
        tryCompare(grips, "width", 1000)
        tryCompare(grips, "height", 700)
        compare(grips.z, 4000)
        verify(grips.visible)
        const expected = {
            gripBottom: [0, 694, 1000, 6, Qt.SizeVerCursor],
            gripLeft: [0, 0, 6, 700, Qt.SizeHorCursor],
            gripRight: [994, 0, 6, 700, Qt.SizeHorCursor],
            gripBottomLeft: [0, 688, 12, 12, Qt.SizeBDiagCursor],
            gripBottomRight: [988, 688, 12, 12, Qt.SizeFDiagCursor],
        }
        for (const name in expected) {
            const g = part(w, name)
            const e = expected[name]
            compare([g.x, g.y, g.width, g.height, g.cursorShape], e, name)
        }
        // The title bar lies above the grips: the top of a side edge moves the window instead.
        verify(part(w, "titlebar").z > grips.z)
    }

    function test_backdrop() {
        const w = makeWindow()
        const backdrop = part(w, "backdrop")
        tryCompare(backdrop, "width", w.width)
        compare(backdrop.gradient.stops.length, 2)
        verify(Qt.colorEqual(backdrop.gradient.stops[0].color, Pal.ink36))
        verify(Qt.colorEqual(backdrop.gradient.stops[1].color, Pal.ink03))
    }
}
