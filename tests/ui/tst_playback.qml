import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The window on the real engine and the test sound system: a cue-sheet record started with
// playTrack plays to its end without a gap (the capture is the decode of the whole file), and a
// damaged file gives the failure note while the queue goes on.
TestCase {
    id: testCase
    name: "Playback"
    when: windowShown

    property var windows: []
    property string folder: ""

    function initTestCase() {
        folder = shellTest.scratch() + "/Live at the Hall"
        verify(shellTest.run("mkdir", ["-p", folder]) === 0)
        // Three one-second tones in one FLAC, cut by the cue sheet's ranges.
        const made = shellTest.run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "sine=frequency=330:duration=1:sample_rate=44100",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
            "-f", "lavfi", "-i", "sine=frequency=550:duration=1:sample_rate=44100",
            "-filter_complex", "[0:a][1:a][2:a]concat=n=3:v=0:a=1",
            "-ac", "2", "-sample_fmt", "s16", "-c:a", "flac", folder + "/live.flac"])
        compare(made, 0, "ffmpeg made the record")
        verify(shellTest.run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "sine=frequency=660:duration=3:sample_rate=44100",
            "-ac", "2", "-sample_fmt", "s16", "-c:a", "flac", folder + "/good.flac"]) === 0)
        verify(shellTest.writeFile(folder + "/broken.flac", "fLaC this is not audio ".repeat(200)))
    }

    function cleanupTestCase() {
        engine.setDevice("default")
    }

    function makeWindow() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        return w
    }

    function cleanup() {
        library.setUiVar("radioAfterEnd", true)
        library.setUiVar("radioAfterAsked", true)
        engine.stop()
        tryVerify(() => !engine.playing && !engine.paused, 10000)
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function record() {
        const f = folder + "/live.flac"
        return { path: folder, title: "Live at the Hall", artist: "Dunmore Brass", genre: "Rock", tracklist: [
                     { title: "Opening", path: f, startMs: 0, endMs: 1000 },
                     { title: "Interlude", path: f, startMs: 1000, endMs: 2000 },
                     { title: "Closing", path: f, startMs: 2000 } ] }
    }

    function test_cueRecordPlaysGapless() {
        // A listener who never answered the keep-going question: both stored as false.
        library.setUiVar("radioAfterEnd", false)
        library.setUiVar("radioAfterAsked", false)
        engine.setDevice("dac16")
        const w = makeWindow()
        const advanced = spy.createObject(testCase, { target: engine, signalName: "segmentAdvanced" })
        const finished = spy.createObject(testCase, { target: engine, signalName: "trackFinished" })
        w.album = record()
        w.playTrack(0)
        verify(engine.playing)
        compare(w.npKey, folder)
        tryCompare(w, "npIndex", 2, 15000)
        compare(w.npAlbum.title, "Live at the Hall")
        tryCompare(finished, "count", 1, 15000)
        compare(advanced.count, 2, "both boundaries passed without closing the output")
        compare(finished.count, 1)
        tryVerify(() => shellTest.captureIsDecodeOf("dac16", [folder + "/live.flac"]) === "", 10000,
                  shellTest.captureIsDecodeOf("dac16", [folder + "/live.flac"]))
        compare(w.radioAskDir, folder, "the end of the listener's own record asks whether to keep going")
        compare(w.failNote, "")
    }

    function test_damagedFileAndTheQueueGoesOn() {
        engine.setDevice("dac16")
        const w = makeWindow()
        // Three records: a broken file, a missing one and a good one.
        const list = [{ title: "Broken", path: folder + "/broken.flac", albumTitle: "Broken Song" },
                      { title: "Gone", path: shellTest.scratch() + "/Gone/gone.flac" },
                      { title: "Good again", path: folder + "/good.flac", albumTitle: "Other" }]
        w.playFrom(list, 0, "pl:damaged")
        tryVerify(() => w.failNote !== "", 10000)
        compare(w.failNote, "Couldn't play this track: Could not open this file. Going on…")
        compare(w.failStreak, 1)
        compare(w.npIndex, 0, "the note is read for 4 seconds before the music goes on")
        tryCompare(w, "npIndex", 1, 15000)
        tryCompare(w, "failStreak", 2, 15000)
        tryCompare(w, "npIndex", 2, 15000)
        tryVerify(() => w.heardKey === "pl:damaged#2", 15000)
        compare(w.failStreak, 0, "a track heard for 1.5 seconds ends the streak")
        compare(w.lastHeard.title, "Good again")
        tryVerify(() => w.failNote === "", 15000)
    }

    // Driven from outside on a real display (scripts/playback-harness.sh): the record starts with
    // playTrack, the harness works the mini bar with xdotool and reads the state lines below, and
    // ends the test by writing the file "done" beside its screenshots.
    Timer {
        id: stateLines
        interval: 200
        repeat: true
        property var w: null
        onTriggered: console.log("harness: state playing=" + engine.playing + " paused=" + engine.paused
                                 + " position=" + engine.position + " duration=" + engine.duration
                                 + " index=" + w.npIndex + " device=" + engine.currentDevice)
    }

    function test_drivenByHand() {
        const shots = shellTest.env("QUENLET_HARNESS_SHOTS")
        if (shots === "")
            skip("only on a real display, driven by the harness")
        // Three tracks of 20 seconds: room for every step of the harness within one track.
        const dir = shellTest.scratch() + "/Long Night"
        verify(shellTest.run("mkdir", ["-p", dir]) === 0)
        compare(shellTest.run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "sine=frequency=220:duration=60:sample_rate=44100",
            "-ac", "2", "-sample_fmt", "s16", "-c:a", "flac", dir + "/night.flac"]), 0)
        const f = dir + "/night.flac"
        engine.setDevice("default")
        const w = makeWindow()
        tryCompare(w, "visibility", Window.Maximized, 20000)
        w.requestActivate()
        tryVerify(() => w.active, 20000)
        w.album = { path: dir, title: "Long Night", artist: "Fenwick Choir", genre: "Choral", tracklist: [
                        { title: "Dusk", path: f, startMs: 0, endMs: 20000 },
                        { title: "Midnight", path: f, startMs: 20000, endMs: 40000 },
                        { title: "Dawn", path: f, startMs: 40000 } ] }
        w.playTrack(0)
        verify(engine.playing)
        const picker = findChild(w, "barPicker")
        picker.popup.aboutToShow.connect(() => console.log("harness: rows " + picker.model.map(r => String(r.id)).join(",")
                                                      + " current=" + picker.currentIndex))
        stateLines.w = w
        stateLines.start()
        console.log("harness: rig " + shellTest.rigFolder())
        console.log("harness: ready")
        tryVerify(() => shellTest.readFile(shots + "/done") !== "", 240000)
        stateLines.stop()
        console.log("harness: finished at index " + w.npIndex + " on " + engine.currentDevice)
        verify(engine.currentDevice !== "default", "another output was chosen in the picker")
    }

    Component {
        id: spy
        SignalSpy {}
    }
}
