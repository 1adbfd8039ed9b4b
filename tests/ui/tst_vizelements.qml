import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The visualiser's element scenes on their own: the meters' scale and needles, the turning disc,
// and the analyser's bars, peak dots and sparks driven tick by tick over tables of bands.
TestCase {
    id: testCase
    name: "VisualiserElements"
    when: windowShown
    width: 1000
    height: 500

    // The test case itself is never shown: the scenes stand on a window of their own.
    Window {
        id: stage
        width: 1200
        height: 900
        visible: true
    }

    Component { id: metersMaker; Meters { width: 1000; height: 500 } }
    Component { id: discMaker; DiscSpin { width: 400; height: 200 } }
    Component { id: analyzerMaker; Analyzer { width: 1200; height: 860; running: false } }

    function bandsOf(value) {
        const out = []
        for (let i = 0; i < 16; ++i)
            out.push(value)
        return out
    }

    function ticks(az, n) {
        for (let i = 0; i < n; ++i)
            az.tick()
    }

    // --- Meters

    function test_angleTable_data() {
        return [
            { tag: "-36 dB", db: -36, want: -48 },
            { tag: "-18 dB straight up", db: -18, want: 0 },
            { tag: "-6 dB", db: -6, want: 32 },
            { tag: "0 dB", db: 0, want: 48 }
        ]
    }

    function test_angleTable(data) {
        const m = createTemporaryObject(metersMaker, stage.contentItem)
        fuzzyCompare(m.angleOf(data.db), data.want, 1e-9)
    }

    function test_needle_data() {
        return [
            { tag: "rest", level: 0, angle: -48, lamp: false },
            { tag: "half is -18 dB", level: 0.5, angle: 0, lamp: false },
            { tag: "full", level: 1, angle: 48, lamp: true },
            { tag: "over full clamps", level: 1.05, angle: 48, lamp: true },
            { tag: "below rest clamps", level: -0.2, angle: -48, lamp: false },
            { tag: "0.92 is dark", level: 0.92, angle: -48 + 0.92 * 96, lamp: false },
            { tag: "0.93 lights", level: 0.93, angle: -48 + 0.93 * 96, lamp: true }
        ]
    }

    function test_needle(data) {
        const m = createTemporaryObject(metersMaker, stage.contentItem, { levelL: data.level, levelR: 0.5 })
        const dial = findChild(m, "dialL")
        const needle = findChild(dial, "needle")
        fuzzyCompare(needle.rotation, data.angle, 1e-6)
        fuzzyCompare(findChild(findChild(m, "dialR"), "needle").rotation, 0, 1e-6)
        const lamp = findChild(m, "lampL")
        verify(Qt.colorEqual(lamp.color, data.lamp ? Pal.lampOn : Pal.lampOff))
        verify(Qt.colorEqual(findChild(m, "lampR").color, Pal.lampOff))
    }

    function test_dialGeometry() {
        // A window of 900 x 300: two dials of 450 x 300.
        const m = createTemporaryObject(metersMaker, stage.contentItem)
        const dial = findChild(m, "dialL")
        compare(dial.width, 450)
        compare(dial.height, 300)
        fuzzyCompare(dial.cx, 225, 1e-9)
        fuzzyCompare(dial.cy, 282, 1e-9)
        fuzzyCompare(dial.scaleR, 186, 1e-9)
        m.width = 600
        // Narrow: the half width at 48 degrees limits the scale.
        const w = findChild(m, "dialL").width
        fuzzyCompare(findChild(m, "dialL").scaleR, 0.38 * w / Math.sin(48 * Math.PI / 180), 1e-9)
    }

    // The wordmark's fourth letter stands on the column's centre line.
    function test_wordmarkCentre() {
        const m = createTemporaryObject(metersMaker, stage.contentItem, { markFont: "DejaVu Sans" })
        const mark = findChild(m, "meterMark")
        verify(mark.anchors.horizontalCenterOffset !== 0)
    }

    // --- The turning disc

    function test_discGeometry() {
        const d = createTemporaryObject(discMaker, stage.contentItem)
        const spin = findChild(d, "discSpin")
        fuzzyCompare(spin.width, 184, 1e-9)
        fuzzyCompare(spin.x, 108, 1e-9)
        fuzzyCompare(spin.y, 8, 1e-9)
        verify(Qt.colorEqual(findChild(d, "discGround").color, Pal.ink46))
        d.discArt = "file:///nowhere/disc.jpg"
        verify(Qt.colorEqual(findChild(d, "discGround").color, Pal.grey05))
        verify(!findChild(d, "vinyl").visible)
        verify(!findChild(d, "discLabel").visible)
        verify(findChild(d, "discPhoto").visible, "a picture that does not load still is no drawn disc")
    }

    function test_discLabelTexts() {
        const d = createTemporaryObject(discMaker, stage.contentItem, { title: "A title that runs on and on for far longer than two lines of a small label could ever hold", artist: "someone" })
        const title = findChild(d, "discTitle")
        compare(title.font.pixelSize, Sz.t14, "a small face keeps the floor size")
        verify(title.lineCount <= 2)
        verify(title.truncated)
        compare(findChild(d, "discArtist").text, "SOMEONE")
    }

    // 33 1/3 turns a minute, and held or hidden it stands still at one angle.
    function test_discTurns_data() {
        return [
            { tag: "turning", held: false, running: true, turns: true },
            { tag: "held", held: true, running: true, turns: false },
            { tag: "hidden", held: false, running: false, turns: false }
        ]
    }

    function test_discTurns(data) {
        const d = createTemporaryObject(discMaker, stage.contentItem)
        const spin = findChild(d, "discSpin")
        tryVerify(() => spin.rotation > 0, 5000)
        d.held = data.held
        d.running = data.running
        const at = spin.rotation
        // Each new angle with the time it was set: the rate comes from the samples themselves, so
        // a busy machine that draws fewer frames still measures the same turning speed.
        const samples = []
        const note = () => samples.push({ t: Date.now(), r: spin.rotation })
        spin.rotationChanged.connect(note)
        // Time passing is what is measured here.
        wait(900)
        if (data.turns)
            tryVerify(() => samples.length >= 2 && samples[samples.length - 1].t - samples[0].t >= 600, 10000)
        spin.rotationChanged.disconnect(note)
        if (data.turns) {
            let turned = 0
            for (let i = 1; i < samples.length; ++i)
                turned += ((samples[i].r - samples[i - 1].r) % 360 + 360) % 360
            const elapsed = samples[samples.length - 1].t - samples[0].t
            // One turn in 1800 ms is 0.2 degrees a millisecond; 45 rpm would be 0.27.
            const rate = turned / elapsed
            verify(Math.abs(rate - 0.2) <= 0.03, "turned " + turned + " degrees in " + elapsed + " ms")
        } else {
            compare(spin.rotation, at)
            d.held = false
            d.running = true
            tryVerify(() => spin.rotation !== at, 5000)
        }
    }

    // --- The analyser

    function test_straightLine() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        const bands = []
        for (let i = 0; i < 16; ++i)
            bands.push(i / 15)
        az.bands = bands
        az.tick()
        for (const i of [0, 1, 37, 60, 118, 119])
            fuzzyCompare(az.vals[i], i / 119, 1e-9)
    }

    function test_singleBand_data() {
        return [
            { tag: "band 0", band: 0, lit: [8], full: 0 },
            { tag: "band 15", band: 15, lit: [8], full: 119 },
            { tag: "band 7", band: 7, lit: [15, 16], full: -1 },
            { tag: "band 4", band: 4, lit: [15, 16], full: -1 }
        ]
    }

    function test_singleBand(data) {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        const bands = bandsOf(0)
        bands[data.band] = 1
        az.bands = bands
        az.tick()
        const lit = az.vals.filter(v => v > 0)
        verify(data.lit.indexOf(lit.length) >= 0, "lit columns: " + lit.length)
        const point = data.band * 119 / 15
        let best = 0
        for (let i = 1; i < 120; ++i)
            if (az.vals[i] > az.vals[best])
                best = i
        compare(best, Math.round(point))
        if (data.full >= 0)
            compare(az.vals[data.full], 1)
        else
            verify(az.vals.every(v => v < 1))
    }

    // Fewer than 16 bands: missing bands count 0 and a missing upper neighbour repeats the last.
    function test_shortBands() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = [0, 0, 1]
        az.tick()
        fuzzyCompare(az.vals[20], 1, 1e-9)
        compare(az.vals[40], 0)
        az.bands = []
        ticks(az, 1)
        fuzzyCompare(az.vals[20], 0.86, 1e-9, "sinks by 14 % a tick")
    }

    function test_steadyBarHidesItsDot() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = bandsOf(0.5)
        ticks(az, 30)
        for (const i of [0, 50, 119]) {
            compare(az.peaks[i], az.vals[i])
            compare(az.vels[i], 0)
        }
        verify(az.sparkCol.every(c => c === -1))
    }

    // What a jump of a bar does to its dot, by how far the bar rises in one tick.
    function test_launch_data() {
        return [
            { tag: "small rise sits", rise: 0.015, vel: 0, hold: 10, spark: false },
            { tag: "thrown, falls at apex", rise: 0.03, vel: 0.018, hold: 0, spark: false },
            { tag: "thrown, waits at apex", rise: 0.045, vel: 0.027, hold: 60, spark: false },
            { tag: "hard rise sends a spark", rise: 0.06, vel: 0, hold: 10, spark: true }
        ]
    }

    function test_launch(data) {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = bandsOf(0.2)
        ticks(az, 20)
        az.bands = bandsOf(0.2 + data.rise)
        az.tick()
        fuzzyCompare(az.vels[30], data.vel, 1e-9)
        compare(az.holds[30], data.hold)
        compare(az.peaks[30], az.vals[30], "the dot starts from the bar's top")
        compare(az.sparkCol.indexOf(30) >= 0, data.spark)
        if (data.spark) {
            compare(az.cools[30], 6)
            const slot = az.sparkCol.indexOf(30)
            fuzzyCompare(az.sparkY[slot], 0.2 + data.rise, 1e-9)
            // Every spark leaves the field, and frees its slot, within 31 ticks.
            ticks(az, 31)
            verify(az.sparkCol.every(c => c === -1))
            return
        }
        // The bar sinks away from under the dot: a thrown dot flies on, the others wait and fall.
        az.bands = bandsOf(0)
        // The longest wait in the air, high up (low waits are landings on the sinking bar).
        let top = 0, run = 0, waited = 0
        for (let i = 0; i < 200; ++i) {
            const before = az.peaks[30]
            az.tick()
            top = Math.max(top, az.peaks[30])
            run = az.peaks[30] === before && before > 0.05 && before > az.vals[30] ? run + 1 : 0
            waited = Math.max(waited, run)
        }
        if (data.vel > 0)
            verify(top > 0.2 + data.rise + 0.05, "the dot flew to " + top)
        else
            compare(top, 0.2 + data.rise, "the dot was not thrown")
        verify(data.hold === 60 ? waited >= 60 : waited < 60, "waited " + waited + " ticks in the air")
        verify(az.peaks[30] < 0.01, "and came down to the floor: " + az.peaks[30])
    }

    // A column that sent a spark waits 6 ticks before it may send another.
    function test_sparkCoolDown() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        const bands = bandsOf(0)
        az.bands = bands
        az.tick()
        const counts = []
        for (let i = 1; i <= 8; ++i) {
            const b = bandsOf(0)
            b[8] = 0.07 * i
            az.bands = b
            az.tick()
            counts.push(az.sparkCol.filter(c => c === 64).length)
        }
        compare(counts, [1, 1, 1, 1, 1, 1, 2, 2])
    }

    function test_topIsTheLimit() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = bandsOf(0.94)
        ticks(az, 20)
        az.bands = bandsOf(0.97)
        az.tick()
        az.bands = bandsOf(0.9)
        let top = 0
        for (let i = 0; i < 100; ++i) {
            az.tick()
            top = Math.max(top, Math.max.apply(null, az.peaks))
        }
        compare(top, 1)
    }

    function test_settleEmptiesTheField() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = bandsOf(0.8)
        ticks(az, 5)
        az.settle = 0
        ticks(az, 200)
        const rows = findChild(az, "field").rows
        verify(az.vals.every(v => Math.round(v * rows) === 0))
        verify(az.peaks.every((p, i) => p <= az.vals[i] + 1e-9 && az.vels[i] === 0))
    }

    // All slots busy: no spark, no cool-down, the dot still stays on the bar.
    function test_fullPool() {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem)
        az.bands = bandsOf(0)
        az.tick()
        az.sparkCol = new Array(160).fill(0)
        az.sparkY = new Array(160).fill(0)
        az.sparkV = new Array(160).fill(0)
        az.bands = bandsOf(0.06)
        az.tick()
        compare(az.cools[50], 0)
        compare(az.holds[50], 10)
        compare(az.vels[50], 0)
    }

    function test_layout_data() {
        return [
            { tag: "deck", faceplate: true, w: 1200, h: 860 },
            { tag: "glass", faceplate: false, w: 1200, h: 860 },
            { tag: "wide flat glass", faceplate: false, w: 2000, h: 40 }
        ]
    }

    function test_layout(data) {
        const az = createTemporaryObject(analyzerMaker, stage.contentItem, { faceplate: data.faceplate, width: data.w, height: data.h })
        const glass = findChild(az, "glass")
        const field = findChild(az, "field")
        fuzzyCompare(glass.width, data.faceplate ? 0.88 * data.w : data.w, 1e-9)
        fuzzyCompare(field.cell, 0.92 * glass.width / 120, 1e-9)
        compare(field.rows, Math.max(4, Math.floor(0.84 * glass.height / field.cell)))
        verify(field.rows >= 4)
        compare(findChild(az, "faceplate").visible, data.faceplate)
        compare(findChild(az, "glassMark").visible, !data.faceplate)
    }
}
