import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The visualiser's shaders on a real graphics API (OpenGL; Mesa's software rasteriser counts):
// each scene drawn with fixed inputs and its pixels compared with a reference of its formulas
// computed here; the feedback shader over known pictures; and the whole face running frames.
TestCase {
    id: testCase
    name: "VisualiserShaders"
    when: windowShown
    width: 640
    height: 480

    // --- The reference, in the same steps as the shaders.

    function sstep(e0, e1, x) {
        const t = Math.max(0, Math.min(1, (x - e0) / (e1 - e0)))
        return t * t * (3 - 2 * t)
    }
    function mix(a, b, f) { return a + (b - a) * f }
    function mix3(a, b, f) { return [mix(a[0], b[0], f), mix(a[1], b[1], f), mix(a[2], b[2], f)] }
    function fract(x) { return x - Math.floor(x) }
    function gmod(x, y) { return x - y * Math.floor(x / y) }
    function add3(a, b, k) { return [a[0] + b[0] * k, a[1] + b[1] * k, a[2] + b[2] * k] }
    function scale3(a, k) { return [a[0] * k, a[1] * k, a[2] * k] }

    function centred(u, v, aspect) {
        const p = [2 * u - 1, 2 * v - 1]
        if (aspect >= 1)
            p[0] *= aspect
        else
            p[1] *= 1 / Math.max(aspect, 0.01)
        return p
    }
    function turn(p, w) {
        const c = Math.cos(w), s = Math.sin(w)
        return [p[0] * c + p[1] * s, -p[0] * s + p[1] * c]
    }
    function bandSmooth(u, t) {
        const i = Math.floor(t)
        const n = Math.min(i + 1, 15)
        return mix(u.bands[i], u.bands[n], t - i)
    }
    function mean(u, from, to) {
        let s = 0
        for (let i = from; i < to; ++i)
            s += u.bands[i]
        return s / (to - from)
    }
    function angleMeasure(p) {
        const t01 = (Math.atan2(p[1], p[0]) + Math.PI) / (2 * Math.PI)
        return Math.abs(2 * t01 - 1)
    }
    function ramp(u, m) {
        const c = mix3(u.a1, u.a2, sstep(0, 0.55, m))
        return mix3(c, u.a3, sstep(0.45, 1, m))
    }

    function ring(u, x, y) {
        const p = turn(centred(x, y, u.aspect), u.time * 0.05 * u.ease)
        const r = Math.hypot(p[0], p[1])
        const m = angleMeasure(p)
        const b = bandSmooth(u, 15 * m)
        const rr = 0.34 + 0.1 * u.level + 0.2 * b
        let glow = sstep(0.17, 0, Math.abs(r - rr))
        glow = glow * glow * (0.35 + 0.65 * b)
        const c = ramp(u, m)
        const core = sstep(0.3 + 0.1 * u.level, 0, r) * (0.2 + 0.45 * u.level)
        const wave = sstep(0.045, 0, Math.abs(r - (0.34 + 0.55 * u.pulse))) * u.pulse * 0.55
        const col = add3(u.base, c, glow + 0.7 * core + wave)
        return scale3(col, sstep(1.12, 0.55, r))
    }

    function horizon(u, x, y) {
        const b = bandSmooth(u, 15 * x)
        const yy = 0.66 - (0.06 + 0.3 * b) * (0.4 + 0.6 * u.level)
        const d = y - yy
        const line = sstep(0.03, 0, Math.abs(d))
        const body = sstep(0, 0.42, d) * sstep(0.62, 0.3, d) * 0.22
        const refl = sstep(0.09, 0, Math.abs(3 * d)) * 0.1 * (0.3 + b)
        let c = ramp(u, x)
        const lift = u.pulse * sstep(0.22, 0, Math.abs(d)) * 0.45
        c = mix3(c, u.a2, 0.25 + 0.25 * Math.sin(u.time * 0.12 * u.ease + 2 * x))
        return add3(u.base, c, line * (0.45 + 0.55 * b) + body + refl + lift)
    }

    function veil(u, x, y) {
        const p = centred(x, y, u.aspect)
        const lo = mean(u, 0, 4), mid = mean(u, 4, 12), hi = mean(u, 12, 16)
        const t = u.time * 0.13 * u.ease
        const p1 = [0.34 * Math.sin(0.9 * t), 0.34 * Math.cos(0.61 * t)]
        const p2 = [0.4 * Math.sin(0.53 * t + 2.1), 0.4 * Math.cos(0.87 * t + 1.3)]
        const p3 = [0.3 * Math.sin(1.13 * t + 4.2), 0.3 * Math.cos(0.47 * t + 3.7)]
        const g = 1 + 0.28 * u.pulse
        const lamp = (at, radius) => sstep(radius, 0, Math.hypot(p[0] - at[0], p[1] - at[1]))
        const l1 = lamp(p1, (0.44 + 0.34 * lo) * g)
        const l2 = lamp(p2, (0.38 + 0.3 * mid) * g)
        const l3 = lamp(p3, (0.32 + 0.26 * hi) * g)
        let col = add3(u.base, u.a1, l1 * l1 * (0.2 + 0.8 * lo))
        col = add3(col, u.a2, l2 * l2 * (0.18 + 0.72 * mid))
        col = add3(col, u.a3, l3 * l3 * (0.16 + 0.64 * hi))
        return scale3(col, 0.72 + 0.38 * u.level)
    }

    function ferro(u, x, y) {
        const p = centred(x, y, u.aspect)
        const r = Math.hypot(p[0], p[1])
        const ang = Math.atan2(p[1], p[0])
        const m = angleMeasure(p)
        const b = bandSmooth(u, 15 * m)
        const lobe = Math.pow(Math.max(0, Math.cos(9 * ang + u.time * 0.25 * u.ease)), 7)
        const body = 0.3 + 0.05 * u.level + 0.04 * mean(u, 0, 4)
        const R = body + (0.22 * b + 0.12 * u.pulse) * lobe
        const d = r - R
        const inside = sstep(0.01, -0.01, d)
        const n = r > 0.0001 ? [p[0] / r, p[1] / r] : [0, -1]
        const lit = Math.max(0, n[0] * -0.5145 + n[1] * -0.8575)
        const sheen = Math.pow(lit, 3.5)
        const c = ramp(u, m)
        const fluid = add3([0.015, 0.015, 0.015], c, sheen * (0.22 + 0.3 * u.level))
        const rim = sstep(0.03, 0, Math.abs(d)) * (0.35 + 0.65 * b)
        const dish = sstep(0.62, 0.58, r) * 0.06
        let col = add3(u.base, u.base, dish)
        col = add3(col, fluid, inside)
        return add3(col, c, rim)
    }

    // The tunnel's mouth at the centre, where the walls have faded out (its noise differs in
    // single precision, so the walls are compared as an average below).
    function mouth(u) {
        return add3(u.base, u.a2, 0.1 + 0.35 * mean(u, 0, 4))
    }

    // --- Drawing with fixed inputs

    Component {
        id: sceneMaker
        ShaderEffect {
            width: 96
            height: 64
            property real level: 0
            property real pulse: 0
            property real time: 0
            property real ease: 0
            property vector4d b0: Qt.vector4d(0, 0, 0, 0)
            property vector4d b1: Qt.vector4d(0, 0, 0, 0)
            property vector4d b2: Qt.vector4d(0, 0, 0, 0)
            property vector4d b3: Qt.vector4d(0, 0, 0, 0)
            property color base: "black"
            property color a1: "black"
            property color a2: "black"
            property color a3: "black"
            property real aspect: width / height
        }
    }

    function inputs(kind) {
        const bands = []
        for (let i = 0; i < 16; ++i)
            bands.push(kind === "silent" ? 0 : kind === "full" ? 1 : 0.5 + 0.5 * Math.sin(i * 0.9))
        const loud = kind !== "silent"
        return {
            bands: bands, level: kind === "full" ? 1 : loud ? 0.55 : 0, pulse: loud ? 0.6 : 0,
            time: loud ? 37.5 : 0, ease: 0.3, aspect: 1.5,
            base: [0x20 / 255, 0x18 / 255, 0x10 / 255], a1: [0.9, 0.2, 0.1], a2: [0.1, 0.7, 0.3], a3: [0.2, 0.3, 0.95]
        }
    }

    function hex(c) {
        return "#" + c.map(v => ("0" + Math.round(v * 255).toString(16)).slice(-2)).join("")
    }

    function draw(shader, u, size) {
        const b = u.bands
        const item = createTemporaryObject(sceneMaker, testCase.parent, {
            width: size ? size[0] : 96, height: size ? size[1] : 64,
            fragmentShader: "qrc:/shaders/" + shader + ".frag.qsb",
            level: u.level, pulse: u.pulse, time: u.time, ease: u.ease,
            b0: Qt.vector4d(b[0], b[1], b[2], b[3]), b1: Qt.vector4d(b[4], b[5], b[6], b[7]),
            b2: Qt.vector4d(b[8], b[9], b[10], b[11]), b3: Qt.vector4d(b[12], b[13], b[14], b[15]),
            base: hex(u.base), a1: hex(u.a1), a2: hex(u.a2), a3: hex(u.a3)
        })
        verify(item !== null)
        waitForRendering(item)
        verify(item.status !== ShaderEffect.Error, item.log)
        // The inputs as the shader saw them: colours pass through 8 bits.
        for (const key of ["base", "a1", "a2", "a3"])
            u[key] = [item[key].r, item[key].g, item[key].b]
        return grabImage(item)
    }

    function near(image, x, y, want, tolerance, what) {
        const got = [image.red(x, y), image.green(x, y), image.blue(x, y)]
        const expect = want.map(v => Math.round(Math.max(0, Math.min(1, v)) * 255))
        for (let k = 0; k < 3; ++k)
            if (Math.abs(got[k] - expect[k]) > tolerance)
                fail(what + " at " + x + "," + y + ": drawn " + got + ", reference " + expect)
    }

    function test_scenePixels_data() {
        const rows = []
        for (const scene of ["ring", "horizon", "veil", "ferro"])
            for (const kind of ["silent", "music", "full"])
                rows.push({ tag: scene + " " + kind, scene: scene, kind: kind })
        return rows
    }

    function test_scenePixels(data) {
        const u = inputs(data.kind)
        const image = draw("viz_" + data.scene, u)
        const formula = { ring: ring, horizon: horizon, veil: veil, ferro: ferro }[data.scene]
        compare(image.width, 96)
        for (let y = 1; y < 64; y += 3)
            for (let x = 1; x < 96; x += 3)
                near(image, x, y, formula(u, (x + 0.5) / 96, (y + 0.5) / 64), 3, data.scene)
    }

    function test_tunnelMouth_data() {
        return [
            { tag: "silent low bands", kind: "silent" },
            { tag: "full low bands", kind: "full" }
        ]
    }

    // At the centre pixel the walls have faded out and the mouth glows: 0.1 with silent low
    // bands, 0.45 with full ones. An odd size puts a pixel's centre on the face's centre.
    function test_tunnelMouth(data) {
        const u = inputs(data.kind)
        u.level = 0
        u.pulse = 0
        u.time = 0
        u.aspect = 97 / 65
        const image = draw("viz_tunnel", u, [97, 65])
        near(image, 48, 32, mouth(u), 4, "viz_tunnel")
    }

    // The walls carry noise computed in single precision: the average picture is compared.
    function test_tunnelAverage_data() {
        return [
            { tag: "tunnel", shader: "viz_tunnel" },
            { tag: "flight", shader: "viz_flight" }
        ]
    }

    function test_tunnelAverage(data) {
        const u = inputs("music")
        const image = draw(data.shader, u)
        let sum = 0, n = 0
        for (let y = 0; y < 64; y += 2)
            for (let x = 0; x < 96; x += 2) {
                sum += image.red(x, y) + image.green(x, y) + image.blue(x, y)
                ++n
            }
        const avg = sum / n / 3
        const ground = (u.base[0] + u.base[1] + u.base[2]) / 3 * 255
        verify(avg > ground + 4, "the walls light the picture: " + avg + " over " + ground)
        verify(avg < 250)
    }

    // --- The feedback shader over known pictures

    Component {
        id: feedbackMaker
        Item {
            property alias effect: fb
            property int inset: 20
            width: 400
            height: 400
            Rectangle { id: sceneSrc; width: 400; height: 400; color: "#333333"; visible: false }
            Rectangle {
                id: prevSrc
                width: 400
                height: 400
                color: "black"
                visible: false
                Rectangle { x: inset; y: inset; width: 400 - 2 * inset; height: 400 - 2 * inset; color: "white" }
            }
            ShaderEffect {
                id: fb
                anchors.fill: parent
                fragmentShader: "qrc:/shaders/viz_feedback.frag.qsb"
                blending: false
                property variant scene: ShaderEffectSource { sourceItem: sceneSrc; hideSource: true }
                property variant prev: ShaderEffectSource { sourceItem: prevSrc; hideSource: true }
                property real decay: 0.88
                property real zoom: 0.022
                property real swirl: 0.010
                property real level: 0
                property real pulse: 0
                property real aspect: 1
            }
        }
    }

    // The last frame is sampled 1.022 times further from the centre: a white square from 20 to
    // 380 leaves its wake from pixel 24 on; pixels that map outside the last frame take none.
    function test_feedback_data() {
        return [
            { tag: "centre takes the wake", inset: 20, x: 200, wake: true },
            { tag: "beside the square, the scene", inset: 20, x: 10, wake: false },
            { tag: "pulled inward past the edge", inset: 20, x: 22, wake: false },
            { tag: "inside the pulled edge", inset: 20, x: 26, wake: true },
            { tag: "right edge pulled inward", inset: 20, x: 377, wake: false },
            { tag: "outside the last frame", inset: 0, x: 2, wake: false },
            { tag: "just inside the last frame", inset: 0, x: 6, wake: true }
        ]
    }

    function test_feedback(data) {
        const host = createTemporaryObject(feedbackMaker, testCase.parent, { inset: data.inset })
        waitForRendering(host)
        verify(host.effect.status !== ShaderEffect.Error, host.effect.log)
        const image = grabImage(host)
        near(image, data.x, 200, data.wake ? [0.88, 0.88, 0.88] : [0.2, 0.2, 0.2], 3, data.tag)
    }

    // --- The whole face on the graphics API

    QtObject {
        id: analysis
        property bool active: false
        property var bands: []
        property real level: 0
        property real agitation: 0.6
        property bool beat: false
        property real meterL: 0.6
        property real meterR: 0.5
        signal updated()
        function retainUi() { active = true }
        function releaseUi() { active = false }
    }
    QtObject { id: transport; property bool playing: false }
    QtObject {
        id: palette
        property var colours: ["#201810", "#e63319", "#19b34d", "#334df2"]
        signal changed()
        function request(cover, base, accent) { }
    }
    Timer {
        interval: 16
        repeat: true
        running: analysis.active
        onTriggered: {
            const b = []
            for (let i = 0; i < 16; ++i)
                b.push(0.5 + 0.4 * Math.sin(Date.now() / 300 + i))
            analysis.bands = b
            analysis.level = 0.6
            analysis.meterL = 0.6 + 0.3 * Math.sin(Date.now() / 200)
            analysis.meterR = 0.5 + 0.3 * Math.cos(Date.now() / 250)
            analysis.beat = Math.random() < 0.05
            analysis.updated()
        }
    }

    function sameImage(a, b) {
        return a.equals(b)
    }

    function test_faceRuns_data() {
        const rows = []
        for (let s = 0; s < 10; ++s)
            rows.push({ tag: "scene " + s, scene: s })
        return rows
    }

    // Every scene draws on the face, moves while the music plays and stands still once paused.
    function test_faceRuns(data) {
        library.setUiVar("vizScene", data.scene)
        library.setUiVar("vizHints", 8)
        const face = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/Visualiser.qml"), testCase.parent,
                                        { spectrum: analysis, engine: transport, coverPalette: palette },
                                        { width: 480, height: 320 })
        verify(face !== null)
        transport.playing = true
        tryCompare(face, "settle", 1, 5000)
        waitForRendering(face)
        const first = grabImage(face)
        let moved = false
        for (let i = 0; i < 40 && !moved; ++i) {
            wait(50)
            moved = !sameImage(first, grabImage(face))
        }
        verify(moved, "the picture moves while the music plays")
        // Not all black: the scene draws something.
        let lit = 0
        for (let y = 10; y < 320; y += 20)
            for (let x = 10; x < 480; x += 20)
                lit += first.red(x, y) + first.green(x, y) + first.blue(x, y) > 30 ? 1 : 0
        verify(lit > 10, "lit samples " + lit)
        transport.playing = false
        tryCompare(face, "settle", 0, 5000)
        // The disc turns whatever plays; every other scene comes to rest.
        if (data.scene !== 6) {
            tryVerify(() => { const a = grabImage(face); wait(100); return sameImage(a, grabImage(face)) }, 10000,
                      "still once paused")
        }
        face.destroy()
        wait(0)
    }

    // --- Driven from outside on a real display (scripts/viz-harness.sh)

    // The face on the sleeve of the real window while a generated record plays on the test sound
    // system; the harness steps through the scenes with the arrow keys, pauses with Space,
    // minimises and restores the window, and reads the state lines below. It ends the test by
    // writing the file "done" beside its screenshots.
    Timer {
        id: stateLines
        interval: 200
        repeat: true
        property var w: null
        property var host: null
        onTriggered: {
            const face = host && host.item ? host.item : null
            console.log("harness: state playing=" + engine.playing + " paused=" + engine.paused
                        + " active=" + spectrum.active + " face=" + (face !== null)
                        + " scene=" + (face ? face.sceneNow : -1) + " fade=" + (face ? face.fade.toFixed(2) : 0)
                        + " visibility=" + w.visibility + " curface=" + w.curFace.k)
        }
    }

    Component {
        id: sleeveBox
        Item {
            property alias host: sleeveHost
            width: 410
            height: 410
            SleeveVisualiser {
                id: sleeveHost
                anchors.fill: parent
            }
        }
    }

    // Waits up to 3 s for a condition, without failing.
    function tryFind(condition) {
        for (let i = 0; i < 30; ++i) {
            if (condition())
                return true
            wait(100)
        }
        return false
    }

    function test_drivenByHand() {
        const shots = shellTest.env("QUENLET_HARNESS_SHOTS")
        if (shots === "")
            skip("only on a real display, driven by the harness")
        const dir = shellTest.scratch() + "/Moving Air"
        verify(shellTest.run("mkdir", ["-p", dir]) === 0)
        // A minute of sound that moves: a pulsing bass, a sliding tone and a little noise.
        compare(shellTest.run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i",
            "aevalsrc=0.6*sin(2*PI*70*t)*(0.5+0.5*cos(4*PI*t))*(0.5+0.5*cos(4*PI*t))*(0.5+0.5*cos(4*PI*t))+0.25*sin(2*PI*(500+300*sin(0.7*t))*t)+0.05*(random(0)-0.5):s=44100:d=60",
            "-ac", "2", "-sample_fmt", "s16", "-c:a", "flac", dir + "/air.flac"]), 0)
        const f = dir + "/air.flac"
        engine.setDevice("default")
        const w = shellTest.createWindow({ vizAvailable: true })
        verify(w !== null)
        tryCompare(w, "visibility", Window.Maximized, 20000)
        w.requestActivate()
        tryVerify(() => w.active, 20000)
        w.album = { path: dir, title: "Moving Air", artist: "Harness Quartet", genre: "Ambient",
                    base: "#2b2430", accent: "#c9a25a",
                    tracklist: [{ title: "Air", path: f }] }
        w.playTrack(0)
        verify(engine.playing)
        w.screen = "nowplaying"
        tryCompare(w, "albumArtLoading", false, 20000)
        w.pageIndex = w.faces.length - 1
        compare(w.curFace.k, "viz")
        // The record page's sleeve hosts the face when the page is in the window; otherwise the
        // host stands where the sleeve would.
        let box = null
        let face = null
        if (!tryFind(() => (face = findChild(w, "sleeveViz")) !== null)) {
            box = sleeveBox.createObject(w.contentItem, { x: 300, y: 140 })
            box.host.window = w
            tryVerify(() => box.host.item !== null, 10000)
            face = box.host.item
        }
        verify(face.visible, "the face shows on the sleeve")
        stateLines.w = w
        stateLines.host = face.parent
        stateLines.start()
        const at = face.mapToGlobal(0, 0)
        console.log("harness: face " + Math.round(at.x) + " " + Math.round(at.y) + " "
                    + Math.round(face.width) + " " + Math.round(face.height))
        console.log("harness: rig " + shellTest.rigFolder())
        console.log("harness: ready")
        tryVerify(() => shellTest.readFile(shots + "/done") !== "", 240000)
        stateLines.stop()
        engine.stop()
        if (box)
            box.destroy()
        w.placed = false
        w.destroy()
    }
}
