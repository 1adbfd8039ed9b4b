import QtQuick
import QtTest
import QuenletUi
import "radiolibrary.js" as RadioLibrary

// The radio on the real window with the program's own station, Library and engine: ten records of
// three 95-second FFmpeg-made tracks, scanned (with the organising pass after it) by the real
// Library, play to the test sound system. A waiting song's end is brought near with a seek.
TestCase {
    id: testCase
    name: "RadioStation"
    when: windowShown

    property var windows: []
    property var dirs: []
    property string pipedDir: ""

    function initTestCase() {
        const root = shellTest.scratch() + "/music"
        compare(RadioLibrary.make(shellTest, root, 10, 3, 95), "")
        compare(RadioLibrary.makePiped(shellTest, root + "/Record 99 Piped", 4), "")
        shellTest.installScan()
        library.addFolder(root)
        tryVerify(() => !library.scanning && RadioLibrary.dirs(library, "@1").length === 11, 90000)
        const all = RadioLibrary.dirs(library, "@1")
        pipedDir = all.filter(d => d.indexOf("Piped") >= 0)[0]
        dirs = all.filter(d => d !== pipedDir)
        compare(dirs.length, 10)
    }

    function cleanup() {
        engine.stop()
        tryVerify(() => !engine.playing && !engine.paused, 10000)
        for (const w of windows) {
            w.stopRadio()
            w.placed = false
            w.destroy()
        }
        windows = []
        for (const key of ["radioWander", "radioTransitions", "radioAfterEnd", "radioAfterAsked"])
            library.setUiVar(key, undefined)
    }

    Component {
        id: spy
        SignalSpy {}
    }

    // Records what it is asked, for the one test that needs to see the heard seconds.
    Component {
        id: stationStandIn
        QtObject {
            property bool on: false
            property var heardSecs: []
            signal picks(var list)
            signal dry(string why)
            function start(d, t, i, m) { on = true }
            function more(n) {}
            function replan() {}
            function stop() { on = false }
            function setWander(v) {}
            function setTransitions(v) {}
            function heard(s) { heardSecs = heardSecs.concat([s]) }
            function skipped(d) {}
        }
    }

    function makeWindow(station) {
        const w = shellTest.createWindow({ station: station, vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        return w
    }

    function nearTheEnd() {
        tryVerify(() => engine.playing && engine.duration > 0, 10000)
        engine.seek(engine.duration - 1500)
    }

    // The seed plays, the first batch joins it, the first pick follows at the seed's end and asks
    // for more at once; a skip drops the later picks by the same artist; a change of Transitions
    // keeps the current track, drops the plan after it, and only the new plan's batch arrives.
    function test_anEvening() {
        const station = shellTest.station()
        const picks = spy.createObject(testCase, { target: station, signalName: "picks" })
        const w = makeWindow(station)
        w.startRadio(dirs[0], "", 0)
        verify(w.radioOn)
        compare(w.npKey, "radio:")
        compare(w.npList.length, 1)
        compare(w.radioWhy, "the track you started from")
        compare(w.npList[0].path, library.tracksFor(dirs[0])[0].path)
        tryVerify(() => engine.playing, 10000)

        tryVerify(() => w.npList.length > 1, 60000, "the first batch joins the seed")
        compare(w.npIndex, 0, "the seed plays on")
        const first = w.npList[1]
        verify(first.radioDir !== dirs[0] || first.radioTrackIndex !== 0)
        nearTheEnd()
        tryCompare(w, "npIndex", 1, 20000)
        compare(w.radioWhy, textOf(first.why))
        verify(w.radioWhy !== "")
        compare(w.npList[1].path, first.path)
        const asked = picks.count
        tryVerify(() => picks.count > asked && w.npList.length > 2, 60000, "a top-up went out as the pick started")

        // Skip to the next pick: no later pick by the skipped record's artist is left.
        tryVerify(() => engine.playing && engine.position > 0, 10000)
        const skipped = w.npList[w.npIndex]
        w.skipNext()
        const who = library.fold(textOf(skipped.artist))
        for (let n = w.npIndex + 1; n < w.npList.length; ++n)
            verify(library.fold(textOf(w.npList[n].artist)) !== who, "a later pick by " + who + " stayed")

        // A change of Transitions in the same turn as a top-up: the plan after the current track
        // goes, and the batch asked under the old setting never comes.
        const current = w.npList[w.npIndex]
        const at = w.npIndex
        w.radioTransitions = "gentle"
        compare(w.npList.length, at + 1)
        compare(w.npList[at], current)
        const since = picks.count
        tryVerify(() => w.npList.length > at + 1, 60000, "the new plan arrives")
        compare(picks.count, since + 1, "one batch, the new plan's")
        compare(w.npIndex, at, "the current track plays on")
        verify(engine.playing)
    }

    // A seed the station cannot read: it runs dry and the note line says why.
    function test_runsDry() {
        const station = shellTest.station()
        const dry = spy.createObject(testCase, { target: station, signalName: "dry" })
        const w = makeWindow(station)
        w.startRadio(dirs[0].replace(/[^/]*$/, "Nowhere"), "", 0)
        tryCompare(dry, "count", 1, 30000)
        verify(!w.radioOn)
        compare(w.radioNote, dry.signalArguments[0][0])
        verify(w.radioNote !== "")
    }

    // A FLAC written through a pipe does not know its length; what was heard is still told.
    function test_unknownLengthIsHeard() {
        const s = stationStandIn.createObject(testCase)
        const w = makeWindow(s)
        w.startRadio(pipedDir, "", 0)
        tryVerify(() => engine.playing && engine.position > 0, 10000)
        compare(engine.duration, 0, "the piped file's header has no length")
        tryVerify(() => s.heardSecs.length > 0, 20000)
        compare(s.heardSecs.length, 1)
        verify(s.heardSecs[0] >= 3 && s.heardSecs[0] <= 5, "heard " + s.heardSecs[0] + " s of a 4 s track")
    }

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }
}
