import QtQuick
import QtTest
import QuenletUi

// The play queue's side of playing: which engine request each kind of entry gets, what is armed
// as the gapless successor, moving on, failures, the heard and history marks, and the playlist
// rows removed under a playing queue. The engine here records the requests it is given; the real
// engine plays in tst_playback.qml.
TestCase {
    id: testCase
    name: "PlayQueue"
    when: windowShown

    property var windows: []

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
            property bool volumeKeysSet: false
            signal trackFinished()
            signal trackFailed()
            signal outputLost()
            signal segmentAdvanced()
            signal deviceChanged()
            signal devicesListed(var devices)
            signal dopWantsPcm(string deviceId)
            function note(name, args) { calls = calls.concat([[name].concat(args)]) }
            function play(p, s, e) { note("play", [p, s, e]); playing = true; paused = false }
            function playSacd(i, a, t) { note("playSacd", [i, a, t]); playing = true; paused = false }
            function playBluray(d, r, t) { note("playBluray", [d, r, t]); playing = true; paused = false }
            function playDvdAudio(i, t) { note("playDvdAudio", [i, t]); playing = true; paused = false }
            function playDsdFile(p) { note("playDsdFile", [p]); playing = true; paused = false }
            function queueNext(p, s, e) { note("queueNext", [p, s, e]) }
            function queueNextSacd(i, a, t) { note("queueNextSacd", [i, a, t]) }
            function queueNextBluray(d, r, t) { note("queueNextBluray", [d, r, t]) }
            function queueNextDvdAudio(i, t) { note("queueNextDvdAudio", [i, t]) }
            function queueNextDsdFile(p) { note("queueNextDsdFile", [p]) }
            function clearQueue() { note("clearQueue", []) }
            function pause() { note("pause", []); if (playing) { playing = false; paused = true } }
            function resume() { note("resume", []); if (paused) { paused = false; playing = true } }
            function stop() { note("stop", []); playing = false; paused = false }
            function seek(ms) { note("seek", [ms]); position = ms }
            function setDevice(id) { note("setDevice", [id]); currentDevice = id === "" ? "default" : id; deviceChanged() }
            function listDevicesLater() { note("listDevicesLater", []) }
            function showAllOutputs() { return false }
            function setShowAllOutputs(on) { note("setShowAllOutputs", [on]) }
            function requests() { return calls.filter(c => !c[0].startsWith("listDevices")) }
        }
    }

    Component {
        id: stationStandIn
        QtObject {
            property bool on: true
            property var heardSecs: []
            property var skippedDirs: []
            property var asked: []
            function heard(s) { heardSecs = heardSecs.concat([s]) }
            function skipped(d) { skippedDirs = skippedDirs.concat([d]) }
            function more(n) { asked = asked.concat([n]) }
            function stop() { on = false }
            function start(d, t, i, m) { on = true }
            function setWander(v) {}
            function setTransitions(v) {}
        }
    }

    function makeWindow(extra) {
        const rec = recorder.createObject(testCase)
        const objects = { engine: rec, vizAvailable: false }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        return { w: w, e: rec }
    }

    // The listener who never answered the keep-going question: both stored as false.
    function init() {
        library.setUiVar("radioAfterEnd", false)
        library.setUiVar("radioAfterAsked", false)
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    // A cue-sheet record: three ranges of one file, the last one open at the end.
    function cueRecord() {
        return { path: "/music/Live", title: "Live", artist: "Band", genre: "Rock", tracklist: [
                     { title: "One", path: "/music/Live/live.flac", startMs: 0, endMs: 4000 },
                     { title: "Two", path: "/music/Live/live.flac", startMs: 4000, endMs: 8000 },
                     { title: "Three", path: "/music/Live/live.flac", startMs: 8000 } ] }
    }

    function test_requestPerKind_data() {
        return [
            { tag: "plain file", t: { path: "/m/a.flac" }, want: ["play", "/m/a.flac", 0, -1] },
            { tag: "cue range", t: { path: "/m/a.flac", startMs: 5000, endMs: 9000 },
              want: ["play", "/m/a.flac", 5000, 9000] },
            { tag: "sacd", t: { sacd: true, iso: "/m/d.iso", area: 1, track: 3, mchChannels: 6, path: "/m/d.iso" },
              want: ["playSacd", "/m/d.iso", 1, 3] },
            { tag: "bluray, record missing", t: { bluray: true, bdDisc: "/m/BD", track: 2, path: "/m/BD" },
              want: ["playBluray", "/m/BD", 0, 2] },
            { tag: "dvd-audio", t: { dvda: true, iso: "/m/d.iso", track: 4, path: "/m/d.iso" },
              want: ["playDvdAudio", "/m/d.iso", 4] },
            { tag: "dsd file", t: { dsd: true, path: "/m/a.dsf" }, want: ["playDsdFile", "/m/a.dsf"] },
            { tag: "disc kind before dsd", t: { sacd: true, dsd: true, iso: "/m/d.iso", track: 1, path: "/m/d.iso" },
              want: ["playSacd", "/m/d.iso", 0, 1] },
            { tag: "no path", t: { title: "lost" }, want: null }
        ]
    }

    function test_requestPerKind(data) {
        const m = makeWindow()
        m.w.playFrom([data.t], 0, "pl:mix")
        const r = m.e.requests()
        if (data.want === null) {
            compare(r.length, 0)
            compare(m.w.npKey, "", "an entry that cannot play leaves the queue as it was")
            return
        }
        compare(r[0], data.want)
        compare(r[1], ["clearQueue"], "nothing follows a one-entry queue")
        compare(m.w.npKey, "pl:mix")
        compare(m.w.npIndex, 0)
    }

    function test_badIndexPlaysNothing() {
        const m = makeWindow()
        const list = cueRecord().tracklist
        m.w.playFrom(list, 3, "k")
        m.w.playFrom(list, -1, "k")
        m.w.playFrom(null, 0, "k")
        compare(m.e.requests().length, 0)
        compare(m.w.npKey, "")
    }

    function test_armedSuccessor_data() {
        const iso = "/m/disc.iso"
        return [
            { tag: "cue, contiguous", a: { path: "/f", startMs: 0, endMs: 4000 }, b: { path: "/f", startMs: 4000 },
              want: ["queueNext", "/f", 4000, -1] },
            { tag: "cue, within 25 ms", a: { path: "/f", startMs: 0, endMs: 4000 },
              b: { path: "/f", startMs: 4025, endMs: 6000 }, want: ["queueNext", "/f", 4025, 6000] },
            { tag: "cue, a hidden gap of 26 ms", a: { path: "/f", startMs: 0, endMs: 4000 },
              b: { path: "/f", startMs: 4026 }, want: ["clearQueue"] },
            { tag: "same file, no end", a: { path: "/f" }, b: { path: "/f", startMs: 0 }, want: ["clearQueue"] },
            { tag: "same file, next without a start", a: { path: "/f", endMs: 4000 }, b: { path: "/f" },
              want: ["clearQueue"] },
            { tag: "another file, in the middle of an image", a: { path: "/f" },
              b: { path: "/g.flac", startMs: 90000, endMs: 120000 }, want: ["queueNext", "/g.flac", 90000, 120000] },
            { tag: "another file", a: { path: "/f" }, b: { path: "/g.flac" }, want: ["queueNext", "/g.flac", 0, -1] },
            { tag: "sacd, same image", a: { sacd: true, iso: iso, track: 1, path: iso },
              b: { sacd: true, iso: iso, track: 2, path: iso }, want: ["queueNextSacd", iso, 0, 2] },
            { tag: "sacd, another image", a: { sacd: true, iso: iso, track: 1, path: iso },
              b: { sacd: true, iso: "/m/other.iso", track: 1, path: "/m/other.iso" }, want: ["clearQueue"] },
            { tag: "sacd then a file", a: { sacd: true, iso: iso, track: 1, path: iso }, b: { path: "/g.flac" },
              want: ["queueNext", "/g.flac", 0, -1] },
            { tag: "dsd files", a: { dsd: true, path: "/a.dsf" }, b: { dsd: true, path: "/b.dsf" },
              want: ["queueNextDsdFile", "/b.dsf"] },
            { tag: "a file then dsd", a: { path: "/a.flac" }, b: { dsd: true, path: "/b.dsf" }, want: ["clearQueue"] },
            { tag: "dvd-audio, same image", a: { dvda: true, iso: iso, track: 1, path: iso },
              b: { dvda: true, iso: iso, track: 2, path: iso }, want: ["queueNextDvdAudio", iso, 2] },
            { tag: "bluray, same record", a: { bluray: true, bdDisc: "/bd", record: 1, track: 4, path: "/bd" },
              b: { bluray: true, bdDisc: "/bd", record: 1, track: 5, path: "/bd" }, want: ["queueNextBluray", "/bd", 1, 5] },
            { tag: "bluray, the disc's next record", a: { bluray: true, bdDisc: "/bd", track: 9, path: "/bd" },
              b: { bluray: true, bdDisc: "/bd", record: 1, track: 1, path: "/bd" }, want: ["clearQueue"] }
        ]
    }

    function test_armedSuccessor(data) {
        const m = makeWindow()
        m.w.playFrom([data.a, data.b], 0, "pl:x")
        const r = m.e.requests()
        compare(r.length, 2)
        compare(r[1], data.want)
    }

    function test_sacdArea() {
        const m = makeWindow()
        const iso = "/m/disc.iso"
        const mch = [{ sacd: true, iso: iso, track: 1, area: 0, mchChannels: 6, path: iso },
                     { sacd: true, iso: iso, track: 2, area: 0, mchChannels: 6, path: iso }]
        m.w.npActiveArea = 1
        m.w.playFrom(mch, 0, "pl:s")
        compare(m.e.requests()[0], ["playSacd", iso, 1, 1], "the multichannel choice holds")
        compare(m.e.requests()[1], ["queueNextSacd", iso, 1, 2], "the next track is armed for multichannel")
        m.e.position = 61000
        m.w.playArea(0)
        const after = m.e.requests().slice(2)
        compare(after, [["playSacd", iso, 0, 1], ["seek", 61000], ["queueNextSacd", iso, 0, 2]])
        const two = [{ sacd: true, iso: iso, track: 1, area: 0, mchChannels: 2, path: iso }]
        m.w.npActiveArea = 1
        m.w.playFrom(two, 0, "pl:s")
        compare(m.w.npActiveArea, 0, "without a multichannel area the entry's own area plays")
    }

    function test_playTrackAndGoOn() {
        const m = makeWindow()
        const w = m.w
        w.album = cueRecord()
        w.playTrack(1)
        compare(w.npKey, "/music/Live")
        compare(w.npIndex, 1)
        compare(w.currentTrack, 1)
        compare(w.npAlbum.title, "Live")
        compare(library.uiVar("npKey"), "/music/Live")
        compare(Number(library.uiVar("npIndex")), 1)
        compare(m.e.requests(), [["play", "/music/Live/live.flac", 4000, 8000],
                                 ["queueNext", "/music/Live/live.flac", 8000, -1]])
        m.e.segmentAdvanced()
        compare(w.npIndex, 2)
        compare(m.e.requests()[2], ["clearQueue"], "the last track has no successor")
        w.playPrev()
        compare(w.npIndex, 1)
        w.npIndex = 0
        m.e.calls = []
        w.playPrev()
        compare(m.e.requests().length, 0, "nothing before the first entry")
        m.e.trackFinished()
        compare(m.e.requests()[0], ["play", "/music/Live/live.flac", 4000, 8000], "the natural end plays the next")
    }

    function test_gaplessPassInAPlaylistFollowsTheRecord() {
        const m = makeWindow()
        const w = m.w
        const list = [{ title: "A", path: "/m/One/a.flac", albumTitle: "One", artist: "X" },
                      { title: "B", path: "/m/Two/b.flac", albumTitle: "Two", artist: "Y" },
                      { title: "C", path: "/m/Two/c.flac", albumTitle: "Two", artist: "Y" }]
        w.playFrom(list, 0, "pl:mix")
        compare(w.npAlbum.title, "One")
        verify(w.npAlbum.synthetic)
        w.album = w.npAlbum
        m.e.segmentAdvanced()
        compare(w.npIndex, 1)
        compare(w.npAlbum.title, "Two")
        compare(w.album.title, "Two", "the page showing the playing record follows it")
        compare(m.e.requests()[m.e.requests().length - 1], ["queueNext", "/m/Two/c.flac", 0, -1])
    }

    function test_endOfQueueAsks() {
        const m = makeWindow()
        const w = m.w
        w.album = cueRecord()
        w.playTrack(2)
        m.e.trackFinished()
        compare(w.radioAskDir, "/music/Live")
        compare(w.radioAskTitle, "Three")
        compare(w.radioAskIndex, 2)
        compare(w.radioAskCount, 7)
        verify(w.radioAskSeen, "asked on the wall")
        w.playTrack(0)
        compare(w.radioAskDir, "", "choosing music withdraws the question")
        w.radioAfterAsked = true
        w.playTrack(2)
        m.e.trackFinished()
        compare(w.radioAskDir, "", "asked once")
    }

    function test_endOfQueueAfterAFailureSeedsFromWhatSounded() {
        const m = makeWindow()
        const w = m.w
        const list = [{ title: "Heard", path: "/m/Good/a.flac" }, { title: "Bad", path: "/m/Bad/b.flac" }]
        w.playFrom(list, 0, "pl:p")
        m.e.position = 2000
        m.e.playing = true
        compare(w.lastHeard.title, "Heard")
        w.playFrom(list, 1, "pl:p")
        m.e.trackFailed()
        compare(w.failAlbum, w.albumKeyAt(1))
        w.failMoveOn()
        compare(w.radioAskDir, w.lastHeard.dir)
        compare(w.radioAskTitle, "Heard")
    }

    function test_failures() {
        const m = makeWindow()
        const w = m.w
        const goOn = findChild(w, "failGoOn")
        const list = [{ title: "a1", path: "/m/A/1.flac" }, { title: "a2", path: "/m/A/2.flac" },
                      { title: "a3", path: "/m/A/3.flac" }, { title: "b1", path: "/m/B/1.flac" },
                      { title: "c1", path: "/m/C/1.flac" }, { title: "d1", path: "/m/D/1.flac" }]
        w.playFrom(list, 0, "pl:drive")
        m.e.formatInfo = "File not found."
        m.e.playing = false
        m.e.trackFailed()
        compare(w.failNote, "Couldn't play this track: File not found. Going on…", "one full stop after the reason")
        compare(w.failStreak, 1)
        verify(goOn.running)
        goOn.stop()
        goOn.triggered()
        compare(w.npIndex, 1)
        m.e.formatInfo = ""
        m.e.trackFailed()
        compare(w.failNote, "“a2” can't be played: it could not be played. Skipping it…")
        compare(w.failStreak, 1, "records are counted, not tracks")
        verify(w.failSkipAlbum)
        goOn.stop()
        goOn.triggered()
        compare(w.npIndex, 3, "the rest of the record is skipped")
        compare(w.failSkipAlbum, false)
        m.e.trackFailed()
        compare(w.failStreak, 2)
        goOn.stop()
        goOn.triggered()
        compare(w.npIndex, 4)
        m.e.calls = []
        m.e.trackFailed()
        compare(w.failStreak, 3)
        compare(w.failNote, "three records in a row couldn't be played. The drive may be unplugged. Stopped.")
        verify(!goOn.running)
        compare(m.e.requests().length, 0)
    }

    function test_aChoiceWithinTheWaitCancelsTheMove() {
        const m = makeWindow()
        const w = m.w
        const goOn = findChild(w, "failGoOn")
        const list = [{ title: "a", path: "/m/A/1.flac" }, { title: "b", path: "/m/B/1.flac" },
                      { title: "c", path: "/m/C/1.flac" }]
        w.playFrom(list, 0, "pl:p")
        m.e.trackFailed()
        verify(goOn.running)
        w.playFrom(list, 2, "pl:p")
        verify(!goOn.running)
        compare(w.npIndex, 2)
    }

    function test_heardAndHistory() {
        const m = makeWindow()
        const w = m.w
        w.album = cueRecord()
        w.playTrack(0)
        m.e.trackFailed()
        compare(w.failStreak, 1)
        m.e.playing = true
        m.e.position = 1400
        compare(w.failStreak, 1, "a track that sounded for an instant resets nothing")
        compare(w.lastHeard, null)
        m.e.position = 1600
        compare(w.failStreak, 0)
        compare(w.failAlbum, "")
        compare(w.lastHeard.dir, "/music/Live")
        compare(w.lastHeard.index, 0)
        verify(findChild(w, "failNoteClear").running, "the note goes 6 seconds after music sounds again")
        const recency = signalSpy.createObject(testCase, { target: library, signalName: "recencyChanged" })
        m.e.position = 9000
        compare(recency.count, 0)
        m.e.position = 10500
        compare(recency.count, 1)
        m.e.position = 10700
        compare(recency.count, 1, "each entry is credited once")
        w.playTrack(1)
        m.e.playing = true
        m.e.seek(30000)
        compare(recency.count, 2, "a seek past 10 seconds credits at once")
        m.e.playing = false
        w.playTrack(2)
        m.e.playing = false
        m.e.position = 40000
        compare(recency.count, 2, "nothing while the engine does not play")
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    function test_outputLost() {
        const station = stationStandIn.createObject(testCase, { on: false })
        const m = makeWindow({ station: station })
        const w = m.w
        w.failStreak = 2
        m.e.outputLost()
        compare(w.failStreak, 0)
        compare(w.radioNote, "")
        station.on = true
        m.e.formatInfo = "Output device stopped responding."
        m.e.outputLost()
        compare(w.radioNote, "the music stopped and cannot go on: Output device stopped responding.")
        compare(w.radioOn, false)
    }

    // The radio's heard time: what played counts, capped by a known length only.
    function test_radioHeardAtTheEnd_data() {
        return [
            { tag: "unknown length", pos: 30000, dur: 0, want: [30] },
            { tag: "capped at the length", pos: 250000, dur: 240000, want: [240] },
            { tag: "a file that holds less than it says", pos: 30400, dur: 240000, want: [30] },
            { tag: "no position", pos: 0, dur: 61600, want: [62] },
            { tag: "nothing known", pos: 0, dur: 0, want: [] }
        ]
    }

    function test_radioHeardAtTheEnd(data) {
        const station = stationStandIn.createObject(testCase)
        const m = makeWindow({ station: station })
        const w = m.w
        w.playFrom([{ title: "r", path: "/m/R/r.flac", radioDir: "/m/R" },
                    { title: "s", path: "/m/S/s.flac", radioDir: "/m/S" }], 0, "radio:")
        m.e.duration = data.dur
        m.e.position = data.pos
        m.e.trackFinished()
        compare(station.heardSecs, data.want)
        compare(w.npIndex, 1)
    }

    function test_radioSkipDropsTheArtist() {
        const station = stationStandIn.createObject(testCase)
        const m = makeWindow({ station: station })
        const w = m.w
        const list = [{ title: "seed", path: "/m/S/1.flac", radioDir: "/m/S", artist: "Ann", radioSeed: true },
                      { title: "p1", path: "/m/P/1.flac", radioDir: "/m/P", artist: "Bo" },
                      { title: "p2", path: "/m/Q/1.flac", radioDir: "/m/Q", artist: "BÖ" },
                      { title: "p3", path: "/m/R/1.flac", radioDir: "/m/R", artist: "Cy" }]
        w.playFrom(list, 0, "radio:")
        m.e.position = 12400
        w.skipNext()
        compare(station.skippedDirs, [], "the seed is never reported")
        compare(station.heardSecs, [12])
        compare(w.npList.length, 4)
        compare(w.npIndex, 1)
        w.skipNext()
        compare(station.skippedDirs, ["/m/P"])
        compare(w.npList.map(t => t.title), ["seed", "p1", "p3"])
        compare(w.npList[w.npIndex].title, "p3")
        w.skipNext()
        compare(w.radioWaiting, true, "the radio queue ran out: a wait, not an end")
        compare(w.radioNote, "finding the next one…")
        compare(station.asked[station.asked.length - 1], 4)
    }

    function test_toggleAndSpace() {
        const m = makeWindow()
        const w = m.w
        w.album = cueRecord()
        w.currentTrack = 2
        w.spacePauses()
        compare(m.e.requests()[0], ["play", "/music/Live/live.flac", 8000, -1], "nothing plays: the record in view")
        w.spacePauses()
        verify(m.e.paused)
        w.togglePlay()
        verify(m.e.playing)
        m.e.stop()
        m.e.calls = []
        w.npList = cueRecord().tracklist
        w.npIndex = 1
        w.npKey = "pl:cued"
        w.npCued = true
        w.togglePlay()
        compare(m.e.requests()[0], ["play", "/music/Live/live.flac", 4000, 8000], "a cued queue starts where it waits")
        compare(w.npCued, false)
    }

    function test_dopWantsPcmReplaysAtTheSamePlace() {
        const m = makeWindow()
        const w = m.w
        w.playFrom([{ dsd: true, path: "/m/a.dsf" }], 0, "pl:d")
        m.e.position = 42000
        m.e.pause()
        m.e.calls = []
        m.e.fmtPath = "PCM"
        m.e.dopWantsPcm("default")
        compare(m.e.requests().length, 0, "only while DoP plays")
        m.e.fmtPath = "DoP"
        m.e.dopWantsPcm("dsd")
        compare(m.e.requests().length, 0, "only for the output in use")
        m.e.dopWantsPcm("default")
        compare(m.e.requests(), [["playDsdFile", "/m/a.dsf"], ["clearQueue"], ["seek", 42000], ["pause"]])
    }

    function test_trackIdAndKeys() {
        const m = makeWindow()
        const w = m.w
        compare(w.trackId(null), "")
        compare(w.trackId({ sacd: true, iso: "/d.iso", track: 2 }), "sacd:/d.iso:2:0")
        compare(w.trackId({ dvda: true, iso: "/d.iso", track: 2 }), "dvda:/d.iso:2")
        verify(w.trackId({ dvda: true, iso: "/d.iso", track: 3 }) !== w.trackId({ dvda: true, iso: "/d.iso", track: 2 }))
        compare(w.trackId({ bluray: true, bdDisc: "/bd", track: 4 }), "bd:/bd:0:4")
        compare(w.trackId({ path: "/a.flac" }), "file:/a.flac:0")
        compare(w.trackId({ path: "/a.flac", startMs: 4000 }), "file:/a.flac:4000")
        w.playFrom([{ path: "/m/A/x.flac" }, { bluray: true, bdDisc: "/m/BD", track: 1, path: "/m/BD" },
                    { sacd: true, iso: "/m/S/d.iso", track: 1, path: "/m/S/d.iso" },
                    { path: "/m/R/r.flac", radioDir: "@1/r" }, { path: "/top.flac" }], 0, "box:k")
        compare(w.albumKeyAt(0), "/m/A")
        compare(w.albumKeyAt(1), "/m/BD", "a Blu-ray's disc folder is the record")
        compare(w.albumKeyAt(2), "/m/S/d.iso", "the image is the record")
        compare(w.albumKeyAt(3), "@1/r")
        compare(w.albumKeyAt(4), "/top.flac")
        compare(w.albumKeyAt(5), "")
        const t = w.enrichTrack({ title: "x", artist: "", genre: "" }, { title: "Rec", artist: "Art", genre: "Jazz", cover: "c" })
        compare(t.artist, "Art")
        compare(t.genre, "", "an empty value the track carries is kept")
        compare(t.albumTitle, "Rec")
        compare(t.cover, "c")
        const a = w.trackAlbum({ title: "Solo", iso: "/m/S/d.iso", path: "/m/S/d.iso" })
        compare(a.path, "/m/S")
        compare(a.title, "Solo")
        compare(a.tracklist.length, 1)
        verify(a.synthetic)
    }

    function test_selection() {
        const m = makeWindow()
        const w = m.w
        w.plSelRange(4)
        compare(w.plSel, [4], "Shift with no anchor selects one row")
        w.plSelToggle(1)
        w.plSelRange(3)
        compare(w.plSel, [4, 1, 2, 3])
        compare(w.plAnchor, 1)
        w.plSelToggle(4)
        compare(w.plSel, [1, 2, 3])
        w.plSelClear()
        compare(w.plSel, [])
        compare(w.plAnchor, -1)
    }

    // The same track twice in a playlist: the playing entry is the row that plays.
    function test_removeRowsUnderThePlayingQueue() {
        const m = makeWindow()
        const w = m.w
        const A = { title: "A", path: "/m/A/a.flac" }
        const B = { title: "B", path: "/m/B/b.flac" }
        library.createPlaylist("twice")
        library.addToPlaylist("twice", [A, B, A])
        library.createPlaylist("other")
        library.addToPlaylist("other", [B, B])
        w.openPlaylist = "twice"
        w.playFrom(w.playlistTracks("twice"), 2, "pl:twice")
        compare(w.npIndex, 2)
        w.plRemove([0])
        compare(w.npIndex, 1, "the index drops by the rows removed above it")
        compare(w.npKey, "pl:twice")
        compare(w.npList.length, 2)
        compare(m.e.requests()[m.e.requests().length - 1], ["clearQueue"], "the removed rows are never armed")

        library.addToPlaylist("twice", [A])
        w.playFrom(w.playlistTracks("twice"), 2, "pl:twice")
        w.openPlaylist = "other"
        w.plRemove([0])
        compare(w.npIndex, 2, "rows of another playlist leave the queue alone")
        w.openPlaylist = "twice"
        m.e.calls = []
        w.plRemove([2])
        compare(w.npIndex, -1, "the playing row went: playback stops")
        compare(w.npKey, "")
        compare(m.e.requests(), [["stop"]])
        compare(w.playlistTracks("twice").map(t => t.title), ["B", "A"])
    }

    Component {
        id: phoneStandIn
        QtObject {
            property bool phoneActive: true
            property bool answer: true
            property var told: []
            property int afterEndWanted: -1
            function phonePlayTrack(dir, i) { told = told.concat([["track", dir, i]]); return answer }
            function phonePlayPlaylist(name, i) { told = told.concat([["playlist", name, i]]); return answer }
        }
    }

    // While the phone holds the output a play goes there; what it cannot take plays here.
    function test_forwardedToThePhone() {
        const phone = phoneStandIn.createObject(testCase)
        const m = makeWindow({ remote: phone })
        const w = m.w
        w.album = cueRecord()
        w.playTrack(1)
        compare(phone.told, [["track", "/music/Live", 1]])
        compare(m.e.requests().length, 0)
        w.playFrom([{ title: "x", path: "/m/A/x.flac" }], 0, "pl:Road trip")
        compare(phone.told[1], ["playlist", "Road trip", 0])
        compare(m.e.requests().length, 0)
        w.playFrom([{ title: "y", path: "/m/Nowhere/y.flac" }], 0, "box:b")
        compare(phone.told.length, 2, "a track its folder's list does not hold is not forwarded")
        compare(m.e.requests()[0], ["play", "/m/Nowhere/y.flac", 0, -1], "it plays here instead")
        compare(w.album.title, "y", "the page that showed the playing record followed the loose tracks")
        phone.answer = false
        m.e.calls = []
        w.album = cueRecord()
        w.playTrack(0)
        compare(m.e.requests()[0], ["play", "/music/Live/live.flac", 0, 4000], "the phone could not be told")
    }

    function test_notesClearThemselves() {
        const m = makeWindow()
        const w = m.w
        const clear = findChild(w, "versionNoteClear")
        w.versionNote = "Now the 1998 remaster"
        verify(clear.running)
        clear.stop()
        w.versionNote = "Now the first pressing"
        verify(clear.running, "a second note stays 6 seconds from the second one")
        clear.triggered()
        compare(w.versionNote, "")
        w.failNote = "x"
        findChild(w, "failNoteClear").triggered()
        compare(w.failNote, "")
    }
}
