import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The mini bar under the wall: where it stands and when, the seek line and its click, the clocks,
// the buttons, the note line, the end-of-music question, the compare strip and the phone's look,
// and the tap that opens the playing record. The engine records the requests it is given.
TestCase {
    id: testCase
    name: "TransportBar"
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
            function queueNext(p, s, e) { note("queueNext", [p, s, e]) }
            function clearQueue() { note("clearQueue", []) }
            function pause() { note("pause", []); if (playing) { playing = false; paused = true } }
            function resume() { note("resume", []); if (paused) { paused = false; playing = true } }
            function stop() { note("stop", []); playing = false; paused = false }
            function seek(ms) { note("seek", [ms]); position = ms }
            function setDevice(id) { note("setDevice", [id]); currentDevice = id; deviceChanged() }
            function listDevicesLater() {}
            function showAllOutputs() { return false }
            function setShowAllOutputs(on) {}
        }
    }

    Component {
        id: remoteStandIn
        QtObject {
            property var phonePlayback: ({})
            property bool phonePlaying: false
            property bool phoneActive: false
            property bool phoneReachable: true
            property var remoteOutputs: []
            property var commands: []
            function phoneCommand(c, ms) { commands = commands.concat([[c, ms]]) }
        }
    }

    Component {
        id: compareStandIn
        QtObject {
            property string phase: "idle"
            property string ownerKind: "remote"
            property string ownerName: "Ann's phone"
            property string pageDir: "/m/Cmp"
            property var picks: [1, 2, 3]
            property string song: ""
            property string endWhy: ""
            property bool blindOn: false
            property bool blindIntro: false
            property bool blindDone: false
            property int blindRound: 0
            property int blindRounds: 0
            property int stops: 0
            function stop() { stops += 1 }
        }
    }

    // The station as far as the bar reads it: on or off.
    Component {
        id: stationStandIn
        QtObject {
            property bool on: false
            function stop() { on = false }
            function setWander(v) {}
            function setTransitions(v) {}
        }
    }

    function makeWindow(extra) {
        const rec = recorder.createObject(testCase)
        const objects = { engine: rec, vizAvailable: false, station: stationStandIn.createObject(testCase) }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        // The start placement maximises the window on the next pass; clicks wait for that size.
        tryCompare(w, "visibility", Window.Maximized)
        const bar = findChild(w, "npBar")
        verify(bar !== null)
        tryCompare(bar, "width", w.width - Sz.railWidth)
        return { w: w, e: rec, bar: bar, s: objects.station }
    }

    function cleanup() {
        realCompare.stop()
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function part(bar, name) {
        const p = findChild(bar, name)
        verify(p !== null, name)
        return p
    }

    function test_whenTheMiniBarShows_data() {
        return [
            { tag: "nothing", set: {}, shown: false },
            { tag: "playing", engine: { playing: true }, shown: true },
            { tag: "paused", engine: { paused: true }, shown: true },
            { tag: "cued", set: { npCued: true }, shown: true },
            { tag: "radio on", station: true, shown: true },
            { tag: "a radio note", set: { radioNote: "finding the next one…" }, shown: true },
            { tag: "the question", set: { radioAskDir: "/m/A" }, shown: true },
            { tag: "playing, on the record page", set: { screen: "nowplaying" }, engine: { playing: true }, shown: false }
        ]
    }

    function test_whenTheMiniBarShows(data) {
        const m = makeWindow()
        for (const k in data.set || {})
            m.w[k] = data.set[k]
        for (const k in data.engine || {})
            m.e[k] = data.engine[k]
        m.s.on = data.station === true
        compare(m.bar.visible, data.shown)
    }

    function test_placeAndColours() {
        const m = makeWindow()
        m.e.playing = true
        tryCompare(m.bar, "width", m.w.width - Sz.railWidth)
        compare(m.bar.x, Sz.railWidth)
        compare(m.bar.y + m.bar.height, m.w.height)
        compare(m.bar.height, 100)
        verify(Qt.colorEqual(m.bar.color, Pal.ink08))
        const line = part(m.bar, "seekLine")
        compare(line.x, 32)
        compare(line.width, m.bar.width - 64)
        compare(line.y, 16)
        verify(Qt.colorEqual(line.color, Pal.ink62))
    }

    function test_seekLine() {
        const m = makeWindow()
        const line = part(m.bar, "seekLine")
        const knob = part(m.bar, "knob")
        const strip = part(m.bar, "seekStrip")
        m.e.playing = true
        compare(knob.x, -6, "duration 0: the knob's centre on the line's left end")
        compare(part(m.bar, "played").width, 0)
        verify(!strip.enabled)
        m.e.duration = 200000
        m.e.position = 50000
        compare(part(m.bar, "played").width, line.width * 0.25)
        compare(part(m.bar, "positionText").text, "0:50")
        compare(part(m.bar, "durationText").text, "3:20")
        verify(strip.enabled)
        mouseClick(strip, 0, 9)
        compare(m.e.calls[m.e.calls.length - 1], ["seek", 0])
        mouseClick(strip, strip.width - 1, 9)
        compare(m.e.calls[m.e.calls.length - 1], ["seek", 200000], "the last pixel is the full length")
        mouseClick(strip, strip.width / 2, 9)
        compare(m.e.calls[m.e.calls.length - 1][0], "seek")
        verify(Math.abs(m.e.calls[m.e.calls.length - 1][1] - 100000) < 200000 / strip.width)
        m.e.position = 250000
        compare(knob.x, line.width - 6, "the fraction never leaves 0..1")
        m.w.blindTest = true
        verify(!part(m.bar, "positionText").visible)
        verify(!part(m.bar, "durationText").visible)
        verify(strip.enabled, "the line still seeks in a blind test")
    }

    function test_noteLine_data() {
        return [
            { tag: "failure over version", set: { failNote: "f", versionNote: "v" }, text: "⚠ f" },
            { tag: "version", set: { versionNote: "v" }, text: "↻ v" },
            { tag: "radio note", station: true, set: { npList: [{ why: "w" }], npIndex: 0, npKey: "radio:", radioNote: "n" },
              text: "◉ n" },
            { tag: "radio reason", station: true, set: { npList: [{ why: "w" }], npIndex: 0, npKey: "radio:" }, text: "◉ w" },
            { tag: "radio, nothing to say", station: true, set: {}, text: "◉ radio" },
            { tag: "nothing", set: {}, text: null }
        ]
    }

    function test_noteLine(data) {
        const m = makeWindow()
        m.e.playing = true
        m.s.on = data.station === true
        for (const k in data.set)
            m.w[k] = data.set[k]
        const line = part(m.bar, "noteLine")
        compare(line.visible, data.text !== null)
        if (data.text !== null)
            compare(line.text, data.text)
        m.w.failNote = "x".repeat(400)
        verify(line.width <= m.bar.width / 2 - 140, "a long note stops at half the bar less 140")
    }

    function test_buttons() {
        const m = makeWindow()
        const w = m.w
        w.album = { path: "/m/A", title: "A", tracklist: [{ title: "1", path: "/m/A/1.flac" },
                                                         { title: "2", path: "/m/A/2.flac" }] }
        w.npCued = true
        const play = part(m.bar, "playButton")
        mouseClick(play)
        compare(m.e.calls[0], ["play", "/m/A/1.flac", 0, -1])
        verify(play.showsPause)
        mouseClick(part(m.bar, "nextButton"))
        compare(w.npIndex, 1)
        mouseClick(part(m.bar, "prevButton"), -6, -6)
        compare(w.npIndex, 0, "the press area reaches 8 beyond the drawing")
        mouseClick(play)
        verify(m.e.paused)
        verify(!play.showsPause)
    }

    function test_question() {
        const m = makeWindow()
        const w = m.w
        w.radioAskTitle = "Three"
        w.radioAskIndex = 2
        w.radioAskCount = 7
        w.radioAskDir = "/m/A"
        w.npAlbum = { path: "/m/A", title: "A" }
        const row = part(m.bar, "keepGoing")
        verify(row.visible)
        const yes = part(m.bar, "ask-yes")
        compare(yes.children[0].text, "Yes · 7")
        w.radioAskCount = 0
        compare(yes.children[0].text, "Yes")
        mouseClick(part(m.bar, "ask-no"))
        compare(w.radioAfterAsked, true)
        compare(w.radioAfterEnd, false)
        compare(w.radioAskDir, "")
        compare(w.screen, "wall", "the answer never also opens the playing record")
        w.radioAfterAsked = false
        w.radioAskDir = "/m/A"
        mouseClick(yes)
        compare(w.radioAfterEnd, true)
        compare(w.radioAskDir, "")
    }

    function test_compareStrip() {
        const c = compareStandIn.createObject(testCase)
        const m = makeWindow({ compare: c })
        m.e.playing = true
        const strip = part(m.bar, "remoteCmpStrip")
        verify(!strip.visible)
        c.phase = "preparing"
        c.song = "Aria"
        verify(strip.visible)
        compare(m.bar.height, 130)
        compare(part(m.bar, "seekLine").y, 46)
        compare(part(m.bar, "remoteCmpText").text, "Comparing 3 versions from Ann's phone · Aria · getting ready…")
        c.phase = "ended"
        c.endWhy = "the listener stopped"
        compare(part(m.bar, "remoteCmpText").text, "Comparing 3 versions from Ann's phone · Aria · the listener stopped")
        c.blindOn = true
        c.blindRound = 2
        c.blindRounds = 5
        compare(part(m.bar, "remoteCmpText").text, "Blind test from Ann's phone · round 3 of 5")
        c.blindIntro = true
        compare(part(m.bar, "remoteCmpText").text, "Blind test from Ann's phone")
        c.blindDone = true
        compare(part(m.bar, "remoteCmpText").text, "Blind test from Ann's phone · result")
        mouseClick(part(m.bar, "rcsStop"))
        compare(c.stops, 1)
        c.ownerKind = "desktop"
        verify(!strip.visible, "only a comparison started from a phone")
    }

    // The program's own comparison, handed in as "compare". Without a preparer installed the
    // library answers every start with its failure, so a started comparison ends in "error".
    function startReal(picks, ownerKind) {
        return realCompare.start(picks, "/m/Cmp", 2, 0, -1, "Aria", ownerKind, "phone-1", "Ann's phone", false)
    }

    function test_compareStripReadsTheRealSession_data() {
        const two = [{ dir: "/m/Cmp", wayKind: "", wayKey: "" }, { dir: "/m/Other", wayKind: "", wayKey: "" }]
        return [
            { tag: "idle", picks: null, kind: "", answer: "", phase: "idle", text: null },
            { tag: "one pick refused", picks: [two[0]], kind: "remote", answer: "pick", phase: "idle", text: null },
            { tag: "remote, not prepared", picks: two, kind: "remote", answer: "", phase: "error",
              text: "Comparing 2 versions from Ann's phone · Aria · could not start" },
            { tag: "desktop, not prepared", picks: two, kind: "desktop", answer: "", phase: "error", text: null },
        ]
    }

    function test_compareStripReadsTheRealSession(data) {
        const m = makeWindow({ compare: realCompare })
        m.e.playing = true
        compare(m.w.compareObj, realCompare)
        const strip = part(m.bar, "remoteCmpStrip")
        if (data.picks !== null) {
            compare(startReal(data.picks, data.kind), data.answer)
            if (data.answer === "")
                compare(realCompare.phase, "preparing")
        }
        tryCompare(realCompare, "phase", data.phase, 10000)
        if (data.phase === "error")
            compare(realCompare.error, "The comparison could not be prepared.")
        tryCompare(strip, "visible", data.text !== null)
        compare(m.bar.height, data.text !== null ? 130 : 100)
        if (data.text !== null) {
            tryCompare(part(m.bar, "remoteCmpText"), "text", data.text)
            // The strip's stop reaches the session: back to idle, and the strip goes.
            mouseClick(part(m.bar, "rcsStop"))
            tryCompare(realCompare, "phase", "idle")
            tryCompare(strip, "visible", false)
            compare(m.bar.height, 100)
        }
    }

    function test_playButtonWithTheRealSession() {
        const m = makeWindow({ compare: realCompare })
        const w = m.w
        // A comparison that failed and was stopped leaves no point to come back to.
        compare(startReal([{ dir: "/m/A" }, { dir: "/m/B" }], "desktop"), "")
        tryCompare(realCompare, "phase", "error", 10000)
        verify(realCompare.stop())
        tryCompare(realCompare, "phase", "idle")
        compare(Object.keys(realCompare.resumePoint).length, 0)
        w.album = { path: "/m/A", title: "A", tracklist: [{ title: "1", path: "/m/A/1.flac" },
                                                         { title: "2", path: "/m/A/2.flac" }] }
        w.npCued = true
        mouseClick(part(m.bar, "playButton"))
        compare(m.e.calls[0], ["play", "/m/A/1.flac", 0, -1])
        verify(part(m.bar, "playButton").showsPause)
    }

    function test_phoneHoldsTheOutput() {
        const r = remoteStandIn.createObject(testCase)
        const m = makeWindow({ remote: r })
        const w = m.w
        w.phoneOut = true
        m.s.on = true
        r.phonePlayback = { posMs: 30000, durMs: 120000, trackTitle: "Song", device: "" }
        compare(part(m.bar, "positionText").text, "0:30")
        compare(part(m.bar, "durationText").text, "2:00")
        const phone = part(m.bar, "phoneLine")
        verify(phone.visible)
        compare(phone.text, "▸ Remote, paused: Song")
        r.phonePlaying = true
        compare(phone.text, "▸ Remote is playing: Song")
        verify(part(m.bar, "playButton").showsPause)
        mouseClick(part(m.bar, "playButton"))
        mouseClick(part(m.bar, "nextButton"))
        mouseClick(part(m.bar, "prevButton"))
        const strip = part(m.bar, "seekStrip")
        mouseClick(strip, 0, 9)
        w.spacePauses()
        compare(r.commands, [["playPause", 0], ["next", 0], ["prev", 0], ["seek", 0], ["playPause", 0]])
        compare(m.e.calls.length, 0, "nothing reaches this machine's engine")
        r.phonePlayback = { device: "Den TV" }
        verify(!phone.visible, "no track reported: no phone line")
        verify(!strip.enabled)
        w.album = { path: "/m/A", title: "A", tracklist: [{ title: "1", path: "/m/A/1.flac" }] }
        mouseClick(part(m.bar, "playButton"))
        compare(m.e.calls[0], ["play", "/m/A/1.flac", 0, -1], "with nothing on the phone the button plays here")
    }

    function test_tapOpensWhatPlays() {
        const m = makeWindow()
        const w = m.w
        m.e.playing = true
        w.npAlbum = { path: "/m/P", title: "Playing", tracklist: [] }
        const tap = part(m.bar, "barTap")
        mouseClick(tap, 200, 90)
        compare(w.screen, "nowplaying")
        compare(w.album.title, "Playing")
        compare(w.pageIndex, 0)
        w.screen = "settings"
        w.album = { path: "/m/Other", title: "Other" }
        m.bar.goToPlaying()
        compare(w.album.title, "Other", "nothing from the settings screen")
        w.screen = "wall"
        w.npAlbum = { path: "/m/P", title: "" }
        mouseClick(tap, 200, 90)
        compare(w.screen, "wall", "a record without a title opens nothing")
    }

    function test_formatText() {
        const m = makeWindow()
        m.bar.formatInRow = true
        const text = part(m.bar, "formatText")
        verify(!part(m.bar, "barPicker").visible)
        m.e.formatInfo = "FLAC · 44.1 kHz · 16-bit"
        verify(!text.visible, "nothing while the engine is idle")
        m.e.playing = true
        compare(text.text, "FLAC")
        m.e.fmtRate = "44.1 kHz"
        compare(text.text, "FLAC  ·  44.1 kHz")
        m.w.phoneOut = true
        verify(!text.visible)
    }

    // A comparison's long format line in a narrow window ran under the next button.
    function test_formatTextLeavesTheButtonsFree_data() {
        return [
            { tag: "long", info: "Comparing 3 versions " + "of the same song at one common rate ".repeat(6) + "· x",
              cut: true },
            { tag: "short", info: "Comparing 3 versions · x", cut: false }
        ]
    }

    function test_formatTextLeavesTheButtonsFree(data) {
        const m = makeWindow()
        m.bar.formatInRow = true
        m.e.formatInfo = data.info
        m.e.fmtRate = "352.8 kHz"
        m.e.playing = true
        const text = part(m.bar, "formatText")
        verify(text.visible)
        const buttons = part(m.bar, "buttons")
        verify(text.x >= buttons.x + buttons.width + 24, "the line starts " + text.x + ", the buttons end "
               + (buttons.x + buttons.width))
        compare(text.truncated, data.cut)
        if (!data.cut)
            compare(text.width, text.implicitWidth)
    }
}
