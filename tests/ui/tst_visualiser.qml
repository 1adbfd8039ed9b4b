import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The visualiser face with the real Library's interface variables and recording stand-ins for
// the analysis, the transport and the palette: the hold on the analysis, the intake of frames,
// the liveliness steps, the scene list, keys and taps. The faces stand in the test's own window
// (the test case itself is never shown), so that the window-wide arrow keys reach them.
TestCase {
    id: testCase
    name: "Visualiser"
    when: windowShown
    width: 600
    height: 400

    property var made: []

    // The analysis: counts holds and sends frames as the real one does.
    QtObject {
        id: analysis
        property int retains: 0
        property int releases: 0
        property bool active: false
        property var bands: []
        property real level: 0
        property real agitation: 0.35
        property bool beat: false
        property real meterL: 0
        property real meterR: 0
        signal updated()
        function retainUi() { ++retains; active = true }
        function releaseUi() { ++releases; active = false }
        function send(frame) {
            for (const key in frame)
                analysis[key] = frame[key]
            updated()
        }
    }

    QtObject {
        id: transport
        property bool playing: false
    }

    QtObject {
        id: palette
        property var asked: []
        property var colours: ["#102030", "#ff0000", "#00ff00", "#0000ff"]
        signal changed()
        function request(cover, base, accent) { asked = asked.concat([[cover, base, accent]]) }
    }

    // Two equal window-wide shortcuts are ambiguous: the host's own Left, as the record page's
    // comparison keys would hold it.
    property int hostLefts: 0
    property bool hostHoldsLeft: false
    Shortcut {
        sequence: "Left"
        enabled: testCase.hostHoldsLeft
        onActivated: ++testCase.hostLefts
    }

    function makeFace(props) {
        const face = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/Visualiser.qml"), testCase.parent,
                                        { spectrum: analysis, engine: transport, coverPalette: palette },
                                        Object.assign({ width: 600, height: 400 }, props || {}))
        verify(face !== null, "the face is made")
        made.push(face)
        return face
    }

    function init() {
        analysis.retains = 0
        analysis.releases = 0
        analysis.active = false
        transport.playing = false
        palette.asked = []
        hostLefts = 0
        hostHoldsLeft = false
        library.setUiVar("vizScene", 0)
        library.setUiVar("vizLive", 3)
        library.setUiVar("vizHints", 8)
    }

    function cleanup() {
        for (const f of made)
            f.destroy()
        made = []
        wait(0)
    }

    function frame(value, extra) {
        const bands = []
        for (let i = 0; i < 16; ++i)
            bands.push(value)
        return Object.assign({ active: true, bands: bands, level: value, agitation: 0.5, beat: false,
                               meterL: 0, meterR: 0 }, extra || {})
    }

    // The face holds the analysis while it shows something that plays, and gives back exactly
    // what it took, once, also when it is destroyed while holding.
    function test_holdsOnce() {
        const face = makeFace()
        compare(analysis.retains, 0, "nothing plays: no hold")
        transport.playing = true
        compare(analysis.retains, 1)
        face.onShow = false
        compare(analysis.releases, 1, "a minimised window gives the hold back while music plays")
        face.onShow = true
        compare(analysis.retains, 2, "restored, it takes it again")
        transport.playing = false
        transport.playing = true
        compare(analysis.retains, 3)
        compare(analysis.releases, 2)
        face.destroy()
        made = []
        tryCompare(analysis, "releases", 3)
        compare(analysis.retains, 3)
    }

    function test_twoFacesOverlap() {
        transport.playing = true
        const a = makeFace()
        const b = makeFace()
        compare(analysis.retains, 2)
        a.destroy()
        made = [b]
        tryCompare(analysis, "releases", 1)
        b.wantAnalysis(true)
        compare(analysis.retains, 2, "asking again while holding takes nothing more")
    }

    function test_intake_data() {
        return [
            { tag: "step 5, band 0.6 clamps", live: 5, band: 0.6, want: 1.0 },
            { tag: "step 5, band 0.5", live: 5, band: 0.5, want: 0.95 },
            { tag: "step 1, band 1.0", live: 1, band: 1.0, want: 0.45 },
            { tag: "step 3 neutral", live: 3, band: 0.3, want: 0.3 }
        ]
    }

    function test_intake(data) {
        library.setUiVar("vizLive", data.live)
        const face = makeFace()
        compare(face.live, data.live)
        analysis.send(frame(data.band))
        fuzzyCompare(face.v0.x, data.want, 1e-9)
        fuzzyCompare(face.v3.w, data.want, 1e-9)
        fuzzyCompare(face.bandsNow[7], data.want, 1e-9)
        compare(face.bandsNow.length, 16)
        fuzzyCompare(face.lvl, data.want, 1e-9)
    }

    // A frame while the analysis is off (its last frame of zeros) or with too few bands leaves
    // the last good frame standing.
    function test_ignoredFrames_data() {
        return [
            { tag: "inactive zeros", frame: { active: false, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] } },
            { tag: "15 bands", frame: { active: true, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] } },
            { tag: "no bands", frame: { active: true, bands: undefined } }
        ]
    }

    function test_ignoredFrames(data) {
        const face = makeFace()
        analysis.send(frame(0.4, { meterL: 0.5, meterR: 0.6 }))
        analysis.send(Object.assign({ level: 0, meterL: 0, meterR: 0, agitation: 0.35 }, data.frame))
        fuzzyCompare(face.v1.y, 0.4, 1e-9)
        fuzzyCompare(face.lvl, 0.4, 1e-9)
        fuzzyCompare(face.meterHeldL, 0.5, 1e-9)
        fuzzyCompare(face.meterHeldR, 0.6, 1e-9)
    }

    function test_beat_data() {
        return [
            { tag: "step 3", live: 3, want: 0.6 },
            { tag: "step 5 clamps", live: 5, want: 1.0 }
        ]
    }

    function test_beat(data) {
        library.setUiVar("vizLive", data.live)
        transport.playing = true
        const face = makeFace()
        tryCompare(face, "settle", 1, 5000)
        analysis.send(frame(0.2, { beat: true }))
        // The pulse jumps to 1 and falls from there; at its peak the scenes see beatPace x gain.
        verify(face.pulse > 0.5)
        const peak = Math.min(1, 1 * face.settle * face.beatPace * face.gain)
        fuzzyCompare(peak, data.want, 1e-9)
        verify(face.scenePulse <= data.want + 1e-9)
        tryCompare(face, "pulse", 0, 5000)
    }

    function test_meters_data() {
        return [
            { tag: "step 5, 0.9 shows 1.0", live: 5, reading: 0.9, want: 1.0 },
            { tag: "step 5, 0.005 unshifted", live: 5, reading: 0.005, want: 0.005 },
            { tag: "step 1, 0.005 unshifted", live: 1, reading: 0.005, want: 0.005 },
            { tag: "step 1, 0.1 shows 0", live: 1, reading: 0.1, want: 0 },
            { tag: "step 4", live: 4, reading: 0.5, want: 0.5 + 20 * Math.log10(1.4) / 36 },
            { tag: "step 3", live: 3, reading: 0.7, want: 0.7 }
        ]
    }

    function test_meters(data) {
        library.setUiVar("vizLive", data.live)
        transport.playing = true
        const face = makeFace()
        tryCompare(face, "settle", 1, 5000)
        analysis.send(frame(0.3, { meterL: data.reading, meterR: data.reading }))
        fuzzyCompare(face.levelL, data.want, 1e-6)
        fuzzyCompare(face.levelR, data.want, 1e-6)
    }

    // Pausing keeps the last readings and lets them settle out; the zeros of the analysis
    // switching off do not snap the needles.
    function test_pauseSettles() {
        transport.playing = true
        const face = makeFace()
        tryCompare(face, "settle", 1, 5000)
        analysis.send(frame(0.8, { meterL: 0.7, meterR: 0.7 }))
        transport.playing = false
        analysis.send({ active: false, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
                        meterL: 0, meterR: 0, level: 0 })
        verify(face.levelL > 0.3, "the needle starts from its last reading")
        fuzzyCompare(face.v0.x, 0.8, 1e-9)
        tryCompare(face, "settle", 0, 5000)
        compare(face.levelL, 0)
        fuzzyCompare(face.v0.x, 0.8, 1e-9)
    }

    function test_storedScene_data() {
        return [
            { tag: "12 clamps to meters", stored: 12, want: 9 },
            { tag: "negative clamps to ring", stored: -3, want: 0 },
            { tag: "tunnel", stored: 4, want: 4 }
        ]
    }

    function test_storedScene(data) {
        library.setUiVar("vizScene", data.stored)
        const face = makeFace()
        compare(face.sceneNow, data.want)
        compare(face.scenePrev, data.want)
        compare(face.fade, 1, "no opening cross-fade")
    }

    function test_stepping_data() {
        return [
            { tag: "left of ring is meters", from: 0, step: -1, want: 9 },
            { tag: "right of meters is ring", from: 9, step: 1, want: 0 },
            { tag: "right of flight is disc", from: 5, step: 1, want: 6 }
        ]
    }

    function test_stepping(data) {
        library.setUiVar("vizScene", data.from)
        const face = makeFace()
        face.goToScene(face.sceneNow + data.step)
        compare(face.sceneNow, data.want)
        compare(face.scenePrev, data.from)
        compare(library.uiInt("vizScene", -1), data.want, "stored at once")
        tryCompare(face, "fade", 1, 5000)
    }

    // Which layer shows what during a cross-fade, by the kinds of the two scenes.
    function test_crossFadeWeights_data() {
        return [
            { tag: "shader to shader", from: 0, to: 1, stack: 1, disc: 0, inOut: [1, 0] },
            { tag: "shader to disc", from: 5, to: 6, stack: 0.75, disc: 0.25, inOut: [5, 5] },
            { tag: "disc to deck", from: 6, to: 7, stack: 0, disc: 0.75, inOut: [0, 0] },
            { tag: "meters to ring", from: 9, to: 0, stack: 0.25, disc: 0, inOut: [0, 0] }
        ]
    }

    function test_crossFadeWeights(data) {
        library.setUiVar("vizScene", data.from)
        const face = makeFace()
        face.goToScene(data.to)
        face.fade = 0.25
        fuzzyCompare(face.shaderShow, data.stack, 1e-9)
        fuzzyCompare(face.itemShow("disc"), data.disc, 1e-9)
        compare([face.shaderIn, face.shaderOut], data.inOut)
    }

    // A step during a cross-fade starts from the scene that was arriving; the one leaving goes.
    function test_stepDuringCrossFade() {
        const face = makeFace()
        face.goToScene(6)
        face.goToScene(7)
        compare(face.scenePrev, 6)
        compare(face.sceneNow, 7)
        compare(face.fade, 0)
        compare(face.itemShow("disc"), 1)
        compare(face.shaderShow, 0, "the ring that was leaving is gone at once")
    }

    function test_live_data() {
        return [
            { tag: "up at 5 stays", start: 5, key: Qt.Key_Up, want: 5, stored: 5, mark: "●●●●●" },
            { tag: "down at 1 stays", start: 1, key: Qt.Key_Down, want: 1, stored: 1, mark: "●○○○○" },
            { tag: "up from 3", start: 3, key: Qt.Key_Up, want: 4, stored: 4, mark: "●●●●○" }
        ]
    }

    function test_live(data) {
        library.setUiVar("vizLive", data.start)
        const face = makeFace()
        face.forceActiveFocus()
        keyClick(data.key)
        compare(face.live, data.want)
        compare(library.uiInt("vizLive", -1), data.stored)
        const mark = findChild(face, "liveMark")
        compare(mark.text, data.mark)
        tryCompare(mark, "opacity", 1, 3000)
        tryCompare(mark, "opacity", 0, 5000)
    }

    function test_storedLiveClamped() {
        library.setUiVar("vizLive", 9)
        compare(makeFace().live, 5)
        library.setUiVar("vizLive", 0)
        compare(makeFace().live, 1)
    }

    // Left and Right belong to the face unless the host takes them; two equal shortcuts would
    // both be enabled and neither fire.
    function test_arrows_data() {
        return [
            { tag: "face alone", taken: false, host: false, scene: 9, hostLefts: 0 },
            { tag: "host takes the arrows", taken: true, host: true, scene: 0, hostLefts: 1 },
            { tag: "both enabled: ambiguous", taken: false, host: true, scene: 0, hostLefts: 0 }
        ]
    }

    function test_arrows(data) {
        const face = makeFace({ arrowsTaken: data.taken })
        hostHoldsLeft = data.host
        face.forceActiveFocus()
        keyClick(Qt.Key_Left)
        compare(face.sceneNow, data.scene)
        compare(hostLefts, data.hostLefts)
    }

    function test_keysOffWhenHidden() {
        const face = makeFace()
        face.onShow = false
        keyClick(Qt.Key_Right)
        compare(face.sceneNow, 0)
        face.onShow = true
        face.visible = false
        keyClick(Qt.Key_Right)
        compare(face.sceneNow, 0)
    }

    function test_tap() {
        const face = makeFace()
        compare(face.sceneNow, 0)
        mouseClick(face, 300, 200)
        compare(face.sceneNow, 1)
        // A long press holds the disc; it is no tap. (The release's delay moves the events'
        // clock as well as the real one.)
        mousePress(face, 300, 200)
        mouseRelease(face, 300, 200, Qt.LeftButton, Qt.NoModifier, Qt.styleHints.mousePressAndHoldInterval + 300)
        compare(face.sceneNow, 1)
    }

    // A press held on the face stops the disc.
    function test_pressHoldsTheDisc() {
        library.setUiVar("vizScene", 6)
        const face = makeFace()
        const disc = findChild(face, "discScene")
        verify(!disc.held)
        mousePress(face, 300, 200)
        verify(disc.held)
        mouseRelease(face, 300, 200)
        verify(!disc.held)
    }

    function test_hints_data() {
        return [
            { tag: "first opening", seen: 0, shows: true, stored: 1 },
            { tag: "eighth opening", seen: 7, shows: true, stored: 8 },
            { tag: "ninth opening", seen: 8, shows: false, stored: 8 }
        ]
    }

    function test_hints(data) {
        library.setUiVar("vizHints", data.seen)
        const face = makeFace()
        const hint = findChild(face, "hint")
        if (data.shows)
            tryCompare(hint, "opacity", 1, 3000)
        else
            compare(hint.opacity, 0)
        compare(library.uiInt("vizHints", -1), data.stored)
    }

    function test_palette() {
        const face = makeFace({ sleeve: "file:///covers/a.jpg", fallbackBase: "#112233", fallbackAccent: "#445566" })
        compare(palette.asked.length, 1)
        compare(palette.asked[0], ["file:///covers/a.jpg", "#112233", "#445566"])
        face.sleeve = "file:///covers/b.jpg"
        compare(palette.asked.length, 2)
        compare(palette.asked[1][0], "file:///covers/b.jpg")
    }

    function test_driveFigures() {
        transport.playing = true
        const face = makeFace({ width: 800, height: 400 })
        tryCompare(face, "settle", 1, 5000)
        compare(face.sceneAspect, 2)
        face.height = 0
        compare(face.sceneAspect, 1)
        analysis.send(frame(0.1, { agitation: 0 }))
        tryVerify(() => Math.abs(face.sceneEase - 0.14) < 1e-6, 8000, "calmest music moves at 0.14")
        analysis.send(frame(0.1, { agitation: 1 }))
        tryVerify(() => Math.abs(face.sceneEase - 0.40) < 1e-6, 8000, "most agitated at 0.40")
    }

    // Under the face's own clock: runs while shown and analysing, stops when settled.
    function test_clock() {
        const face = makeFace()
        const clock = findChild(face, "vizClock")
        verify(!clock.running)
        transport.playing = true
        verify(clock.running)
        tryVerify(() => clock.t > 0, 5000)
        transport.playing = false
        tryVerify(() => !clock.running, 5000)
        const stood = clock.t
        compare(findChild(face, "sceneBuf").live, false)
        compare(findChild(face, "frameBuf").live, false)
        compare(clock.t, stood)
        transport.playing = true
        verify(clock.t < stood || stood === 0, "starts over from 0")
    }

    function test_elementScenesFollowTheFace() {
        library.setUiVar("vizScene", 7)
        transport.playing = true
        const face = makeFace()
        const deck = findChild(face, "deckScene")
        const glass = findChild(face, "glassScene")
        verify(deck.visible)
        verify(!glass.visible)
        verify(!findChild(face, "composite").visible)
        analysis.send(frame(0.5))
        compare(deck.bands.length, 16)
        tryVerify(() => deck.vals.length === 120 && deck.vals[60] > 0.3, 5000)
        compare(glass.vals.length, 0, "a hidden analyser does not tick")
    }

    // --- The host on the record page's sleeve

    QtObject {
        id: pageWindow
        property var album: ({ path: "@1/Rec", cover: "file:///covers/rec.jpg", title: "Rec", artist: "Band",
                               base: "#112233", accent: "#445566" })
        property var curFace: ({ k: "viz" })
        property string screen: "nowplaying"
        property bool lightboxOpen: false
        property bool blindTest: false
        property string npDiscArt: ""
        property string body: "DejaVu Sans"
        property string display: "DejaVu Sans"
        property int visibility: Window.Windowed
    }

    function makeHost(offered) {
        const host = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/SleeveVisualiser.qml"), testCase.parent,
                                        { spectrum: analysis, engine: transport, coverPalette: palette,
                                          vizAvailable: offered },
                                        { width: 410, height: 410, window: pageWindow })
        verify(host !== null)
        made.push(host)
        return host
    }

    // The face exists only on its face of the page on screen, with the full-screen view closed,
    // no blind comparison, and only where the window draws with shaders.
    function test_sleeveHost_data() {
        return [
            { tag: "on the visualiser face", offered: true, set: {}, face: true },
            { tag: "software drawing", offered: false, set: {}, face: false },
            { tag: "another face", offered: true, set: { curFace: { k: "front" } }, face: false },
            { tag: "another screen", offered: true, set: { screen: "wall" }, face: false },
            { tag: "full-screen view open", offered: true, set: { lightboxOpen: true }, face: false },
            { tag: "blind comparison", offered: true, set: { blindTest: true }, face: false }
        ]
    }

    function test_sleeveHost(data) {
        pageWindow.album = { path: "@1/Rec", cover: "file:///covers/rec.jpg", title: "Rec", artist: "Band",
                             base: "#112233", accent: "#445566" }
        pageWindow.curFace = { k: "viz" }
        pageWindow.screen = "nowplaying"
        pageWindow.lightboxOpen = false
        pageWindow.blindTest = false
        for (const key in data.set)
            pageWindow[key] = data.set[key]
        transport.playing = true
        const host = makeHost(data.offered)
        compare(host.active, data.face)
        compare(host.item !== null, data.face)
        compare(analysis.retains, data.face ? 1 : 0)
        if (!data.face)
            return
        const face = host.item
        compare(face.sleeve, "file:///covers/rec.jpg")
        compare(face.fallbackBase, "#112233")
        compare(face.title, "Rec")
        // Turning away destroys the face, which gives its hold back.
        pageWindow.curFace = { k: "front" }
        tryCompare(analysis, "releases", 1)
        compare(host.item, null)
        pageWindow.curFace = { k: "viz" }
        verify(host.item !== null)
        compare(analysis.retains, 2)
    }

    // A minimised window stops the face without destroying it; a record without colours of its
    // own falls back to the palette's defaults.
    function test_sleeveHostFollowsTheWindow() {
        pageWindow.curFace = { k: "viz" }
        pageWindow.screen = "nowplaying"
        pageWindow.lightboxOpen = false
        pageWindow.blindTest = false
        pageWindow.album = { path: "@1/Plain", title: "Plain" }
        transport.playing = true
        const host = makeHost(true)
        const face = host.item
        compare(face.sleeve, "")
        verify(Qt.colorEqual(face.fallbackBase, Pal.ink46))
        verify(Qt.colorEqual(face.fallbackAccent, Pal.gold22))
        verify(face.onShow)
        pageWindow.visibility = Window.Minimized
        verify(!face.onShow)
        compare(analysis.releases, 1)
        compare(host.item, face, "the same face, only stopped")
        pageWindow.visibility = Window.Maximized
        verify(face.onShow)
        compare(analysis.retains, 2)
        pageWindow.visibility = Window.Windowed
    }
}
