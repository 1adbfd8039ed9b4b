import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// The blind test in the comparison panel of the record page, against a test-only session that
// keeps the test's stages as the real one does (without its shuffles): the introduction, the
// rounds, the result, the song change in the introduction, the keys, and the window's flag that
// hides the clock and the visualiser. Nothing that names a version may be made meanwhile.
TestCase {
    id: testCase
    name: "Blind"
    when: windowShown
    visible: true
    width: 1200
    height: 900

    readonly property string dirA: "/music/X remaster"
    readonly property string dirB: "/music/X quieter"
    readonly property string dirC: "/music/X mp3"

    QtObject {
        id: session
        signal changed()
        property int gen: 0
        property string phase: "idle"
        property bool ready: false
        property string ownerKind: ""
        property string ownerName: ""
        property string pageDir: ""
        property int track: 0
        property string song: ""
        property var picks: []
        property var progress: []
        property var result: ({})
        property int level: 0
        property int selected: 0
        property string endWhy: ""
        property string error: ""
        property string notes: ""
        property string allWord: ""
        property bool blindOn: false
        property bool blindIntro: false
        property bool blindDone: false
        property int blindRound: 0
        property int blindRounds: 6
        property int blindSel: 0
        readonly property int blindMax: 30
        property string blindSummary: ""
        property int liveTrack: -1
        property bool pageStillPlaying: false
        // What changeSong answers; "prepare" starts a preparation as the session does.
        property string songAnswer: "prepare"
        property var log: []
        function note(s) { log = log.concat([s]) }
        function set(values) {
            for (const k in values)
                this[k] = values[k]
            Qt.callLater(tell)
        }
        function tell() { changed() }
        function press(i) { note("press(" + i + ")"); return true }
        function setLevel(l) { note("level(" + l + ")"); return true }
        function refused(l) { return false }
        function playAgain() { note("playAgain"); set({ phase: "ready", endWhy: "" }) }
        function stop() { note("stop"); set({ phase: "idle", ready: false, blindOn: false, pageDir: "" }) }
        function stopIfDesktop() { if (ownerKind === "desktop") stop() }
        function info(i) { return blindOn ? ({}) : ({ word: "Altered", short: "\u22126.0 dB", byClock: i === 1 }) }
        function changeSong(t, s) {
            note("song(" + t + ")")
            if (blindOn || songAnswer === "refuse")
                return false
            set({ phase: "preparing", ready: false, track: t, song: s, gen: gen + 1 })
            return true
        }
        function blindStart() {
            note("blindStart")
            if (!ready)
                return false
            set({ blindOn: true, blindIntro: true, blindDone: false, blindRound: 0, blindRounds: 6, blindSel: 0,
                  selected: -1, level: level === 3 ? 0 : level })
            return true
        }
        function blindBegin() {
            note("blindBegin")
            if (!blindOn || !blindIntro)
                return false
            set({ blindIntro: false, blindSel: 0 })
            return true
        }
        function blindPress(k) {
            note("blindPress(" + k + ")")
            if (!blindOn || k < 0 || k >= picks.length)
                return false
            set({ blindSel: k })
            return true
        }
        function blindAnswer(round, noDiff) {
            note("blindAnswer(" + round + "," + noDiff + ")")
            if (!blindOn || blindIntro || blindDone || round !== blindRound)
                return false
            const r = blindRound + 1
            set({ blindRound: r, blindSel: 0, blindDone: r >= blindRounds,
                  blindSummary: r >= blindRounds ? "A (Hi-res 2019): chosen 3 times\n\nNo version stood out." : "" })
            return true
        }
        function blindMore() {
            note("blindMore")
            if (!blindOn || blindRounds >= 30)
                return false
            set({ blindRounds: blindRounds + 6, blindDone: false, blindSel: 0, blindSummary: "" })
            return true
        }
        function blindStop() {
            note("blindStop")
            if (!blindOn)
                return false
            set({ blindOn: false, blindIntro: false, blindDone: false, selected: blindSel, blindSummary: "" })
            return true
        }
    }

    QtObject {
        id: fakeWindow
        property string npPath: ""
        property var album: ({})
        property var npAlbum: ({})
        property int npIndex: -1
        property string npKey: ""
        property int npActiveArea: 0
        property var remoteObj: null
        property bool openVersionsNext: false
        property var compareObj: session
        property string screen: "nowplaying"
        property bool lightboxOpen: false
        property bool blindTest: false
        readonly property color gold: "#d8a657"
        readonly property color dim: "#9a8f7a"
        readonly property color parchment: "#efe4c8"
        readonly property string body: "DejaVu Sans"
        readonly property string mono: "DejaVu Sans Mono"
        function isTrackQueue(k) { return String(k).startsWith("pl:") }
        function folderDisplay(p) { return "~" + p }
        function copyToClipboard(t) {}
        function openFolder(p) {}
    }
    QtObject {
        id: fakePage
        property var window: fakeWindow
        property var editionInfo: null
        property var versionsInfo: null
        property var discFormats: null
        property var tlFlick: flick
        property var tlAll: flickColumn
        property var tlScroll: scroll
        function later(name, args) {}
        function foldOpened(which) {}
    }
    QtObject {
        id: fakeLib
        signal versionsReady(string d, var v)
        signal versionsChanged(string d)
        signal loudnessProgress(string d, string s, real f)
        signal loudnessChanged(string d, string s)
        function measureVersions(d) {}
        function albumByDir(d) { return ({}) }
    }
    QtObject {
        id: fakeEng
        property bool playing: false
        property bool paused: false
        property real position: 0
    }

    Flickable {
        id: flick
        width: 700
        height: 880
        contentHeight: flickColumn.height
        NumberAnimation {
            id: scroll
            target: flick
            property: "contentY"
            duration: 260
        }
        Column {
            id: flickColumn
            width: flick.width
            Loader { id: listSlot; width: flick.width }
        }
    }

    Component { id: editionMaker; RecordEdition { page: fakePage } }
    Component { id: versionsMaker; RecordVersions { page: fakePage; lib: fakeLib; eng: fakeEng } }
    Component { id: listMaker; VersionsList { page: fakePage } }

    function cleanup() {
        listSlot.sourceComponent = undefined
    }

    function row(dir, more) {
        return Object.assign({ dir: dir, medium: "CD", badge: "CD", sound: "Stereo · 16/44.1", tracks: 4,
                               time: "1:44", playable: true }, more ? more : {})
    }
    function answer() {
        return { count: 3, groups: [{ edition: { gid: "e1", year: 2019 }, rows: [
                     row(dirA, { medium: "Hi-res", badge: "96kHz", sound: "Stereo · 24/96" }), row(dirB),
                     row(dirC, { medium: "MP3", badge: "MP3" }) ] }] }
    }
    function picksOf(n) {
        return [{ dir: dirA, label: "Hi-res 2019", name: "Hi-res 2019", format: "Hi-res 96kHz · Stereo · 24/96" },
                { dir: dirB, label: "CD 2019", name: "CD 2019", format: "CD · Stereo · 16/44.1" },
                { dir: dirC, label: "MP3 2019", name: "MP3 2019", format: "MP3 · Stereo" }].slice(0, n)
    }
    // A page with its list open over a ready comparison of n versions of its record.
    function readyPage(n, more) {
        session.set({ gen: 1, phase: "idle", ready: false, blindOn: false, blindIntro: false, blindDone: false,
                      blindRound: 0, blindRounds: 6, blindSel: 0, blindSummary: "", ownerKind: "", pageDir: "",
                      picks: [], result: ({}), level: 0, selected: 0, endWhy: "", error: "", track: 0, song: "" })
        session.songAnswer = "prepare"
        fakeWindow.npPath = dirA
        fakeWindow.screen = "nowplaying"
        fakeWindow.lightboxOpen = false
        fakeWindow.album = ({ path: dirA, tracklist: [{ title: "One" }, { title: "Two" }, { title: "Three" }] })
        listSlot.sourceComponent = undefined
        fakePage.editionInfo = createTemporaryObject(editionMaker, testCase)
        const v = createTemporaryObject(versionsMaker, testCase)
        fakePage.versionsInfo = v
        fakeLib.versionsReady(dirA, answer())
        v.open = true
        listSlot.sourceComponent = listMaker
        const p = picksOf(n)
        session.set(Object.assign({ gen: 2, phase: "ready", ready: true, pageDir: dirA, picks: p, ownerKind: "desktop",
                                    ownerName: "This computer", progress: p.map(x => 1), song: "One", track: 0,
                                    result: { rate: 44100, versions: p.map(x => ({ aligned: true })) } },
                                  more ? more : {}))
        session.log = []
        tryVerify(() => listSlot.item && listSlot.item.panel.visible)
        return { v: v, list: listSlot.item, p: listSlot.item.panel, b: listSlot.item.panel.blind }
    }
    function findAll(item, name, out) {
        out = out || []
        if (!item)
            return out
        if (item.objectName === name)
            out.push(item)
        const ch = item.children
        for (let i = 0; ch && i < ch.length; ++i)
            findAll(ch[i], name, out)
        return out
    }
    function tiles(p) {
        return findAll(p, "cmpTile")
    }
    function settle() {
        wait(Qt.styleHints.mouseDoubleClickInterval + 30)
    }
    function intoRounds(m) {
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        m.v.blindBegin()
        tryVerify(() => m.v.blindOn && !m.v.blindIntro)
    }

    // ---- The introduction ---------------------------------------------------------------------------
    function test_intro_numbers_data() {
        return [
            { tag: "two versions", n: 2, words: "1 and 2" },
            { tag: "three versions", n: 3, words: "1, 2 and 3" },
        ]
    }
    function test_intro_numbers(data) {
        const m = readyPage(data.n)
        settle()
        mouseClick(m.p.blindLink)
        compare(session.log, ["blindStart"])
        tryVerify(() => m.b.introText.visible)
        compare(m.b.introText.text, "The names are hidden: the versions become " + data.words
                + ", shuffled every round, all at the same loudness. Only your ears can tell them apart.")
        compare(m.p.header.text, "BLIND TEST")
        compare(m.p.stopLink.text, "Show the versions \u2715")
        verify(!m.p.grid.visible, "no tiles in the introduction")
        verify(!m.p.blindLink.visible)
        verify(!m.p.songLine.visible)
        verify(!m.p.levelRow.visible)
        compare(m.b.songLine.text, "Song: One   \u203a  another song")
    }

    // Only B's or C's entry counts: A is what the others are lined up against.
    function test_clock_warning_data() {
        return [
            { tag: "all lined up", versions: [{ aligned: true }, { aligned: true }, { aligned: true }], shown: false },
            { tag: "A alone ambiguous", versions: [{ aligned: false, ambiguous: true }, { aligned: true }, { aligned: true }],
              shown: false },
            { tag: "B not aligned", versions: [{ aligned: true }, { aligned: false }, { aligned: true }], shown: true },
            { tag: "C ambiguous", versions: [{ aligned: true }, { aligned: true }, { aligned: true, ambiguous: true }],
              shown: true },
            { tag: "B without a word on it", versions: [{ aligned: true }, {}], shown: true },
        ]
    }
    function test_clock_warning(data) {
        const m = readyPage(data.versions.length, { result: { rate: 44100, versions: data.versions } })
        m.v.blindStart()
        tryVerify(() => m.b.introText.visible)
        compare(m.b.clockWarning.visible, data.shown)
        compare(m.b.clockWarning.text, "One version could only be lined up by the clock: a small jump when you switch "
                + "to it may give it away.")
    }

    // ---- The stages ---------------------------------------------------------------------------------
    function test_stages_data() {
        return [
            { tag: "introduction", set: { blindIntro: true }, head: "BLIND TEST", tiles: false, intro: true,
              hint: false, answers: false, summary: false },
            { tag: "round 1 of 6", set: { blindIntro: false, blindRound: 0 }, head: "BLIND TEST  \u00b7  ROUND 1 OF 6",
              tiles: true, intro: false, hint: true, answers: true, summary: false },
            { tag: "round 4 of 12", set: { blindIntro: false, blindRound: 3, blindRounds: 12 },
              head: "BLIND TEST  \u00b7  ROUND 4 OF 12", tiles: true, intro: false, hint: true, answers: true, summary: false },
            { tag: "result", set: { blindIntro: false, blindDone: true, blindRound: 6, blindSummary: "S" },
              head: "BLIND TEST  \u00b7  RESULT", tiles: false, intro: false, hint: false, answers: false, summary: true },
            { tag: "a phone's round", set: { blindIntro: false, ownerKind: "remote", ownerName: "Anna's phone" },
              head: "BLIND TEST  \u00b7  ROUND 1 OF 6  \u00b7  FROM ANNA'S PHONE", tiles: true, intro: false, hint: true,
              answers: true, summary: false },
        ]
    }
    function test_stages(data) {
        const m = readyPage(3)
        session.set(Object.assign({ blindOn: true, selected: -1 }, data.set))
        tryCompare(m.p.header, "text", data.head)
        compare(m.p.stopLink.text, "Show the versions \u2715")
        compare(m.p.grid.visible, data.tiles)
        compare(m.b.introText.visible, data.intro)
        compare(m.b.hint.visible, data.hint)
        compare(m.b.answers.visible, data.answers)
        compare(m.b.summary.visible, data.summary)
        for (const hidden of [m.p.songLine, m.p.levelRow, m.p.reasonLine, m.p.notes, m.p.blindLink, m.list.foldedLine])
            verify(!hidden.visible, hidden.objectName)
        if (data.tiles) {
            compare(tiles(m.p).map(t => t.children[0].text), ["1", "2", "3"])
            compare(tiles(m.p).map(t => t.nameText.text), ["", "", ""])
        }
        settle()
        mouseClick(m.p.stopLink)
        compare(session.log[session.log.length - 1], "blindStop")
    }

    // Right after each answer button 1 is lit; the answer button follows every press and key.
    function test_this_one_follows_presses() {
        const m = readyPage(3)
        intoRounds(m)
        testCase.forceActiveFocus()
        const steps = [
            { act: () => mouseClick(tiles(m.p)[1]), lit: 2 },
            { act: () => keyClick(Qt.Key_Right), lit: 3 },
            { act: () => keyClick(Qt.Key_Right), lit: 1 },
            { act: () => keyClick(Qt.Key_Left), lit: 3 },
            { act: () => keyClick(Qt.Key_2), lit: 2 },
            { act: () => mouseClick(tiles(m.p)[2]), lit: 3 },
            { act: () => mouseClick(m.b.thisOne), lit: 1 },
            { act: () => keyClick(Qt.Key_3), lit: 3 },
            { act: () => mouseClick(m.b.noDifference), lit: 1 },
        ]
        for (let i = 0; i < steps.length; ++i) {
            settle()
            steps[i].act()
            tryCompare(m.b.thisOne, "text", "This one  (" + steps[i].lit + ")", 2000, "step " + i)
            compare(tiles(m.p).map(t => t.on), [0, 1, 2].map(k => k === steps[i].lit - 1), "step " + i)
        }
        compare(session.log.filter(s => s.startsWith("blindAnswer")), ["blindAnswer(0,false)", "blindAnswer(1,true)"])
        compare(m.p.header.text, "BLIND TEST  \u00b7  ROUND 3 OF 6")
    }

    function test_more_rounds() {
        const m = readyPage(2)
        intoRounds(m)
        for (let i = 0; i < 6; ++i) {
            m.v.blindAnswer(false)
            tryCompare(m.v, "blindRound", i + 1)
        }
        tryVerify(() => m.b.summary.visible)
        compare(m.b.summary.text, "A (Hi-res 2019): chosen 3 times\n\nNo version stood out.")
        verify(m.b.moreLink.visible)
        settle()
        mouseClick(m.b.moreLink)
        tryCompare(m.p.header, "text", "BLIND TEST  \u00b7  ROUND 7 OF 12")
        verify(m.b.answers.visible)
        session.set({ blindRounds: 30, blindRound: 30, blindDone: true, blindSummary: "S" })
        tryVerify(() => m.b.summary.visible)
        verify(!m.b.moreLink.visible, "30 rounds: no more")
        verify(m.b.showLink.visible)
        settle()
        mouseClick(m.b.showLink)
        compare(session.log[session.log.length - 1], "blindStop")
    }

    function test_ended_in_round() {
        const m = readyPage(2)
        intoRounds(m)
        session.set({ blindRound: 2, phase: "ended", endWhy: "End of the song" })
        tryCompare(m.p.header, "text", "Round 3 of 6 \u00b7 End of the song \u00b7 Play again \u203a")
        verify(!m.b.answers.visible)
        verify(m.b.hint.visible)
        compare(m.p.grid.opacity, 0.45)
        testCase.forceActiveFocus()
        keyClick(Qt.Key_2)
        verify(!session.log.some(s => s === "blindPress(1)"), "the keys rest while ended")
        settle()
        mouseClick(m.p.header)
        tryVerify(() => m.b.answers.visible)
        compare(m.p.header.text, "BLIND TEST  \u00b7  ROUND 3 OF 6")
        // Ended in the introduction: the round it would be in.
        session.set({ blindIntro: true, blindRound: 0, phase: "ended", endWhy: "Stopped" })
        tryCompare(m.p.header, "text", "Round 1 of 6 \u00b7 Stopped \u00b7 Play again \u203a")
    }

    function test_keys_rest_data() {
        return [
            { tag: "introduction", set: { blindIntro: true } },
            { tag: "result", set: { blindIntro: false, blindDone: true, blindRound: 6 } },
        ]
    }
    function test_keys_rest(data) {
        const m = readyPage(3)
        session.set(Object.assign({ blindOn: true, selected: -1 }, data.set))
        tryVerify(() => m.v.blindOn)
        verify(!m.v.cmpKeys)
        testCase.forceActiveFocus()
        for (const k of [Qt.Key_Left, Qt.Key_Right, Qt.Key_1, Qt.Key_2, Qt.Key_3])
            keyClick(k)
        compare(session.log, [])
    }

    // ---- The song change in the introduction ---------------------------------------------------------
    function test_song_change_in_intro() {
        const m = readyPage(2)
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        session.log = []
        // The same song while ready: nothing, the introduction stays.
        m.v.chooseSong(0)
        compare(session.log, [])
        m.v.chooseSong(7)
        compare(session.log, [], "no such track")
        // Another song: the test is left, the session prepares, and the introduction comes back new.
        m.v.chooseSong(2)
        compare(session.log, ["blindStop", "song(2)"])
        verify(m.v.blindAgain)
        tryVerify(() => m.p.preparingLine.visible)
        verify(m.p.songLine.visible)
        compare(m.p.header.text, "COMPARING")
        session.set({ phase: "ready", ready: true })
        tryVerify(() => m.v.blindIntro)
        compare(session.log, ["blindStop", "song(2)", "blindStart"])
        verify(!m.v.blindAgain)
        compare(m.b.songLine.text, "Song: Three   \u203a  another song")
        // A refusal returns to the blind test at once.
        session.songAnswer = "refuse"
        session.log = []
        m.v.chooseSong(1)
        compare(session.log, ["blindStop", "song(1)", "blindStart"])
        verify(!m.v.blindAgain)
        tryVerify(() => m.v.blindIntro)
        // A preparation that ends in an error starts no blind test later by itself.
        session.songAnswer = "prepare"
        session.log = []
        m.v.chooseSong(1)
        tryCompare(session, "phase", "preparing")
        session.set({ phase: "error", error: "Too short to compare." })
        tryVerify(() => !m.v.blindAgain)
        session.set({ phase: "ready", ready: true })
        wait(20)
        compare(session.log, ["blindStop", "song(1)"])
        verify(!m.v.blindOn)
    }

    // In the rounds the song cannot be changed.
    function test_no_song_change_in_rounds() {
        const m = readyPage(2)
        intoRounds(m)
        verify(!m.v.canChangeSong)
        session.log = []
        m.v.chooseSong(2)
        compare(session.log, ["song(2)"], "the session refuses it")
        verify(!m.v.blindAgain)
    }

    // "Blind test ›" closes the rows and the loudness choices before the session starts the test.
    function test_start_closes_rows() {
        const m = readyPage(2)
        m.v.cmpShowRows = true
        m.v.cmpLevelOpen = true
        tryVerify(() => findAll(m.list, "versionLine").length > 0)
        settle()
        mouseClick(m.p.blindLink)
        verify(!m.v.cmpShowRows)
        verify(!m.v.cmpLevelOpen)
        tryVerify(() => m.v.blindIntro)
        // A phone's test found with the rows open closes them too.
        session.set({ blindOn: false, blindIntro: false })
        tryVerify(() => !m.v.blindOn)
        m.v.cmpShowRows = true
        session.set({ blindOn: true, blindIntro: true, ownerKind: "remote", ownerName: "P" })
        tryVerify(() => !m.v.cmpShowRows)
    }

    // ---- What the window hides --------------------------------------------------------------------
    function test_window_flag_data() {
        return [
            { tag: "here, on the record page", owner: "desktop", screen: "nowplaying", flag: true },
            { tag: "here, on the wall", owner: "desktop", screen: "wall", flag: false },
            { tag: "a phone's, on the record page", owner: "remote", screen: "nowplaying", flag: true },
            { tag: "a phone's, on the wall", owner: "remote", screen: "wall", flag: true },
            { tag: "a phone's, in settings", owner: "remote", screen: "settings", flag: true },
        ]
    }
    function test_window_flag(data) {
        const m = readyPage(2, { ownerKind: data.owner, ownerName: "P" })
        verify(!fakeWindow.blindTest)
        fakeWindow.screen = data.screen
        session.set({ blindOn: true, blindIntro: true })
        tryCompare(m.v, "blindOn", true)
        compare(fakeWindow.blindTest, data.flag)
        // Turning the page stops only this computer's comparison: a phone's test of another record
        // keeps the flag while this page shows no panel.
        fakeWindow.npPath = "/music/other"
        verify(!m.p.visible)
        compare(fakeWindow.blindTest, data.owner === "remote" && data.flag)
        session.set({ blindOn: false, blindIntro: false })
        tryCompare(fakeWindow, "blindTest", false)
    }

    // ---- Nothing is made that names a version -------------------------------------------------------
    function texts(item, out) {
        out = out || []
        if (!item)
            return out
        for (const k of ["text", "title"]) {
            if (item[k] !== undefined && item[k] !== null && typeof item[k] !== "function" && String(item[k]) !== "")
                out.push(String(item[k]))
        }
        if (item.ToolTip && item.ToolTip.text)
            out.push(String(item.ToolTip.text))
        const ch = item.children
        for (let i = 0; ch && i < ch.length; ++i)
            texts(ch[i], out)
        return out
    }
    function test_nothing_named() {
        const m = readyPage(3)
        m.v.cmpShowRows = true
        tryVerify(() => findAll(m.list, "versionLine").length > 0)
        const words = ["Hi-res", "MP3", "2019", "X quieter", "X remaster", "X mp3", "96kHz", "24/96", "16/44.1", "\u2212"]
        const stages = [
            () => m.v.blindStart(),
            () => m.v.blindBegin(),
            () => m.v.blindPress(1),
            () => m.v.blindPress(2),
            () => m.v.blindAnswer(false),
            () => m.v.blindAnswer(true),
        ]
        for (let i = 0; i < stages.length; ++i) {
            stages[i]()
            wait(0)
            wait(0)
            const seen = texts(m.list)
            for (const w of words)
                verify(!seen.some(t => t.indexOf(w) >= 0), "step " + i + " shows " + w + " in " + JSON.stringify(seen))
            compare(findAll(m.list, "versionLine").length, 0, "step " + i + ": no rows made")
        }
        // Shown again once the test is left.
        m.v.blindStop()
        tryVerify(() => tiles(m.p)[0].nameText.text === "Hi-res 2019")
    }
}
