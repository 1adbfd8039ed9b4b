import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// The record page's door and button row, its format card, its disc choosers and the which-album
// sheet, each made against a recording page, window, engine and library: the engine's and the
// library's answers are sent on the stand-ins' own signals, as their workers would.
TestCase {
    id: testCase
    name: "RecordButtons"
    when: windowShown
    visible: true
    width: 1200
    height: 900

    QtObject {
        id: fakeWindow
        property string npPath: "/m/A"
        property var album: ({ path: "/m/A", badge: "FLAC", tracklist: [] })
        property var npAlbum: null
        property int npIndex: -1
        property var npList: []
        property bool phoneOut: false
        property bool radioOn: false
        property bool radioEnding: false
        property int npActiveArea: 0
        property bool showAllOutputs: false
        property var remoteObj: null
        readonly property int chromeTop: 34
        readonly property color gold: "#c9a45c"
        readonly property color dim: "#808080"
        readonly property color parchment: "#eeeeee"
        readonly property string body: "sans"
        readonly property string mono: "monospace"
        property var calls: []
        function note(s) { calls = calls.concat([s]) }
        function radioStopAfterThis() { note("stopAfterThis") }
        function radioFromNow() { note("fromNow") }
        function startRadio(p, a, i) { note("startRadio(" + p + "," + a + "," + i + ")") }
        function playBox(dirs, key) { note("playBox(" + dirs.join("|") + "," + key + ")") }
        function playArea(a) { note("playArea(" + a + ")"); npActiveArea = a }
        function replayAtSamePlace() { note("replay") }
        function maybeQueueNext() { note("queueNext") }
        function albumWithTracks(a) { const c = Object.assign({}, a); c.tracklist = a.tracklist ? a.tracklist : [{ path: "t" }]; return c }
        function enrichAlbum(a) { return ["enriched:" + a.path] }
        function askDevices() {}
        function visibleDevices(all) { return [] }
    }
    QtObject {
        id: fakeRemote
        property bool phoneActive: false
    }
    QtObject {
        id: fakeAdd
        property var opened: null
        function openFor(x) { opened = x }
    }
    QtObject {
        id: fakeEdition
        property var info: ({})
        property string state_: ""
        property string chosen: ""
        property string askedFor: "/m/A"
        property bool has: false
        property string detail: ""
        property string yours: ""
        function mediumWord(b) { return b === "SACD" ? "SACD" : "CD" }
    }
    QtObject {
        id: fakeVersions
        property var data: ({})
        property var box: null
        property bool cmpOpen: false
    }
    QtObject {
        id: fakeCard
        property bool live: false
        property bool quiet: false
    }
    QtObject {
        id: fakePage
        property var window: fakeWindow
        property var editionInfo: fakeEdition
        property var versionsInfo: fakeVersions
        property var fmtCard: fakeCard
        property var addOverlay: fakeAdd
        property bool compact: false
        property bool details: false
        property var calls: []
        property int sheetOpened: 0
        function later(name, args) { calls = calls.concat([name + "(" + args.join(",") + ")"]) }
        function openWhichSheet() { sheetOpened += 1 }
    }
    QtObject {
        id: fakeEngine
        property bool playing: false
        property bool paused: false
        property real position: 0
        property string formatInfo: ""
        property string fmtRate: ""
        property string fmtEnc: ""
        property string fmtChan: ""
        property string fmtPath: ""
        property bool fmtLossy: false
        property int statusLevel: 0
        property bool dopFirstTime: false
        property string currentDevice: "hw:1"
        property int channelsOk: 2
        property var times: []
        property var calls: []
        signal deviceChanged()
        signal fileFactsReady(int ticket, var facts)
        signal waysReady(int ticket, var ways, int chosen)
        signal blurayRecordsReady(int ticket, var records)
        function note(s) { calls = calls.concat([s]) }
        function requestFileFacts(paths, ticket) { note("facts(" + paths.join("|") + "," + ticket + ")") }
        function requestWays(iso, disc, rec, ticket) { note("ways(" + iso + "," + disc + "," + rec + "," + ticket + ")") }
        function requestBlurayRecords(disc, ticket) { note("records(" + disc + "," + ticket + ")") }
        function outputSupportsChannels(n) { return n <= channelsOk }
        function setDsdMode(d, m) { note("dsd(" + d + "," + m + ")") }
        function setBlurayChoice(d, r, i) { note("bdChoice(" + d + "," + r + "," + i + ")") }
        function blurayTrackTimes(d, r, i) { return times }
        function setDvdAudioChoice(iso, i) { note("dvdaChoice(" + iso + "," + i + ")") }
        function playBluray(d, r, t) { note("playBluray(" + d + "," + r + "," + t + ")") }
        function playDvdAudio(iso, t) { note("playDvdAudio(" + iso + "," + t + ")") }
        function seek(ms) { note("seek(" + ms + ")") }
        function pause() { note("pause") }
        function setDevice(id) {}
    }
    QtObject {
        id: fakeLibrary
        property var calls: []
        property var albumRow: null
        signal whichAlbumReady(string dir, var answer)
        function note(s) { calls = calls.concat([s]) }
        function whichAlbumLater(d, t) { note("which(" + d + "," + t + ")") }
        function chooseEdition(d, g) { note("choose(" + d + "," + g + ")") }
        function chooseBlurayRecord(d, r) { note("bdRecord(" + d + "," + r + ")"); return true }
        function albumByDir(d) { return albumRow }
    }

    function resetAll() {
        fakeWindow.npPath = "/m/A"
        fakeWindow.album = { path: "/m/A", badge: "FLAC", tracklist: [] }
        fakeWindow.npAlbum = null
        fakeWindow.npIndex = -1
        fakeWindow.npList = []
        fakeWindow.phoneOut = false
        fakeWindow.radioOn = false
        fakeWindow.radioEnding = false
        fakeWindow.npActiveArea = 0
        fakeWindow.showAllOutputs = false
        fakeWindow.remoteObj = fakeRemote
        fakeWindow.calls = []
        fakeRemote.phoneActive = false
        fakeAdd.opened = null
        fakeEdition.info = ({})
        fakeEdition.state_ = ""
        fakeEdition.chosen = ""
        fakeEdition.has = false
        fakeEdition.detail = ""
        fakeEdition.yours = ""
        fakeVersions.data = ({})
        fakeVersions.box = null
        fakeVersions.cmpOpen = false
        fakeCard.live = false
        fakeCard.quiet = false
        fakePage.compact = false
        fakePage.details = false
        fakePage.calls = []
        fakePage.sheetOpened = 0
        fakeEngine.playing = false
        fakeEngine.paused = false
        fakeEngine.position = 0
        fakeEngine.formatInfo = ""
        fakeEngine.fmtRate = ""
        fakeEngine.fmtEnc = ""
        fakeEngine.fmtChan = ""
        fakeEngine.fmtPath = ""
        fakeEngine.fmtLossy = false
        fakeEngine.statusLevel = 0
        fakeEngine.dopFirstTime = false
        fakeEngine.channelsOk = 2
        fakeEngine.times = []
        fakeEngine.calls = []
        fakeLibrary.calls = []
        fakeLibrary.albumRow = null
    }

    // What a test made goes before the next test starts: a destroyed item still hears the stand-ins
    // until the event loop deletes it.
    property var made: []
    function cleanup() {
        for (const o of made) {
            if (o)
                o.destroy()
        }
        made = []
        wait(0)
    }

    // Positioners lay out on the next polish: clicks wait for a frame.
    function settle() {
        waitForRendering(testCase)
    }

    function make(file, props) {
        const o = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/" + file), testCase,
                                     { engine: fakeEngine, library: fakeLibrary },
                                     Object.assign({ page: fakePage, width: 700 }, props ? props : {}))
        verify(o !== null, file)
        made = made.concat([o])
        return o
    }

    // ---- The which-album door ------------------------------------------------------------------

    function test_door_data() {
        return [
            { tag: "not answered", state: "", chosen: "", info: {}, shown: false },
            { tag: "sure", state: "sure", chosen: "", info: {}, shown: false },
            { tag: "maybe, no guess", state: "maybe", chosen: "", info: {}, shown: true,
              text: "Not sure which album this is", go: "Which album is this? ›", undo: false },
            { tag: "maybe with guess", state: "maybe", chosen: "",
              info: { guessTitle: "Blue", guessArtist: "Joni", guessYear: "1971" }, shown: true,
              text: "Not sure which album this is  ·  best guess: Blue - Joni · 1971", go: "Which album is this? ›", undo: false },
            { tag: "guess without year", state: "maybe", chosen: "",
              info: { guessTitle: "Blue", guessArtist: "Joni" }, shown: true,
              text: "Not sure which album this is  ·  best guess: Blue - Joni", go: "Which album is this? ›", undo: false },
            { tag: "none", state: "none", chosen: "", info: {}, shown: true,
              text: "This album couldn't be identified", go: "Which album is this? ›", undo: false },
            { tag: "chosen", state: "sure", chosen: "abc", info: {}, shown: true,
              text: "You chose this edition", go: "Change ›", undo: true },
            { tag: "left unknown", state: "none", chosen: "-", info: {}, shown: true,
              text: "You left this album unknown", go: "Change ›", undo: true },
        ]
    }
    function test_door(data) {
        resetAll()
        fakeEdition.state_ = data.state
        fakeEdition.chosen = data.chosen
        fakeEdition.info = data.info
        const rb = make("RecordButtons.qml")
        compare(rb.whichDoor.visible, data.shown)
        if (!data.shown) {
            compare(rb.whichDoor.height, 0)
            return
        }
        compare(rb.whichText.text, data.text)
        compare(rb.whichGo.text, data.go)
        compare(rb.whichUndo.visible, data.undo)
        mouseClick(rb.whichGo)
        compare(fakePage.sheetOpened, 1)
        if (data.undo) {
            mouseClick(rb.whichUndo)
            compare(fakePage.calls, ["chooseEdition(/m/A,)"])
        }
    }

    function test_doorNarrowWraps() {
        resetAll()
        fakeEdition.state_ = "maybe"
        fakeEdition.info = { guessTitle: "A rather long album title that goes on", guessArtist: "Somebody", guessYear: "1999" }
        const rb = make("RecordButtons.qml", { width: 220 })
        compare(rb.whichText.width, 220)
        verify(rb.whichText.lineCount > 1)
        // The link moved below the sentence.
        verify(rb.whichGo.y >= rb.whichText.y + rb.whichText.height)
        rb.width = 1100
        tryVerify(() => rb.whichText.lineCount === 1)
        verify(rb.whichText.width < 1100)
    }

    // ---- The button row ------------------------------------------------------------------------

    function test_rowVisibility_data() {
        return [
            { tag: "record, nothing playing", phone: false, now: false, synthetic: false, radio: true, add: true },
            { tag: "phone holds the output", phone: true, now: false, synthetic: false, radio: false, add: true },
            { tag: "phone while page is now", phone: true, now: true, synthetic: false, radio: false, add: true },
            { tag: "playlist track not playing", phone: false, now: false, synthetic: true, radio: false, add: false },
            { tag: "playlist track that plays", phone: false, now: true, synthetic: true, radio: true, add: true },
        ]
    }
    function test_rowVisibility(data) {
        resetAll()
        fakeRemote.phoneActive = data.phone
        fakeWindow.album = { path: "/m/A", synthetic: data.synthetic, tracklist: [] }
        if (data.now) {
            fakeWindow.npAlbum = fakeWindow.album
            fakeWindow.npIndex = 0
            fakeWindow.npList = [{ path: "/m/A/1.flac" }]
        }
        const rb = make("RecordButtons.qml")
        compare(rb.radioBtn.visible, data.radio)
        compare(rb.addBtn.visible, data.add)
        verify(rb.outChip.visible)
        verify(rb.detailsBtn.visible)
    }

    function test_pageIsNowByPath() {
        resetAll()
        fakeWindow.npAlbum = { path: "/m/A" }
        fakeWindow.npIndex = 2
        fakeWindow.npList = [{}, {}, { path: "/m/A/3.flac" }]
        const rb = make("RecordButtons.qml")
        verify(rb.npButtons.pageIsNow)
        compare(rb.addBtn.tip, "Add the track that is playing")
        mouseClick(rb.addBtn)
        compare(fakeAdd.opened, [{ path: "/m/A/3.flac" }])
        fakeWindow.npIndex = -1
        verify(!rb.npButtons.pageIsNow)
        compare(rb.addBtn.tip, "Add this album")
        mouseClick(rb.addBtn)
        compare(fakeAdd.opened, ["enriched:/m/A"])
    }

    function test_radio_data() {
        return [
            { tag: "off, other record", on: false, ending: false, now: false, lit: false,
              tip: "A station from your own records, starting from this album", call: "startRadio(/m/A,,0)" },
            { tag: "off, playing record", on: false, ending: false, now: true, lit: false,
              tip: "A station from your own records, starting from this track", call: "fromNow" },
            { tag: "on", on: true, ending: false, now: true, lit: true,
              tip: "The radio is on. Press to stop it after this song", call: "stopAfterThis" },
            { tag: "ending", on: true, ending: true, now: true, lit: false,
              tip: "The radio stops after this song. Press to keep it on", call: "fromNow" },
        ]
    }
    function test_radio(data) {
        resetAll()
        fakeWindow.radioOn = data.on
        fakeWindow.radioEnding = data.ending
        if (data.now) {
            fakeWindow.npAlbum = fakeWindow.album
            fakeWindow.npIndex = 0
            fakeWindow.npList = [{ path: "/m/A/1.flac" }]
        }
        const rb = make("RecordButtons.qml")
        compare(rb.radioBtn.on, data.lit)
        compare(rb.radioBtn.tip, data.tip)
        mouseClick(rb.radioBtn)
        compare(fakeWindow.calls, [data.call])
    }

    function test_playAll_data() {
        return [
            { tag: "one CD", dirs: ["/m/A"], box: null, shown: false },
            { tag: "three CDs", dirs: ["/m/A/CD1", "/m/A/CD2", "/m/A/CD3"], box: null, shown: true },
            { tag: "box of different discs", dirs: ["/m/A/CD1", "/m/A/CD2"], box: { cds: [] }, shown: false },
        ]
    }
    function test_playAll(data) {
        resetAll()
        fakeVersions.data = { discDirs: data.dirs }
        fakeVersions.box = data.box
        const rb = make("RecordButtons.qml")
        compare(rb.playAllBtn.visible, data.shown)
        if (data.shown) {
            compare(rb.playAllBtn.label, "Play all 3 CDs")
            compare(rb.playAllBtn.tip, "Every CD of this album, in order")
            mouseClick(rb.playAllBtn)
            compare(fakeWindow.calls, ["playBox(/m/A/CD1|/m/A/CD2|/m/A/CD3,/m/A)"])
        }
    }

    function test_compactIcons() {
        resetAll()
        fakePage.compact = true
        fakeVersions.data = { discDirs: ["/a", "/b"] }
        const rb = make("RecordButtons.qml")
        for (const b of [rb.radioBtn, rb.addBtn, rb.detailsBtn])
            compare(b.width, 34, b.objectName)
        compare(rb.detailsBtn.glyph, "info")
        compare(rb.detailsBtn.label, "Details")
        compare(rb.radioBtn.tipText, "Radio\nA station from your own records, starting from this album")
        compare(rb.detailsBtn.tipText, "Details")
        // Play all keeps its word.
        verify(rb.playAllBtn.width > 34)
        fakePage.compact = false
        compare(rb.detailsBtn.glyph, "")
        compare(rb.detailsBtn.label, "Details ›")
        compare(rb.radioBtn.tipText, rb.radioBtn.tip)
    }

    function test_details() {
        resetAll()
        const rb = make("RecordButtons.qml")
        mouseClick(rb.detailsBtn)
        verify(fakePage.details)
        compare(rb.detailsBtn.label, "Details ⌃")
        verify(rb.detailsBtn.on)
        // While comparing: muted, not lit, a press does nothing, the tip explains.
        fakeVersions.cmpOpen = true
        verify(!rb.detailsBtn.on)
        compare(rb.detailsBtn.opacity, 0.4)
        compare(rb.detailsBtn.tipText, "Hidden while you compare, so you cannot tell which version is playing")
        mouseClick(rb.detailsBtn)
        verify(fakePage.details)
        fakeVersions.cmpOpen = false
        mouseClick(rb.detailsBtn)
        verify(!fakePage.details)
    }

    function test_dopHintAndBadge() {
        resetAll()
        const rb = make("RecordButtons.qml")
        verify(!rb.dopBtn.visible)
        compare(rb.outChip.badge, "")
        fakeCard.live = true
        compare(rb.outChip.badge, "Bit-perfect")
        fakeCard.quiet = true
        compare(rb.outChip.badge, "")
        fakeCard.quiet = false
        fakeEngine.statusLevel = 1
        compare(rb.outChip.badge, "")
        fakeEngine.fmtPath = "DoP"
        verify(!rb.dopBtn.visible)
        fakeEngine.dopFirstTime = true
        verify(rb.dopBtn.visible)
        compare(rb.dopBtn.label, "Doesn't sound right? Play as PCM")
        mouseClick(rb.dopBtn)
        compare(fakeEngine.calls, ["dsd(hw:1,pcm)"])
        compare(fakeWindow.calls, ["replay"])
    }

    // ---- The format card -----------------------------------------------------------------------

    function test_cardAsksOncePerPath() {
        resetAll()
        fakeWindow.album = { path: "/m/A", badge: "FLAC", tracklist: [
            { path: "/m/A/1.flac" }, { path: "/m/A/img.iso", sacd: true }, { path: "/m/A/2.flac" },
            { path: "/m/A/d.iso", dvda: true }, { path: "/m/A/BD", bluray: true }, { title: "no path" }] }
        const card = make("RecordFormatCard.qml")
        compare(fakeEngine.calls, ["facts(/m/A/1.flac|/m/A/2.flac,1)"])
        // A reassignment with the same path asks nothing and keeps the facts.
        fakeEngine.fileFactsReady(1, { rate: "44.1 kHz", enc: "16-bit", chan: "Stereo" })
        fakeWindow.album = Object.assign({}, fakeWindow.album)
        compare(fakeEngine.calls.length, 1)
        compare(card.facts.rate, "44.1 kHz")
        // Another record clears at once; the first record's late answer is dropped.
        fakeWindow.album = { path: "/m/B", badge: "MP3", tracklist: [{ path: "/m/B/1.mp3" }] }
        compare(fakeEngine.calls[1], "facts(/m/B/1.mp3,2)")
        compare(card.facts, ({}))
        fakeEngine.fileFactsReady(1, { rate: "old" })
        compare(card.facts, ({}))
        fakeEngine.fileFactsReady(2, { rate: "48 kHz", enc: "320 kbps", chan: "Stereo" })
        compare(card.factsFor, "/m/B")
        compare(card.facts.rate, "48 kHz")
    }

    function test_cardEmptyFolderClears() {
        resetAll()
        fakeWindow.album = { path: "/m/A", tracklist: [{ path: "/m/A/1.flac" }] }
        const card = make("RecordFormatCard.qml")
        compare(card.factsTicket, 1)
        fakeWindow.album = ({})
        compare(card.factsFor, "")
        compare(card.facts, ({}))
        compare(card.factsTicket, 2)
        fakeEngine.fileFactsReady(1, { rate: "late" })
        compare(card.facts, ({}))
        compare(card.rateValue, "-")
        // Nothing is asked for an empty folder, and asking again for it does nothing.
        compare(fakeEngine.calls.length, 1)
        fakeWindow.album = ({})
        compare(card.factsTicket, 2)
    }

    function test_cardValues_data() {
        return [
            { tag: "stopped, file facts", playing: false, paused: false, np: "/m/A", phone: false, badge: "FLAC",
              facts: { rate: "96 kHz", enc: "24-bit", chan: "Stereo" }, live: false,
              rate: "96 kHz", enc: "FLAC · 24-bit", chan: "Stereo", signal: "Not playing" },
            { tag: "badge is only a rate", playing: false, paused: false, np: "", phone: false, badge: "44.1kHz",
              facts: { rate: "44.1 kHz", enc: "16-bit", chan: "Stereo" }, live: false,
              rate: "44.1 kHz", enc: "16-bit", chan: "Stereo", signal: "Not playing" },
            { tag: "SACD badge, nothing readable", playing: false, paused: false, np: "", phone: false, badge: "SACD",
              facts: {}, live: false, rate: "-", enc: "SACD", chan: "-", signal: "Not playing" },
            { tag: "no badge, no facts", playing: false, paused: false, np: "", phone: false, badge: "",
              facts: {}, live: false, rate: "-", enc: "-", chan: "-", signal: "Not playing" },
            { tag: "playing here", playing: true, paused: false, np: "/m/A", phone: false, badge: "FLAC",
              facts: { rate: "x" }, live: true, level: 0, path: "",
              rate: "192 kHz", enc: "ALAC · 24-bit", chan: "5.1", signal: "Bit-perfect" },
            { tag: "paused here, DoP", playing: false, paused: true, np: "/m/A", phone: false, badge: "FLAC",
              facts: {}, live: true, level: 0, path: "DoP",
              rate: "192 kHz", enc: "ALAC · 24-bit", chan: "5.1", signal: "Bit-perfect · DoP" },
            { tag: "shared", playing: true, paused: false, np: "/m/A", phone: false, badge: "FLAC",
              facts: {}, live: true, level: 1, path: "", rate: "192 kHz", enc: "ALAC · 24-bit", chan: "5.1", signal: "Shared" },
            { tag: "altered", playing: true, paused: false, np: "/m/A", phone: false, badge: "FLAC",
              facts: {}, live: true, level: 2, path: "DSD→PCM", rate: "192 kHz", enc: "ALAC · 24-bit", chan: "5.1",
              signal: "Altered · DSD→PCM" },
            { tag: "another record plays", playing: true, paused: false, np: "/m/B", phone: false, badge: "FLAC",
              facts: { rate: "44.1 kHz" }, live: false, rate: "44.1 kHz", enc: "FLAC", chan: "-", signal: "Not playing" },
            { tag: "phone holds the output", playing: false, paused: true, np: "/m/A", phone: true, badge: "FLAC",
              facts: {}, live: false, rate: "-", enc: "FLAC", chan: "-", signal: "Portable" },
        ]
    }
    function test_cardValues(data) {
        resetAll()
        fakeWindow.album = { path: "/m/A", badge: data.badge, tracklist: [{ path: "/m/A/1.flac" }] }
        fakeWindow.npAlbum = data.np === "" ? null : { path: data.np }
        fakeWindow.phoneOut = data.phone
        fakeEngine.formatInfo = "ALAC · 192 kHz · hw:1"
        fakeEngine.fmtRate = "192 kHz"
        fakeEngine.fmtEnc = "24-bit"
        fakeEngine.fmtChan = "5.1"
        fakeEngine.fmtPath = data.path !== undefined ? data.path : ""
        fakeEngine.statusLevel = data.level !== undefined ? data.level : 0
        fakeEngine.playing = data.playing
        fakeEngine.paused = data.paused
        const card = make("RecordFormatCard.qml")
        fakeEngine.fileFactsReady(card.factsTicket, data.facts)
        compare(card.live, data.live)
        compare(card.rateValue, data.rate)
        compare(card.encValue, data.enc)
        compare(card.chanValue, data.chan)
        compare(card.signalText, data.signal)
    }

    function test_cardQuietAndVisibility() {
        resetAll()
        fakeWindow.npAlbum = { path: "/m/A" }
        fakeEngine.formatInfo = "MP3 · 44.1 kHz"
        fakeEngine.playing = true
        fakeEngine.fmtLossy = true
        const card = make("RecordFormatCard.qml")
        verify(card.quiet)
        const sig = findChild(card, "signalValue")
        compare(sig.text, "Nothing on the way changed the sound")
        compare(sig.color, fakeWindow.dim)
        verify(!card.visible)
        fakePage.details = true
        verify(card.visible)
        fakeVersions.cmpOpen = true
        verify(!card.visible)
        fakeVersions.cmpOpen = false
        verify(card.visible)
    }

    function test_cardEditionRows() {
        resetAll()
        fakePage.details = true
        const card = make("RecordFormatCard.qml")
        const notThis = findChild(card, "notThis")
        verify(!findChild(card, "editionValue").visible)
        verify(!notThis.visible)
        fakeEdition.has = true
        fakeEdition.detail = "Label · CAT-1 · 1999"
        fakeEdition.state_ = "sure"
        fakeEdition.info = { barcode: "0123456789012", why: "<b>track lengths</b> & disc id" }
        verify(findChild(card, "editionValue").visible)
        compare(findChild(card, "barcodeValue").text, "0123456789012")
        // Markup stays literal.
        compare(findChild(card, "whyValue").text, "<b>track lengths</b> & disc id")
        compare(findChild(card, "whyValue").textFormat, TextEdit.PlainText)
        verify(notThis.visible)
        mouseClick(notThis)
        compare(fakePage.sheetOpened, 1)
        fakeEdition.chosen = "gid"
        verify(!notThis.visible)
        fakeEdition.chosen = ""
        fakeEdition.state_ = "maybe"
        verify(!notThis.visible)
        // The value column keeps its width whether or not the widest label's row shows.
        const w = card.valueWidth
        fakeEdition.info = ({})
        compare(card.valueWidth, w)
    }

    // ---- Disc formats --------------------------------------------------------------------------

    function test_sacdAreas_data() {
        return [
            { tag: "stereo only", row: { sacd: true, mchChannels: 0, hasStereo: true }, shown: false },
            { tag: "two-channel multi area", row: { sacd: true, mchChannels: 2, hasStereo: true }, shown: false },
            { tag: "multichannel without stereo", row: { sacd: true, mchChannels: 6, hasStereo: false }, shown: false },
            { tag: "Blu-ray with 5.1", row: { bluray: true, bdDisc: "/bd", mchChannels: 6, hasStereo: true }, shown: false },
            { tag: "5.1 on stereo output", row: { sacd: true, mchChannels: 6, hasStereo: true }, shown: true, ok: 2, label: "5.1 → downmix" },
            { tag: "5.1 on a 6-channel output", row: { sacd: true, mchChannels: 6, hasStereo: true }, shown: true, ok: 6, label: "5.1" },
            { tag: "5.0", row: { sacd: true, mchChannels: 5, hasStereo: true }, shown: true, ok: 8, label: "5.0" },
            { tag: "four channels", row: { sacd: true, mchChannels: 4, hasStereo: true }, shown: true, ok: 2, label: "4ch → downmix" },
        ]
    }
    function test_sacdAreas(data) {
        resetAll()
        fakeEngine.channelsOk = data.ok !== undefined ? data.ok : 2
        fakeWindow.album = { path: "/m/S", tracklist: [Object.assign({ path: "/m/S/a.iso", track: 1 }, data.row)] }
        const f = make("RecordDiscFormats.qml")
        compare(f.areaRow.visible, data.shown)
        if (data.shown) {
            const chip1 = findChild(f.areaRow, "area1")
            compare(chip1.children[0].text, data.label)
            mouseClick(chip1)
            compare(fakeWindow.calls, ["playArea(1)"])
            compare(fakeWindow.npActiveArea, 1)
        }
    }

    function test_sacdDeviceChangeRechecks() {
        resetAll()
        fakeWindow.album = { path: "/m/S", tracklist: [{ sacd: true, mchChannels: 6, hasStereo: true }] }
        const f = make("RecordDiscFormats.qml")
        verify(!f.areaRow.mchNative)
        fakeEngine.channelsOk = 6
        fakeEngine.deviceChanged()
        verify(f.areaRow.mchNative)
    }

    function test_blurayRecords() {
        resetAll()
        fakeWindow.album = { path: "/m/BD", tracklist: [{ bluray: true, bdDisc: "/m/BD", record: 1, track: 1, time: "1:00" }] }
        const f = make("RecordDiscFormats.qml")
        compare(fakeEngine.calls.filter(c => c.startsWith("records")), ["records(/m/BD,1)"])
        const recs = [{ record: 1, tracks: 10, label: "41:07" }, { record: 2, tracks: 4, label: "20:00" }]
        fakeEngine.blurayRecordsReady(0, recs)
        verify(!f.bdRecords.visible)
        fakeEngine.blurayRecordsReady(1, recs)
        verify(f.bdRecords.visible)
        // The lit chip is the page's record; tapping it does nothing.
        settle()
        mouseClick(findChild(f.bdRecords, "record1"))
        compare(fakeLibrary.calls, [])
        fakeLibrary.albumRow = { path: "/m/BD", title: "BD",
                                 tracklist: [{ bluray: true, bdDisc: "/m/BD", record: 2, track: 1, time: "2:00" }] }
        fakeEngine.calls = []
        settle()
        mouseClick(findChild(f.bdRecords, "record2"))
        compare(fakeLibrary.calls, ["bdRecord(/m/BD,2)"])
        compare(fakeWindow.album.tracklist[0].record, 2)
        compare(f.bdRecords.current, 2)
        // The records row hides until the disc is read again.
        verify(!f.bdRecords.visible)
        verify(fakeEngine.calls.indexOf("records(/m/BD," + f.bdRecords.ticket + ")") >= 0)
        // The ways follow the new record.
        verify(fakeEngine.calls.indexOf("ways(,/m/BD,2," + f.dvdaWays.ticket + ")") >= 0)
    }

    function test_singleRecordHides() {
        resetAll()
        fakeWindow.album = { path: "/m/BD", tracklist: [{ bluray: true, bdDisc: "/m/BD", record: 1 }] }
        const f = make("RecordDiscFormats.qml")
        fakeEngine.blurayRecordsReady(f.bdRecords.ticket, [{ record: 1, tracks: 10, label: "41:07" }])
        verify(!f.bdRecords.visible)
        fakeEngine.waysReady(f.dvdaWays.ticket, [{ index: 0, label: "Stereo · LPCM", best: true }], -1)
        verify(!f.dvdaWays.visible)
    }

    readonly property var threeWays: [
        { index: 0, label: "5.1 · MLP", detail: "96 kHz 24-bit", note: "lossless", best: true },
        { index: 1, label: "Stereo · LPCM", detail: "96 kHz 24-bit", note: "uncompressed", best: false },
        { index: 2, label: "Stereo · AC-3", detail: "48 kHz", note: "lossy", best: false },
    ]

    function test_dvdaWaysPickAndTickets() {
        resetAll()
        fakeWindow.album = { path: "/m/D", tracklist: [{ dvda: true, iso: "/m/D/d.iso", track: 1 }] }
        const f = make("RecordDiscFormats.qml")
        compare(fakeEngine.calls.filter(c => c.startsWith("ways")), ["ways(/m/D/d.iso,,0,1)"])
        fakeEngine.waysReady(1, threeWays, -1)
        verify(f.dvdaWays.visible)
        verify(f.dvdaWays.isLit(threeWays[0]))
        // Nothing plays: a pick is only remembered.
        fakeEngine.calls = []
        settle()
        mouseClick(findChild(f.dvdaWays, "way1"))
        compare(fakeEngine.calls, ["dvdaChoice(/m/D/d.iso,1)"])
        verify(f.dvdaWays.isLit(threeWays[1]))
        verify(!f.dvdaWays.isLit(threeWays[0]))
        // Playing from this image, paused at 130 s: restart on the way, same place, still paused.
        fakeWindow.npList = [{ dvda: true, iso: "/m/D/d.iso", track: 3 }]
        fakeWindow.npIndex = 0
        fakeEngine.paused = true
        fakeEngine.position = 130000
        fakeEngine.calls = []
        settle()
        mouseClick(findChild(f.dvdaWays, "way2"))
        compare(fakeEngine.calls, ["dvdaChoice(/m/D/d.iso,2)", "playDvdAudio(/m/D/d.iso,3)", "seek(130000)", "pause"])
        compare(fakeWindow.calls, ["queueNext"])
        // A device change empties the list and re-asks; the older ticket's answer is dropped.
        fakeEngine.deviceChanged()
        verify(!f.dvdaWays.visible)
        compare(f.dvdaWays.chosen, -1)
        fakeEngine.waysReady(1, threeWays, 1)
        verify(!f.dvdaWays.visible)
        fakeEngine.waysReady(f.dvdaWays.ticket, threeWays, 2)
        compare(f.dvdaWays.chosen, 2)
        // Another disc on the page: the first disc's late answer cannot light anything.
        const old = f.dvdaWays.ticket
        fakeWindow.album = { path: "/m/E", tracklist: [{ dvda: true, iso: "/m/E/e.iso", track: 1 }] }
        verify(f.dvdaWays.ticket > old)
        fakeEngine.waysReady(old, threeWays, 0)
        compare(f.dvdaWays.ways, [])
    }

    function test_blurayWayTimes_data() {
        return [
            { tag: "same count", times: [{ time: "6:13", playlist: 801 }, { time: "4:00", playlist: 801 }], rewritten: true },
            { tag: "other count", times: [{ time: "6:13", playlist: 801 }], rewritten: false },
        ]
    }
    function test_blurayWayTimes(data) {
        resetAll()
        fakeWindow.album = { path: "/m/BD", tracklist: [
            { bluray: true, bdDisc: "/m/BD", record: 2, track: 1, time: "5:40", playlist: 800 },
            { bluray: true, bdDisc: "/m/BD", record: 2, track: 2, time: "3:50", playlist: 800 }] }
        const f = make("RecordDiscFormats.qml")
        compare(fakeEngine.calls.filter(c => c.startsWith("ways")), ["ways(,/m/BD,2,1)"])
        fakeEngine.waysReady(1, threeWays, -1)
        fakeEngine.times = data.times
        // A track of another disc plays: the choice is remembered, playback untouched.
        fakeWindow.npList = [{ bluray: true, bdDisc: "/m/OTHER", record: 1, track: 1 }]
        fakeWindow.npIndex = 0
        fakeEngine.playing = true
        fakeEngine.calls = []
        settle()
        mouseClick(findChild(f.dvdaWays, "way1"))
        compare(fakeEngine.calls, ["bdChoice(/m/BD,2,1)"])
        compare(fakeWindow.album.tracklist[0].time, data.rewritten ? "6:13" : "5:40")
        compare(fakeWindow.album.tracklist[1].playlist, data.rewritten ? 801 : 800)
        // A track of this disc plays: restarted on the way at the same place.
        fakeWindow.npList = [{ bluray: true, bdDisc: "/m/BD", record: 2, track: 2 }]
        fakeEngine.position = 5000
        fakeEngine.calls = []
        fakeWindow.calls = []
        settle()
        mouseClick(findChild(f.dvdaWays, "way2"))
        compare(fakeEngine.calls, ["bdChoice(/m/BD,2,2)", "playBluray(/m/BD,2,2)", "seek(5000)"])
        compare(fakeWindow.calls, ["queueNext"])
    }

    // ---- The which-album sheet -----------------------------------------------------------------

    Item {
        id: room
        width: 880
        height: 560
    }

    function makeSheet() {
        const s = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/WhichAlbum.qml"), testCase,
                                     { engine: fakeEngine, library: fakeLibrary },
                                     { window: fakeWindow, words: fakeEdition })
        verify(s !== null)
        made = made.concat([s])
        s.parent = room
        return s
    }

    function edition(gid, o) {
        return Object.assign({ gid: gid, format: "CD", label: "", catno: "", year: "", country: "",
                               tracks: 12, worst: 0, same: false, current: false }, o ? o : {})
    }

    function test_sheetOpenAndAnswers() {
        resetAll()
        const s = makeSheet()
        s.openFor("/m/A")
        tryVerify(() => s.opened)
        compare(fakeLibrary.calls, ["which(/m/A,)"])
        verify(s.asking)
        verify(findChild(s.contentItem, "looking").visible)
        // Another folder's answer is ignored.
        fakeLibrary.whichAlbumReady("/m/B", { albums: [{ album: 9, title: "X", artist: "Y", editions: [] }] })
        verify(s.asking)
        fakeLibrary.whichAlbumReady("/m/A", { tracks: 12, medium: "CD", query: "",
            albums: [{ album: 7, title: "Blue", artist: "Joni", libraryWorst: -1, best: 2, editions: [edition("g1")] },
                     { album: 8, title: "Court", artist: "Joni", libraryWorst: -1, best: -1, editions: [] }] })
        verify(!s.asking)
        compare(s.selected, 7)
        compare(findChild(s.contentItem, "intro").text,
                "We look for albums with 12 tracks whose lengths fit yours. Pick one, or search.")
        // "This one" writes and closes at once.
        settle()
        const one = findChild(s.contentItem, "thisOne")
        verify(one !== null)
        mouseClick(one)
        compare(fakeLibrary.calls[1], "choose(/m/A,g1)")
        tryVerify(() => !s.visible)
    }

    function test_sheetShortIntroAndNothing() {
        resetAll()
        const s = makeSheet()
        s.openFor("/m/A")
        fakeLibrary.whichAlbumReady("/m/A", { query: "", albums: [] })
        compare(findChild(s.contentItem, "intro").text, "Pick one, or search.")
        verify(findChild(s.contentItem, "nothingFits").visible)
        compare(s.selected, -1)
        settle()
        mouseClick(findChild(s.contentItem, "leaveUnknown"))
        compare(fakeLibrary.calls[1], "choose(/m/A,-)")
        tryVerify(() => !s.visible)
    }

    function test_sheetDebounceAndStaleText() {
        resetAll()
        const s = makeSheet()
        s.openFor("/m/A")
        tryVerify(() => s.opened)
        s.searchField.forceActiveFocus()
        tryVerify(() => s.searchField.activeFocus)
        keyClick(Qt.Key_B)
        keyClick(Qt.Key_L)
        keyClick(Qt.Key_U)
        verify(s.typingTimer.running)
        compare(fakeLibrary.calls.length, 1)
        tryVerify(() => fakeLibrary.calls.length === 2, 5000)
        compare(fakeLibrary.calls[1], "which(/m/A,blu)")
        verify(!s.typingTimer.running)
        // Enter asks at once and cancels a pending timer.
        keyClick(Qt.Key_E)
        verify(s.typingTimer.running)
        keyClick(Qt.Key_Return)
        verify(!s.typingTimer.running)
        compare(fakeLibrary.calls[2], "which(/m/A,blue)")
        // The answer for the earlier text is dropped; the sheet keeps looking.
        fakeLibrary.whichAlbumReady("/m/A", { query: "blu", albums: [{ album: 1, title: "Old", artist: "A", editions: [] }] })
        verify(s.asking)
        fakeLibrary.whichAlbumReady("/m/A", { query: "blue", albums: [{ album: 2, title: "Blue", artist: "Joni", editions: [] }] })
        verify(!s.asking)
        compare(s.selected, 2)
        // Clearing the field asks without text and takes whatever comes for the folder.
        s.searchField.selectAll()
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_Return)
        compare(fakeLibrary.calls[fakeLibrary.calls.length - 1], "which(/m/A,)")
        fakeLibrary.whichAlbumReady("/m/A", { query: "whatever", albums: [] })
        verify(!s.asking)
        // Escape closes without writing.
        keyClick(Qt.Key_Escape)
        tryVerify(() => !s.visible)
        verify(fakeLibrary.calls.every(c => !c.startsWith("choose")))
    }

    function test_sheetNotes_data() {
        return [
            { tag: "track count differs", ours: 12, medium: "", e: { tracks: 13, worst: 0 }, note: "13 tracks, you have 12" },
            { tag: "worst 31", ours: 12, medium: "", e: { worst: 31 }, note: "lengths don't fit" },
            { tag: "worst 30", ours: 12, medium: "", e: { worst: 30 }, note: "lengths: within 30 s" },
            { tag: "worst 0", ours: 12, medium: "", e: { worst: 0 }, note: "same lengths" },
            { tag: "worst unknown", ours: 12, medium: "", e: { worst: -1 }, note: "lengths unknown" },
            { tag: "other format", ours: 12, medium: "SACD", e: { format: "CD", worst: 0 }, note: "CD, not SACD · same lengths" },
            { tag: "no format", ours: 12, medium: "SACD", e: { format: "", worst: 0 }, note: "not SACD · same lengths" },
            { tag: "same format", ours: 12, medium: "SACD", e: { format: "SACD", same: true, worst: 0 }, note: "same format as yours · same lengths" },
            { tag: "current, sure", ours: 12, medium: "", e: { worst: 0, current: true }, status: "MB_OK", note: "same lengths · shown now" },
            { tag: "current, guess", ours: 12, medium: "", e: { worst: 0, current: true }, status: "MB_MAYBE", note: "same lengths · our guess" },
        ]
    }
    function test_sheetNotes(data) {
        resetAll()
        const s = makeSheet()
        s.dir = "/m/A"
        s.answer = { tracks: data.ours, medium: data.medium, guess: { status: data.status ? data.status : "" } }
        compare(s.noteLine(edition("g", data.e)), data.note)
    }

    function test_sheetEditionLineAndFacts() {
        resetAll()
        const s = makeSheet()
        compare(s.editionLine(edition("g", { label: "Reprise", catno: "MS 2038", year: "1971", country: "US", tracks: 10 })),
                "CD · Reprise · MS 2038 · 1971 · US · 10 tracks")
        compare(s.editionLine(edition("g", { format: "", tracks: 0 })), "")
        compare(s.albumFacts({ libraryWorst: 0, libraryBadge: "SACD", editions: [1] }),
                "you have it as SACD · same lengths · 1 edition")
        compare(s.albumFacts({ libraryWorst: 3, libraryBadge: "FLAC", editions: [1, 2] }),
                "you have it as CD · lengths within 3 s · 2 editions")
        compare(s.albumFacts({ libraryWorst: 4, best: 31, guess: true, editions: [] }),
                "lengths don't fit · what we guessed · 0 editions")
        compare(s.albumFacts({ libraryWorst: -1, best: 7, editions: [1, 2, 3] }),
                "closest edition: lengths within 7 s · 3 editions")
    }

    function test_sheetHeadingsAndMore() {
        resetAll()
        const s = makeSheet()
        s.openFor("/m/A")
        tryVerify(() => s.opened)
        const eight = []
        for (let i = 0; i < 8; ++i)
            eight.push(edition("e" + i))
        const lib = k => ({ album: k, title: "L" + k, artist: "A", libraryWorst: 0, libraryBadge: "FLAC", editions: eight })
        const other = k => ({ album: k, title: "O" + k, artist: "A", libraryWorst: -1, best: 5, editions: [edition("x" + k)] })
        fakeLibrary.whichAlbumReady("/m/A", { query: "", tracks: 12, albums: [lib(1), lib(2), other(3), other(4), other(5)] })
        const heads = []
        for (let i = 0; i < 5; ++i) {
            const h = findChild(findChild(s.contentItem, "album" + i), "heading")
            heads.push(h.visible ? h.text : "")
        }
        compare(heads, ["IN YOUR LIBRARY, SAME LENGTHS", "", "ALBUMS THAT MAY FIT", "", ""])
        // Eight editions: five shown and the link for three more.
        const first = findChild(s.contentItem, "album0")
        const more = findChild(first, "moreEditions")
        verify(more.visible)
        compare(more.text, "+ 3 more editions")
        settle()
        // The link lies below the fold of the small room: scrolled into view first.
        s.flick.contentY = Math.min(more.mapToItem(s.flick.contentItem, 0, 0).y - 40,
                                    s.flick.contentHeight - s.flick.height)
        settle()
        mouseClick(more)
        verify(s.showAll)
        compare(more.visible, false, "shown " + s.selected + " " + s.showAll)
        // Opening another album, or the same one again, shows five again.
        s.flick.contentY = findChild(s.contentItem, "album1").mapToItem(s.flick.contentItem, 0, 0).y - 40
        settle()
        mouseClick(findChild(findChild(s.contentItem, "album1"), "card"))
        compare(s.selected, 2)
        verify(!s.showAll)
        settle()
        s.flick.contentY = findChild(s.contentItem, "album1").mapToItem(s.flick.contentItem, 0, 0).y - 40
        settle()
        mouseClick(findChild(findChild(s.contentItem, "album1"), "card"))
        compare(s.selected, -1)
        s.close()
    }

    function test_sheetPlacement() {
        resetAll()
        const s = makeSheet()
        s.openFor("/m/A")
        tryVerify(() => s.opened)
        const many = []
        for (let i = 0; i < 30; ++i)
            many.push({ album: i, title: "T" + i, artist: "A", libraryWorst: -1, best: 1, editions: [] })
        fakeLibrary.whichAlbumReady("/m/A", { query: "", albums: many })
        compare(s.width, 620)
        tryCompare(s, "height", 486)
        compare(s.x, 130)
        compare(s.y, 54)
        // A short sheet is centred in the same room.
        fakeLibrary.whichAlbumReady("/m/A", { query: "", albums: [] })
        tryVerify(() => s.height < 486)
        compare(s.y, 34 + Math.round((526 - s.height) / 2))
        s.close()
    }
}
