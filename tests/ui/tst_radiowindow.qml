import QtQuick
import QtTest
import QuenletUi
import "radiolibrary.js" as RadioLibrary

// The radio as the window sees it, on the real window and Library over eight scanned records of
// four FFmpeg-made tracks. The station here records what it is asked and answers with picks or
// runs dry when the test says; the engine records its requests. The real station is in
// tst_radiostation.qml.
TestCase {
    id: testCase
    name: "RadioWindow"
    when: windowShown

    property var windows: []
    property var dirs: []

    function initTestCase() {
        const root = shellTest.scratch() + "/music"
        compare(RadioLibrary.make(shellTest, root, 8, 4, 2), "")
        shellTest.installScan()
        library.addFolder(root)
        tryVerify(() => !library.scanning && RadioLibrary.dirs(library, "@1").length === 8, 60000)
        dirs = RadioLibrary.dirs(library, "@1")
        verify(library.tracksFor(dirs[0])[0].path.endsWith("/Record 01/1.flac"))
    }

    Component {
        id: recorder
        QtObject {
            property var calls: []
            property bool playing: false
            property bool paused: false
            property double position: 0
            property double duration: 0
            property string formatInfo: ""
            property string fmtPath: ""
            property string fmtRate: ""
            property string currentDevice: "default"
            property string dopQuestion: ""
            signal trackFinished()
            signal trackFailed()
            signal outputLost()
            signal segmentAdvanced()
            signal deviceChanged()
            signal devicesListed(var devices)
            signal dopWantsPcm(string deviceId)
            function note(name, args) { calls = calls.concat([[name].concat(args)]) }
            function play(p, s, e) { note("play", [p, s, e]); playing = true; paused = false }
            function playDsdFile(p) { note("playDsdFile", [p]); playing = true; paused = false }
            function queueNext(p, s, e) { note("queueNext", [p, s, e]) }
            function queueNextDsdFile(p) { note("queueNextDsdFile", [p]) }
            function clearQueue() { note("clearQueue", []) }
            function pause() { note("pause", []); if (playing) { playing = false; paused = true } }
            function resume() { note("resume", []); if (paused) { paused = false; playing = true } }
            function stop() { note("stop", []); playing = false; paused = false }
            function seek(ms) { note("seek", [ms]); position = ms }
            function setDevice(id) { currentDevice = id }
            function listDevicesLater() {}
            // The record page asks these of the engine; nothing here depends on the answers.
            function requestFileFacts(paths, ticket) {}
            function requestWays(iso, disc, rec, ticket) {}
            function requestBlurayRecords(disc, ticket) {}
            function outputSupportsChannels(n) { return n <= 2 }
            function showAllOutputs() { return false }
            function setShowAllOutputs(on) {}
            function plays() { return calls.filter(c => c[0] === "play").map(c => c[1]) }
        }
    }

    Component {
        id: stationStandIn
        QtObject {
            property bool on: false
            property var calls: []
            property var heardSecs: []
            property var skippedDirs: []
            signal picks(var list)
            signal dry(string why)
            function note(name, args) { calls = calls.concat([[name].concat(args)]) }
            function start(d, t, i, m) { note("start", [d, t, i, m]); on = true }
            function more(n) { note("more", [n]) }
            function replan() { note("replan", []) }
            function stop() { note("stop", []); on = false }
            function setWander(v) { note("setWander", [v]) }
            function setTransitions(v) { note("setTransitions", [v]) }
            function heard(s) { heardSecs = heardSecs.concat([s]) }
            function skipped(d) { skippedDirs = skippedDirs.concat([d]) }
            function named(name) { return calls.filter(c => c[0] === name) }
            function runDry(why) { on = false; dry(why) }
        }
    }

    Component {
        id: remoteStandIn
        QtObject {
            property bool phoneActive: false
            property int afterEndWanted: -1
            property var phonePlayback: ({})
            property bool phonePlaying: false
            function phonePlayTrack(f, i) { return true }
            function phonePlayPlaylist(n, i) { return true }
        }
    }

    function makeWindow(extra) {
        const e = recorder.createObject(testCase)
        const s = stationStandIn.createObject(testCase)
        const objects = { engine: e, station: s, vizAvailable: false }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        return { w: w, e: e, s: s }
    }

    function init() {
        for (const key of ["radioWander", "radioTransitions", "radioAfterEnd", "radioAfterAsked", "resumeSession"])
            library.setUiVar(key, undefined)
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function dir(i) { return dirs[i] }
    function tracks(i) { return library.tracksFor(dir(i)) }
    function artistOf(i) {
        const t = tracks(i)[0]
        return t.artist ? String(t.artist) : String(library.albumByDir(dir(i)).artist || "")
    }
    function pick(i, t, why) { return { dir: dir(i), trackIndex: t, why: why, title: "", artist: "", albumTitle: "" } }

    // A station started from a record that is not sounding: the seed plays first under "radio:",
    // the evening is on view, and the bar says where it started.
    function test_startFromARecord() {
        const m = makeWindow()
        const w = m.w
        w.startRadio(dir(1), "Track 2", 1)
        compare(m.s.named("start"), [["start", dir(1), "Track 2", 1, 8]])
        verify(w.radioOn)
        compare(w.npKey, "radio:")
        compare(w.npList.length, 1)
        const seed = w.npList[0]
        compare(seed.path, tracks(1)[1].path)
        compare(seed.why, "the track you started from")
        compare(seed.radioDir, dir(1))
        compare(seed.radioTrackIndex, 1)
        verify(seed.radioSeed)
        compare(m.e.plays(), [tracks(1)[1].path])
        compare(w.radioWhy, "the track you started from")
        compare(w.screen, "nowplaying")
        compare(w.album, w.npAlbum)
        compare(w.radioUndo, null)
    }

    // Radio on the record's track that sounds: it does not restart, the record's gapless next is
    // disarmed; Radio again before it ends gives the record's queue back, armed again.
    function test_startOverTheSoundingTrackAndBack() {
        const m = makeWindow()
        const w = m.w
        w.openAlbum(library.albumByDir(dir(2)))
        w.playTrack(1)
        compare(m.e.plays().length, 1)
        const recordKey = w.npKey
        w.startRadio(dir(2), "", 1)
        compare(m.e.plays().length, 1, "the sounding track is not started again")
        compare(m.e.calls[m.e.calls.length - 1], ["clearQueue"])
        compare(w.npKey, "radio:")
        verify(w.radioUndo !== null)
        verify(w.radioCanGoBack())
        w.radioStopAfterThis()
        verify(!w.radioOn)
        compare(w.npKey, recordKey)
        compare(w.npIndex, 1)
        compare(w.npList.length, 4)
        compare(m.e.calls[m.e.calls.length - 1], ["queueNext", tracks(2)[2].path, 0, -1])
        compare(m.e.plays().length, 1)
        compare(w.radioNote, "")
    }

    function test_refusals_data() {
        return [
            { tag: "the phone holds the output", phone: true, call: "start",
              note: "the radio plays on this machine. Move the output back here first" },
            { tag: "nothing to start from", phone: false, call: "fromNow",
              note: "play a record first, and the radio follows it" },
        ]
    }
    function test_refusals(data) {
        const r = remoteStandIn.createObject(testCase, { phoneActive: data.phone })
        const m = makeWindow({ remote: r })
        if (data.call === "start")
            m.w.startRadio(dir(1), "", 0)
        else
            m.w.radioFromNow()
        compare(m.w.radioNote, data.note)
        compare(m.s.named("start").length, 0)
        verify(!m.w.radioOn)
        compare(m.e.plays().length, 0)
    }

    // After the listener's own music: an empty radio queue waits for the first batch, which plays.
    function test_continueThenFirstBatch() {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "Last", 3)
        compare(m.s.named("start"), [["start", dir(3), "Last", 3, 8]])
        compare(w.npKey, "radio:")
        compare(w.npIndex, -1)
        compare(w.npList.length, 0)
        compare(w.radioNote, "finding what follows…")
        compare(m.e.plays().length, 0, "the seed does not play again")
        m.s.picks([pick(4, 0, "same pulse"), pick(5, 2, "a neighbour")])
        compare(m.e.plays(), [tracks(4)[0].path])
        compare(w.radioNote, "")
        compare(w.radioWhy, "same pulse")
        compare(w.npList.length, 2)
        compare(m.e.calls[m.e.calls.length - 1][0], "queueNext")
        verify(m.s.named("more").length >= 1, "a short queue asks for more")
        // A later batch joins the queue; nothing new plays.
        m.s.picks([pick(6, 1, "later")])
        compare(w.npList.length, 3)
        compare(m.e.plays().length, 1)
    }

    // Picks whose record or track cannot be found are skipped one by one.
    function test_unreadablePicksSkipped() {
        const m = makeWindow()
        m.w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 9, "no such track"), { dir: "@1/music/999999", trackIndex: 0, why: "gone" },
                   pick(5, -1, "negative"), pick(6, 1, "good")])
        compare(m.w.npList.length, 1)
        compare(m.w.npList[0].why, "good")
    }

    // The queue ran out while the station thought: the bar says so, and the next pick plays at once.
    function test_waitThenBatch() {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 0, "one")])
        m.e.trackFinished()
        verify(w.radioWaiting)
        compare(w.radioNote, "finding the next one…")
        m.s.picks([pick(5, 1, "two")])
        verify(!w.radioWaiting)
        compare(w.radioNote, "")
        compare(w.npIndex, 1)
        compare(m.e.plays(), [tracks(4)[0].path, tracks(5)[1].path])
    }

    // Stop after this: the later picks are set aside; a batch meanwhile joins them; Radio on the
    // page of what plays puts the same picks back.
    function test_endingAndKeepOn() {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 0, "a"), pick(5, 0, "b"), pick(6, 0, "c")])
        w.radioStopAfterThis()
        verify(w.radioEnding)
        compare(w.radioNote, "the radio stops when this song ends")
        compare(w.npList.length, 1)
        compare(w.radioKept.length, 2)
        compare(m.e.calls[m.e.calls.length - 1], ["clearQueue"])
        m.s.picks([pick(7, 0, "d")])
        compare(w.radioKept.length, 3, "a batch while ending is kept, not played")
        compare(w.npList.length, 1)
        w.radioFromNow()
        verify(!w.radioEnding)
        compare(w.radioNote, "")
        compare(w.npList.map(t => t.why), ["a", "b", "c", "d"])
        compare(w.radioKept, [])
        // Ending again: at the song's end the radio stops and nothing follows.
        w.radioStopAfterThis()
        m.e.trackFinished()
        verify(!w.radioOn)
        compare(m.s.named("stop").length, 1)
        compare(m.e.plays().length, 1)
    }

    function test_runsDry() {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 0, "a"), pick(5, 0, "b")])
        m.e.trackFinished()
        m.e.trackFinished()
        verify(w.radioWaiting)
        m.s.runDry("nothing else fits this evening")
        verify(!w.radioOn)
        verify(!w.radioWaiting)
        compare(w.radioNote, "nothing else fits this evening")
        // A new station on the sounding track plays its seed first.
        w.startRadio(dir(1), "", 0)
        compare(w.radioNote, "")
        compare(m.e.plays()[m.e.plays().length - 1], tracks(1)[0].path)
    }

    // A batch with nothing readable: where nothing else would sound, the radio goes off with a note
    // (Radio then starts a fresh station); while a track still plays, nothing changes.
    function test_unreadableBatch_data() {
        return [
            { tag: "empty queue after the end", how: "continue", off: true },
            { tag: "waiting", how: "wait", off: true },
            { tag: "the current entry still plays", how: "playing", off: false },
            { tag: "while ending", how: "ending", off: false },
        ]
    }
    function test_unreadableBatch(data) {
        library.setUiVar("radioAfterEnd", true)
        const m = makeWindow()
        const w = m.w
        const nothing = [{ dir: "@1/music/999998", trackIndex: 0, why: "gone" }]
        w.continueRadio(dir(3), "", 0)
        if (data.how !== "continue")
            m.s.picks([pick(4, 0, "a")])
        if (data.how === "wait")
            m.e.trackFinished()
        if (data.how === "ending")
            w.radioStopAfterThis()
        const asked = m.s.named("more").length
        m.s.picks(nothing)
        compare(w.radioOn, !data.off)
        if (data.off) {
            compare(w.radioNote, "that record could not be read")
            verify(!w.radioWaiting)
            verify(!w.radioAskAuto)
            w.startRadio(dir(2), "", 0)
            verify(w.radioOn, "Radio starts a fresh station")
            compare(m.s.named("start").length, 2)
            return
        }
        compare(w.npList.length, 1)
        m.e.trackFinished()
        if (data.how === "playing") {
            verify(w.radioWaiting, "the queue's end waits and asks again")
            compare(m.s.named("more").length, asked + 1)
        } else {
            verify(!w.radioOn, "the radio stops at the song's end")
            compare(m.s.named("start").length, 1, "and does not carry on")
            compare(w.npKey, "radio:")
        }
    }

    // A change of setting: written, handed to the station, and the plan after the current track
    // is asked again.
    function test_settingsReplan_data() {
        return [
            { tag: "transitions", prop: "radioTransitions", value: "free", key: "radioTransitions", call: "setTransitions" },
            { tag: "wander", prop: "radioWander", value: false, key: "radioWander", call: "setWander" },
        ]
    }
    function test_settingsReplan(data) {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 0, "a"), pick(5, 0, "b"), pick(6, 0, "c")])
        const more = m.s.named("more").length
        w[data.prop] = data.value
        compare(library.uiVar(data.key), data.value)
        compare(m.s.named(data.call)[m.s.named(data.call).length - 1], [data.call, data.value])
        compare(m.s.named("replan").length, 1)
        compare(w.npList.length, 1, "everything after the current track is dropped")
        compare(m.e.calls[m.e.calls.length - 1], ["clearQueue"])
        compare(m.s.named("more").length, more + 1)
        compare(m.e.plays().length, 1, "the current track goes on")
    }

    // The stored choices reach the station at start, before the last view's gate.
    function test_choicesAtStart_data() {
        return [
            { tag: "defaults", saved: {}, wander: true, transitions: "normal" },
            { tag: "stored as text", saved: { radioWander: "0", radioTransitions: "gentle" }, wander: false, transitions: "gentle" },
            { tag: "an unknown word", saved: { radioTransitions: "wild" }, wander: true, transitions: "normal" },
            { tag: "resume off", saved: { resumeSession: false, radioWander: false, radioTransitions: "free" },
              wander: false, transitions: "free" },
        ]
    }
    function test_choicesAtStart(data) {
        for (const k in data.saved)
            library.setUiVar(k, data.saved[k])
        const m = makeWindow()
        compare(m.w.radioWander, data.wander)
        compare(m.w.radioTransitions, data.transitions)
        compare(m.s.calls, [["setWander", data.wander], ["setTransitions", data.transitions]])
    }

    // The keep-going question at the end of the listener's own record: seven ticks, frozen while the
    // pointer rests on it; seen on the wall, the silence is a lasting yes, and the radio carries on
    // from that track with its hint, which goes 20 s later.
    function test_keepGoingQuestion() {
        library.setUiVar("radioAfterEnd", false)
        library.setUiVar("radioAfterAsked", false)
        const m = makeWindow()
        const w = m.w
        const rec = library.albumByDir(dir(2))
        w.album = w.albumWithTracks(rec)
        w.playTrack(3)
        w.screen = "wall"
        m.e.trackFinished()
        compare(w.radioAskDir, dir(2))
        compare(w.radioAskIndex, 3)
        compare(w.radioAskCount, 7)
        const tick = findChild(w, "radioAskTick")
        compare(tick.interval, 1000)
        verify(tick.running)
        w.radioAskHover = true
        tick.triggered()
        compare(w.radioAskCount, 7, "frozen under the pointer")
        w.radioAskHover = false
        for (let n = 0; n < 7; ++n)
            tick.triggered()
        compare(w.radioAskDir, "")
        verify(!tick.running)
        verify(w.radioAfterAsked)
        verify(w.radioAfterEnd)
        compare(library.uiBool("radioAfterEnd", false), true)
        compare(library.uiBool("radioAfterAsked", false), true)
        compare(m.s.named("start").length, 1)
        compare(m.s.named("start")[0][1], dir(2))
        compare(m.s.named("start")[0][3], 3)
        compare(m.e.plays().length, 1, "the ended track is not played again")
        m.s.picks([pick(5, 0, "a")])
        compare(w.radioNote, "the radio carried on when your music ended. The switch lives in Settings")
        const hint = findChild(w, "radioHintClear")
        compare(hint.interval, 20000)
        verify(hint.running)
        hint.triggered()
        compare(w.radioNote, "")
        compare(w.radioWhy, "a")
    }

    // Never on view: a yes for this time only; choosing music withdraws the question.
    function test_questionNeverSeenAndWithdrawn() {
        library.setUiVar("radioAfterEnd", false)
        library.setUiVar("radioAfterAsked", false)
        const m = makeWindow()
        const w = m.w
        w.openAlbum(library.albumByDir(dir(2)))
        w.playTrack(3)
        m.e.trackFinished()
        verify(!w.radioAskSeen)
        const tick = findChild(w, "radioAskTick")
        for (let n = 0; n < 7; ++n)
            tick.triggered()
        verify(!w.radioAfterAsked)
        verify(!w.radioAfterEnd)
        compare(m.s.named("start").length, 1)
        m.s.picks([pick(5, 0, "a")])
        w.openAlbum(library.albumByDir(dir(2)))
        w.playTrack(3)
        verify(!w.radioOn)
        m.e.trackFinished()
        compare(w.radioAskDir, dir(2), "asked again next time")
        w.playTrack(0)
        compare(w.radioAskDir, "")
        verify(!w.radioAfterAsked)
    }

    // What a connected remote device wished for at the end of the listener's own music.
    function test_remoteWish_data() {
        return [
            { tag: "carry on", wanted: 1, afterEnd: false, starts: 1 },
            { tag: "stop", wanted: 0, afterEnd: true, starts: 0 },
        ]
    }
    function test_remoteWish(data) {
        library.setUiVar("radioAfterEnd", data.afterEnd)
        library.setUiVar("radioAfterAsked", false)
        const r = remoteStandIn.createObject(testCase, { afterEndWanted: data.wanted })
        const m = makeWindow({ remote: r })
        m.w.openAlbum(library.albumByDir(dir(2)))
        m.w.playTrack(3)
        m.e.trackFinished()
        compare(m.s.named("start").length, data.starts)
        compare(m.w.radioAskDir, "")
    }

    // A play under "radio:" while the phone holds the output stops the radio with its note.
    function test_phoneTakesTheOutput() {
        const r = remoteStandIn.createObject(testCase)
        const m = makeWindow({ remote: r })
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        m.s.picks([pick(4, 0, "a"), pick(5, 0, "b")])
        r.phoneActive = true
        w.playNext()
        verify(!w.radioOn)
        compare(w.radioNote, "the radio plays on this machine. The output moved to the phone")
        w.continueRadio(dir(3), "", 0)
        compare(m.s.named("start").length, 1, "no carrying on while the phone holds the output")
    }

    // Skips tell the station what was heard and which record was turned down, never the seed; the
    // later picks by the same artist go.
    function test_skipInsideTheRadio() {
        const m = makeWindow()
        const w = m.w
        let other = 5
        while (other < 8 && library.fold(artistOf(other)) === library.fold(artistOf(4)))
            other += 1
        w.startRadio(dir(1), "", 0)
        m.s.picks([pick(4, 0, "a"), pick(4, 1, "same artist"), pick(other, 0, "b")])
        m.e.position = 12400
        w.skipNext()
        compare(m.s.skippedDirs, [], "the seed is never turned down")
        compare(m.s.heardSecs, [12])
        compare(w.npIndex, 1)
        m.e.position = 5000
        w.skipNext()
        compare(m.s.skippedDirs, [dir(4)])
        compare(w.npList[w.npIndex].why, "b", "the same artist's later pick went")
    }

    // Other music stops the radio; the mini bar on the wall shows while the radio is on or speaks.
    function test_otherMusicAndTheMiniBar() {
        const m = makeWindow()
        const w = m.w
        w.continueRadio(dir(3), "", 0)
        w.screen = "wall"
        const bar = findChild(w.contentItem, "npBar")
        verify(bar.visible, "a note and a station: the mini bar shows")
        m.s.picks([pick(4, 0, "a")])
        w.openAlbum(library.albumByDir(dir(2)))
        w.playTrack(0)
        verify(!w.radioOn)
        compare(m.s.named("stop").length, 1)
        verify(!w.radioEnding)
        w.screen = "wall"
        m.e.stop()
        verify(!bar.visible)
        w.radioNote = "a note"
        verify(bar.visible)
    }
}
