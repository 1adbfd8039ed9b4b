import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// Comparing versions on the record page: the ticks and the compare link of the versions list, the
// start of a comparison, the panel in each phase of the session and its keys. The session is a
// test-only object with the session's members; like the real one it tells of every change with
// `changed`.
TestCase {
    id: testCase
    name: "Compare"
    when: windowShown
    visible: true
    width: 1200
    height: 900

    readonly property string dirA: "/music/X remaster"
    readonly property string dirB: "/music/X cd"
    readonly property string dirC: "/music/X quiet"
    readonly property string dirD: "/music/X mp3"
    readonly property string dirSacd: "/music/X.iso"
    readonly property string dirBd: "/music/X bluray"
    readonly property string dirDvda: "/music/X dvda.iso"

    QtObject {
        id: fakeSession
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
        property int blindMax: 30
        property int liveTrack: -1
        property bool pageStillPlaying: false
        property var infos: []
        property var refusals: []
        property var log: []
        function note(s) { log = log.concat([s]) }
        // Like the session, one notification on the next turn of the event loop for any number of changes.
        function set(values) {
            for (const k in values)
                this[k] = values[k]
            Qt.callLater(tell)
        }
        function tell() { changed() }
        function start(p, dir, t, at, live, s, kind, id, name, force) {
            note("start(" + p.map(x => x.name).join("|") + "," + dir + "," + t + "," + at + "," + live + "," + s
                 + "," + kind + "," + id + "," + name + "," + force + ")")
            set({ gen: gen + 1, phase: "preparing", ready: false, picks: p, pageDir: dir, track: t, song: s,
                  ownerKind: kind, ownerName: name, progress: p.map(x => 0), liveTrack: live })
            return ""
        }
        function press(i) { note("press(" + i + ")"); return true }
        function setLevel(l) { note("level(" + l + ")"); return true }
        function refused(l) { return refusals.indexOf(l) >= 0 }
        function playAgain() { note("playAgain") }
        function changeSong(t, s) { note("song(" + t + "," + s + ")"); return true }
        function stop() { note("stop"); set({ phase: "idle", ready: false, picks: [], pageDir: "" }) }
        function stopIfDesktop() {
            note("stopIfDesktop")
            if (ownerKind === "desktop")
                stop()
        }
        function blindPress(k) { note("blind(" + k + ")") }
        function info(i) { return i < infos.length ? infos[i] : ({}) }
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
        property var compareObj: fakeSession
        property string screen: "nowplaying"
        property bool lightboxOpen: false
        readonly property color gold: "#d8a657"
        readonly property color dim: "#9a8f7a"
        readonly property color parchment: "#efe4c8"
        readonly property string body: "DejaVu Sans"
        readonly property string mono: "DejaVu Sans Mono"
        function isTrackQueue(k) { return String(k).startsWith("pl:") }
        function folderDisplay(p) { return "[" + p + "]" }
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

    // The page's scrolled column, with room above the list so that the panel has somewhere to rise to.
    Flickable {
        id: flick
        width: 700
        height: 880
        contentHeight: flickColumn.height
        clip: false
        NumberAnimation {
            id: scroll
            target: flick
            property: "contentY"
            duration: 260
            easing.type: Easing.OutCubic
        }
        Column {
            id: flickColumn
            width: flick.width
            Item { width: 1; height: 400 }
            Loader { id: listSlot; width: flick.width }
            Item { width: 1; height: 900 }
        }
    }

    Component { id: editionMaker; RecordEdition { page: fakePage } }
    Component { id: versionsMaker; RecordVersions { page: fakePage; lib: fakeLib; eng: fakeEng } }
    Component { id: listMaker; VersionsList { page: fakePage } }
    Component { id: fieldMaker; TextField { width: 200 } }

    // The list goes before the versions item it reads.
    function cleanup() {
        listSlot.sourceComponent = undefined
    }

    function row(dir, more) {
        return Object.assign({ dir: dir, medium: "CD", badge: "CD", sound: "Stereo · 16/44.1", tracks: 4,
                               time: "1:44", playable: true }, more ? more : {})
    }
    function answerX() {
        return {
            count: 7,
            groups: [
                { edition: { gid: "e1", year: 2019 }, rows: [
                    row(dirA, { medium: "Hi-res", badge: "96kHz", sound: "Stereo · 24/96" }),
                    row(dirB),
                    row(dirC) ] },
                { edition: { gid: "e2", year: 2004 }, rows: [
                    row(dirSacd, { medium: "SACD", badge: "SACD", sound: "Stereo · DSD64", wayKind: "sacd", wayKey: "st" }),
                    row(dirSacd, { medium: "SACD", badge: "SACD", sound: "Surround 5.1 · DSD64", wayKind: "sacd",
                                   wayKey: "mc", hint: "same disc, other stream" }),
                    row(dirBd, { medium: "Blu-ray", badge: "BD", sound: "Stereo · 24/96", wayKind: "bd", wayKey: "s2",
                                 hint: "same disc, other stream. 1.2 dB louder" }),
                    row(dirDvda, { medium: "DVD-Audio", badge: "DVD-A", sound: "Stereo · 24/96", wayKind: "dvda",
                                   wayKey: "t2", hint: "same disc, other stream" }) ] }
            ]
        }
    }
    function reset(dir) {
        fakeSession.set({ gen: 0, phase: "idle", ready: false, ownerKind: "", ownerName: "", pageDir: "", picks: [],
                          progress: [], result: ({}), level: 0, selected: 0, endWhy: "", error: "", notes: "",
                          allWord: "", blindOn: false, infos: [], refusals: [], track: 0, song: "" })
        fakeSession.log = []
        fakeWindow.npPath = dir
        fakeWindow.album = ({ path: dir, tracklist: [] })
        fakeWindow.npAlbum = ({})
        fakeWindow.npIndex = -1
        fakeWindow.npKey = ""
        fakeWindow.screen = "nowplaying"
        fakeWindow.lightboxOpen = false
        fakeEng.position = 0
        listSlot.sourceComponent = undefined
        fakePage.editionInfo = createTemporaryObject(editionMaker, testCase)
        const v = createTemporaryObject(versionsMaker, testCase)
        fakePage.versionsInfo = v
        return v
    }
    function answered(v) {
        fakeLib.versionsReady(dirA, answerX())
        v.open = true
        return v
    }
    function showList() {
        listSlot.sourceComponent = listMaker
        flick.contentY = 380
        return listSlot.item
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
    // Lets the panel lay out what just turned visible, and keeps two clicks from making a double click.
    function settle() {
        wait(Qt.styleHints.mouseDoubleClickInterval + 30)
    }
    function rowItems(list) {
        return findAll(list, "versionLine").map(l => l.parent).filter(r => r.visible)
    }
    // A comparison of the page's record, as the session shows it when ready.
    function readyOf(v, n, more) {
        const p = [{ dir: dirA, name: "Hi-res 2019", format: "Hi-res · Stereo" },
                   { dir: dirB, name: "CD 2019", format: "CD · Stereo" },
                   { dir: dirC, name: "CD 2019 · X quiet", format: "CD · Stereo" }].slice(0, n)
        fakeSession.set(Object.assign({ gen: 5, phase: "ready", ready: true, pageDir: dirA, picks: p,
                                        ownerKind: "desktop", ownerName: "This computer", progress: p.map(x => 1),
                                        selected: 0 }, more ? more : {}))
    }

    // ---- Ticks and the link -------------------------------------------------------------------------
    function test_playableForCompare_data() {
        return [
            { tag: "plain folder", r: row(dirB), want: true },
            { tag: "SACD stereo area", r: answerX().groups[1].rows[0], want: true },
            { tag: "SACD 5.1 area", r: answerX().groups[1].rows[1], want: false },
            { tag: "channels sound", r: row(dirSacd, { sound: "6 channels · DSD64", wayKind: "sacd", wayKey: "x" }), want: false },
            { tag: "5.0 sound", r: row(dirB, { sound: "5.0 · 24/48" }), want: false },
            { tag: "unplayable", r: row(dirDvda, { playable: false }), want: false },
            { tag: "playable missing", r: { dir: dirB }, want: true },
            { tag: "Blu-ray stream with its way", r: answerX().groups[1].rows[2], want: true },
            { tag: "disc stream not read", r: row(dirBd, { hint: "same disc, other stream" }), want: false },
            { tag: "DVD-Audio second sound", r: answerX().groups[1].rows[3], want: false },
        ]
    }
    function test_playableForCompare(data) {
        const v = reset(dirA)
        compare(v.playableForCompare(data.r), data.want)
    }
    // The session's rule for the rows it takes reads the same table (tests/analysis/tst_comparesession.cpp).
    function test_sharedPickRows_data() {
        const text = shellTest.readFile(shellTest.sourceDir() + "/tests/analysis/comparepickrows.json")
        verify(text !== "", "comparepickrows.json is missing")
        return JSON.parse(text).map(c => ({ tag: c.tag, r: c.row, want: c.can }))
    }
    function test_sharedPickRows(data) {
        const v = reset(dirA)
        compare(v.playableForCompare(data.r), data.want)
    }

    function test_togglePick() {
        const v = answered(reset(dirA))
        const g = v.groups
        const w = g[0].rows[0], x = g[0].rows[1], y = g[0].rows[2], z = g[1].rows[0]
        for (const r of [w, x, y, z])
            v.togglePick(r)
        compare(v.picks, [v.rowKey(x), v.rowKey(y), v.rowKey(z)], "the fourth tick unticks the first")
        compare(v.pickIndex(z), 2)
        compare(v.pickIndex(w), -1)
        v.togglePick(x)
        compare(v.picks, [v.rowKey(y), v.rowKey(z)], "unticking A moves the others up")
    }

    function test_ticks_on_rows() {
        const v = answered(reset(dirA))
        const list = showList()
        tryVerify(() => rowItems(list).length === 7)
        const shown = rowItems(list).map(r => r.tick.visible)
        compare(shown, [true, true, true, true, false, true, false])
        const first = rowItems(list)[0]
        mouseClick(first.tick)
        compare(v.picks, [dirA + "|"])
        tryCompare(first.tick, "at", 0)
        // One version alone has no tick.
        fakeLib.versionsReady(dirA, { count: 1, groups: [{ rows: [row(dirA)] }] })
        tryVerify(() => rowItems(list).length === 1)
        verify(!rowItems(list)[0].tick.visible)
    }

    function test_compare_link() {
        const v = answered(reset(dirA))
        const list = showList()
        const g = v.groups
        verify(!list.compareLink.visible, "no picks, no link")
        v.togglePick(g[0].rows[0])
        verify(!list.compareLink.visible, "one pick, no link")
        v.togglePick(g[0].rows[1])
        verify(list.compareLink.visible)
        compare(list.compareLink.text, "Compare 2 \u203a")
        // A pick made on a quick answer's disc row without its way stays while its folder is listed,
        // but the link does not count a key it cannot start.
        v.picks = v.picks.concat([dirSacd + "|"])
        compare(list.compareLink.text, "Compare 2 \u203a")
        fakeLib.versionsReady(dirA, answerX())
        compare(v.picks.length, 3, "the disc's folder is still listed")
        // Not a version: the answer no longer lists the CD, its pick goes.
        const a = answerX()
        a.groups[0].rows.splice(1, 1)
        fakeLib.versionsReady(dirA, a)
        compare(v.picks, [dirA + "|", dirSacd + "|"])
        verify(!list.compareLink.visible, "one pick the answer lists")
    }

    // ---- Starting -----------------------------------------------------------------------------------
    function test_startCompare_data() {
        return [
            { tag: "the page's record plays its fourth song", npPath: "A", npKey: "album", npIndex: 3, pos: 83000,
              want: "3,83000,3,Song 4" },
            { tag: "from a playlist", npPath: "A", npKey: "pl:7", npIndex: 3, pos: 83000, want: "0,0,-1,Song 1" },
            { tag: "another record plays", npPath: "other", npKey: "album", npIndex: 3, pos: 83000,
              want: "0,0,-1,Song 1" },
        ]
    }
    function test_startCompare(data) {
        const v = answered(reset(dirA))
        const tl = [1, 2, 3, 4].map(i => ({ title: "Song " + i }))
        fakeWindow.album = ({ path: dirA, tracklist: tl })
        fakeWindow.npAlbum = ({ path: data.npPath === "A" ? dirA : "/music/other" })
        fakeWindow.npKey = data.npKey
        fakeWindow.npIndex = data.npIndex
        fakeEng.position = data.pos
        const g = v.groups
        v.togglePick(g[0].rows[1])
        v.togglePick(g[0].rows[2])
        v.togglePick(g[0].rows[0])
        v.cmpShowRows = true
        v.startCompare()
        compare(fakeSession.log, ["start(CD 2019 · X cd|CD 2019 · X quiet|Hi-res 96kHz 2019," + dirA + "," + data.want
                                  + ",desktop,desktop,This computer,true)"])
        compare(fakeSession.picks[0].format, "CD · Stereo · 16/44.1  ·  4 tr · 1:44")
        verify(!v.cmpShowRows)
        verify(v.cmpScrollPending)
        compare(v.picks.length, 3, "a start keeps the ticks")
    }

    function test_start_scrolls_to_panel() {
        const v = answered(reset(dirA))
        const list = showList()
        v.togglePick(v.groups[0].rows[0])
        v.togglePick(v.groups[0].rows[1])
        v.startCompare()
        tryVerify(() => list.panel.visible)
        tryVerify(() => !v.cmpScrollPending)
        tryVerify(() => !scroll.running)
        const top = list.panel.mapToItem(flickColumn, 0, 0).y
        fuzzyCompare(flick.contentY, top - 12, 1)
        // The list folds to one line; "Change versions ›" brings the rows back under the comparison.
        verify(list.foldedLine.visible)
        compare(findAll(list, "foldedText")[0].text, "Comparing 2 of 7 versions")
        compare(rowItems(list).length, 0)
        verify(!list.compareLink.visible)
        mouseClick(findAll(list, "changeVersions")[0])
        verify(v.cmpShowRows)
        tryVerify(() => rowItems(list).length === 7)
        verify(list.compareLink.visible)
    }

    // A scroll still owed when the comparison closes is dropped, so a later one does not move the page.
    function test_pending_scroll_cleared() {
        const v = answered(reset(dirA))
        v.open = false
        const list = showList()
        v.togglePick(v.groups[0].rows[0])
        v.togglePick(v.groups[0].rows[1])
        v.startCompare()
        wait(0)
        verify(v.cmpOpen)
        verify(!list.panel.visible)
        verify(v.cmpScrollPending, "the panel is hidden: the scroll waits")
        fakeSession.stop()
        verify(!v.cmpScrollPending)
        flick.contentY = 0
        v.open = true
        wait(0)
        readyOf(v, 2, { ownerKind: "remote", ownerName: "Anna's phone" })
        tryVerify(() => list.panel.visible)
        wait(50)
        compare(flick.contentY, 0)
        compare(list.panel.header.text, "COMPARING  \u00b7  FROM ANNA'S PHONE")
    }

    // ---- Who stops what ------------------------------------------------------------------------------
    function test_page_stops_only_its_own() {
        const v = answered(reset(dirA))
        // The page's own comparison ends when the fold closes and when the page turns.
        readyOf(v, 2)
        verify(v.cmpOpen)
        v.open = false
        compare(fakeSession.log, ["stopIfDesktop", "stop"])
        readyOf(v, 2)
        v.picks = [dirA + "|"]
        fakeSession.log = []
        fakeWindow.npPath = dirB
        compare(fakeSession.log, ["stopIfDesktop", "stop"])
        compare(v.picks, [])
        // The work page's comparison of performances, with this record as its page, is not the
        // page's: no panel, and neither turning away nor closing the fold stops it.
        fakeWindow.npPath = dirA
        fakeSession.set({ phase: "ready", ready: true, pageDir: dirA, ownerKind: "desktop",
                          picks: [{ dir: dirA, perf: true }, { dir: dirB, perf: true }] })
        verify(!v.cmpOpen)
        fakeSession.log = []
        v.open = true
        v.open = false
        fakeWindow.npPath = dirB
        fakeWindow.npPath = dirA
        compare(fakeSession.log, [])
        compare(fakeSession.phase, "ready")
    }

    // ---- The panel ----------------------------------------------------------------------------------
    function test_columns_data() {
        return [
            { tag: "three at 570", n: 3, inner: 570, cols: 3 },
            { tag: "three at 569", n: 3, inner: 569, cols: 1 },
            { tag: "two at 380", n: 2, inner: 380, cols: 2 },
            { tag: "two at 379", n: 2, inner: 379, cols: 1 },
        ]
    }
    function test_columns(data) {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, data.n)
        list.width = data.inner + 36
        tryCompare(list.panel.grid, "columns", data.cols)
        const tiles = findAll(list.panel, "cmpTile")
        compare(tiles.length, data.n)
        const ys = tiles.map(t => t.y)
        compare(ys.every(y => y === ys[0]), data.cols > 1)
    }

    function test_preparing() {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, 3, { phase: "preparing", ready: false, progress: [1, 0.5, 0] })
        const p = list.panel
        compare(p.preparingLine.text, "Getting three versions ready\u2026")
        compare(p.stopLink.text, "Cancel \u2715")
        compare(findAll(p, "cmpTile").map(t => t.bar.visible), [true, true, true])
        fakeSession.set({ progress: [1, 1, 0.99] })
        compare(p.preparingLine.text, "Getting three versions ready\u2026")
        fakeSession.set({ progress: [1, 1, 1] })
        compare(p.preparingLine.text, "Lining them up to the note\u2026")
        verify(!p.levelRow.visible)
        // A tap on a tile does nothing until ready.
        mouseClick(findAll(p, "cmpTile")[1])
        compare(fakeSession.log, [])
    }

    function test_ready_facts() {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, 2, { result: { rate: 44100 }, allWord: "Altered", refusals: [1] })
        const p = list.panel
        compare(p.header.text, "COMPARING")
        compare(p.stopLink.text, "Stop comparing \u2715")
        compare(p.rateText.text, "All at 44.1 kHz \u00b7 ")
        compare(p.allWord.text, "Altered")
        compare(p.allWord.color, Pal.red12)
        compare(p.levelButton.text, "The quiet one untouched  \u2304")
        const tiles = findAll(p, "cmpTile")
        verify(tiles[0].on)
        verify(!tiles[1].on)
        verify(!tiles[0].soundText.visible)
        // The result's facts arrive with no change of gen or level: the tiles and the choices read them.
        fakeSession.set({ infos: [{ word: "Bit-perfect", short: "level untouched" },
                                  { word: "Altered", short: "\u22125.2 dB", byClock: true }],
                          refusals: [1, 3] })
        compare(tiles[0].soundText.text, "Bit-perfect \u00b7 level untouched")
        compare(tiles[0].soundText.color, Pal.green02)
        compare(tiles[1].soundText.text, "\u22125.2 dB")
        verify(tiles[1].clockText.visible)
        settle()
        mouseClick(p.levelButton)
        verify(v.cmpLevelOpen)
        const choices = findAll(p, "cmpChoice")
        compare(choices.map(c => c.refused), [false, true, false, true])
        compare(choices[3].subText.text, "does not fit here: the quieter ones would go over 0 dBFS")
        compare(choices[0].nameText.text, "\u25cf  The quiet one untouched")
        settle()
        mouseClick(choices[1])
        compare(fakeSession.log, [], "a refused choice cannot be chosen")
        settle()
        mouseClick(choices[2])
        compare(fakeSession.log, ["level(2)"])
        verify(!v.cmpLevelOpen)
        settle()
        mouseClick(tiles[1])
        compare(fakeSession.log, ["level(2)", "press(1)"])
    }

    // In a narrow panel the loudness choice ran past the panel's edge.
    function test_levelButtonStaysInside_data() {
        return [{ tag: "narrow", inner: 240, cut: true }, { tag: "wide", inner: 700, cut: false }]
    }
    function test_levelButtonStaysInside(data) {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, 2, { result: { rate: 44100 } })
        list.width = data.inner + 36
        const p = list.panel
        tryVerify(() => p.levelRow.width > 0 && p.levelRow.width <= data.inner)
        const b = p.levelButton
        const right = b.mapToItem(p.levelRow, b.width, 0).x
        verify(right <= p.levelRow.width, "the choice ends at " + right + ", the row at " + p.levelRow.width)
        const word = findChild(b, "cmpLevelWord")
        compare(word.truncated, data.cut)
        compare(b.text, "The quiet one untouched  \u2304")
    }

    function test_ended_and_error() {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, 2, { phase: "ended", endWhy: "End of the song", notes: "B is an MP3." })
        const p = list.panel
        compare(p.header.text, "End of the song \u00b7 Play again \u203a")
        compare(p.stopLink.text, "Close \u2715")
        compare(p.grid.opacity, 0.45)
        verify(!p.levelRow.visible)
        verify(p.notes.visible)
        settle()
        mouseClick(p.header)
        compare(fakeSession.log, ["playAgain"])
        readyOf(v, 2, { phase: "error", ready: false, error: "Too short to compare." })
        compare(p.errorLine.text, "Too short to compare.")
        compare(p.stopLink.text, "Stop comparing \u2715")
        verify(p.songLine.visible)
        settle()
        mouseClick(p.stopLink)
        compare(fakeSession.phase, "idle")
        verify(!p.visible)
        tryVerify(() => rowItems(list).length === 7, 2000, "the list unfolds")
    }

    function test_song_menu() {
        const v = answered(reset(dirA))
        const list = showList()
        const tl = []
        for (let i = 0; i < 112; ++i)
            tl.push({ title: "Song " + (i + 1) })
        fakeWindow.album = ({ path: dirA, tracklist: tl })
        readyOf(v, 2, { song: "Song 7", track: 6 })
        const p = list.panel
        compare(p.songLine.text, "Song: Song 7   \u203a  another song")
        settle()
        mouseClick(p.songLine)
        tryVerify(() => p.songMenu.opened)
        const e = p.songMenu.entries
        compare(e[6].text, "07   Song 7   \u266a")
        compare(e[111].text, "12   Song 112")
        p.songMenu.close()
        v.chooseSong(6)
        compare(fakeSession.log, [], "the compared song, while ready")
        v.chooseSong(112)
        compare(fakeSession.log, [], "no such track")
        v.chooseSong(2)
        compare(fakeSession.log, ["song(2,Song 3)"])
    }

    // ---- The application's session --------------------------------------------------------------------
    function test_real_session() {
        if (typeof realCompare === "undefined" || !realCompare)
            skip("no comparison session in this runner")
        const v = answered(reset(dirA))
        v.cmp = realCompare
        const list = showList()
        const pick = d => ({ dir: d, wayKind: "", wayKey: "", label: "CD", name: "CD \u00b7 " + d, format: "CD" })
        // A phone's comparison of this record: shown with its owner, and neither closing the list nor
        // turning the page stops it.
        realCompare.start([pick(dirA), pick(dirB)], dirA, 0, 0, -1, "", "remote", "phone", "Anna", true)
        tryVerify(() => v.cmpOpen)
        tryCompare(list.panel.header, "text", "COMPARING  \u00b7  FROM ANNA")
        v.open = false
        fakeWindow.npPath = dirB
        verify(realCompare.phase !== "idle")
        verify(!v.cmpOpen, "not this record's")
        fakeWindow.npPath = dirA
        tryVerify(() => v.cmpOpen, 2000, "back on its record")
        // One the page started ends when the page turns to another record.
        fakeLib.versionsReady(dirA, answerX())
        v.open = true
        v.togglePick(v.groups[0].rows[0])
        v.togglePick(v.groups[0].rows[1])
        v.startCompare()
        tryCompare(realCompare, "ownerKind", "desktop")
        fakeWindow.npPath = dirB
        tryCompare(realCompare, "phase", "idle")
        // The work page's comparison of performances whose first album is this record is not the
        // page's: no panel, and turning away, coming back and closing the list leave it running.
        fakeWindow.npPath = dirA
        fakeLib.versionsReady(dirA, answerX())
        v.open = true
        realCompare.start([{ dir: dirA, perf: true, track: 0 }, { dir: dirB, perf: true, track: 0 }], dirA, 0, 0, -1,
                          "", "desktop", "desktop", "This computer", true)
        wait(20)
        verify(!v.cmpOpen)
        verify(!list.panel.visible)
        fakeWindow.npPath = dirB
        fakeWindow.npPath = dirA
        v.open = true
        v.open = false
        verify(realCompare.phase !== "idle")
        realCompare.stop()
    }

    // ---- The sleeve's visualiser face beside a comparison --------------------------------------------
    QtObject {
        id: faceAnalysis
        property bool active: false
        property var bands: []
        property real level: 0
        property real agitation: 0.35
        property bool beat: false
        property real meterL: 0
        property real meterR: 0
        signal updated()
        function retainUi() { active = true }
        function releaseUi() { active = false }
    }
    QtObject {
        id: faceTransport
        property bool playing: false
    }
    QtObject {
        id: facePalette
        property var colours: ["#102030", "#ff0000", "#00ff00", "#0000ff"]
        signal changed()
        function request(cover, base, accent) {}
    }
    // The face leaves Left and Right to a ready comparison, as the record page binds it; Up still
    // changes how lively it is.
    function test_face_and_keys() {
        library.setUiVar("vizScene", 0)
        library.setUiVar("vizLive", 3)
        const v = answered(reset(dirA))
        showList()
        const face = shellTest.createIn(Qt.resolvedUrl("qrc:/QuenletUi/Visualiser.qml"), testCase.parent,
                                        { spectrum: faceAnalysis, engine: faceTransport, coverPalette: facePalette },
                                        { width: 400, height: 300 })
        verify(face !== null)
        face.arrowsTaken = Qt.binding(() => v.cmpKeys)
        testCase.forceActiveFocus()
        keyClick(Qt.Key_Right)
        compare(face.sceneNow, 1, "no comparison: Right steps the scene")
        readyOf(v, 2, { selected: 0 })
        verify(face.arrowsTaken)
        keyClick(Qt.Key_Right)
        compare(fakeSession.log, ["press(1)"])
        compare(face.sceneNow, 1)
        const live = face.live
        keyClick(Qt.Key_Up)
        compare(face.live, live + 1)
        face.destroy()
    }

    // ---- Keys ---------------------------------------------------------------------------------------
    function test_steps_and_keys() {
        const v = answered(reset(dirA))
        const list = showList()
        readyOf(v, 3, { selected: 2 })
        v.cmpStep(1)
        v.cmpStep(-1)
        compare(fakeSession.log, ["press(0)", "press(1)"], "Right from C gives A, Left from C gives B")
        readyOf(v, 2, { selected: 0 })
        fakeSession.log = []
        testCase.forceActiveFocus()
        keyClick(Qt.Key_3)
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_Right)
        compare(fakeSession.log, ["press(1)", "press(1)"], "\"3\" with two versions does nothing")
        fakeSession.log = []
        const field = createTemporaryObject(fieldMaker, testCase)
        field.forceActiveFocus()
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_Right)
        compare(fakeSession.log, [], "a text field keeps its keys")
        testCase.forceActiveFocus()
        for (const off of [{ phase: "ended" }, { screen: "wall" }, { lightbox: true }]) {
            readyOf(v, 2, off.phase ? { phase: off.phase } : {})
            fakeWindow.screen = off.screen ? off.screen : "nowplaying"
            fakeWindow.lightboxOpen = off.lightbox === true
            verify(!v.cmpKeys, JSON.stringify(off))
            keyClick(Qt.Key_2)
            compare(fakeSession.log, [], JSON.stringify(off))
        }
    }
}
