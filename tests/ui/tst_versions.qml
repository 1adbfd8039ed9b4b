import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// The versions list of the record page: the versions item's texts, scale and actions against a
// recording library, engine and window, then the list itself drawn from answers shaped as the
// library's versions answer gives them (rows with their loudness, disc streams and copies).
TestCase {
    id: testCase
    name: "Versions"
    when: windowShown
    visible: true
    width: 1200
    height: 900

    readonly property string dirA: "/music/X (2019 remaster)"
    readonly property string dirB: "/music/X mp3"
    readonly property string dirC: "/music/X quiet"
    readonly property string dirSacd: "/music/X.iso"
    readonly property string dirBd: "/music/X bluray"

    // ---- Recording stand-ins ----------------------------------------------------------------------
    QtObject {
        id: fakeWindow
        property string npPath: ""
        property var album: ({})
        property var npAlbum: ({})
        property int npIndex: -1
        property string npKey: ""
        property int npActiveArea: 0
        property var remoteObj: fakeRemote
        property bool openVersionsNext: false
        property var compareObj: null
        property string versionNote: ""
        readonly property color gold: "#d8a657"
        readonly property color dim: "#9a8f7a"
        readonly property color parchment: "#efe4c8"
        readonly property string body: "DejaVu Sans"
        readonly property string mono: "DejaVu Sans Mono"
        property var log: []
        function note(s) { log = log.concat([s]) }
        function isTrackQueue(k) { return String(k).startsWith("pl:") || String(k) === "radio:" }
        // ms the playing song goes on while a page opens
        property real playsOnWhileOpening: 0
        function openAlbum(a) { note("openAlbum(" + a.path + ")"); album = a; fakeEng.position += playsOnWhileOpening }
        function playTrack(i) { note("playTrack(" + i + ")") }
        function copyToClipboard(t) { note("copy(" + t + ")") }
        function openFolder(p) { note("openFolder(" + p + ")") }
        function folderDisplay(p) { return "[" + p + "]" }
    }
    QtObject {
        id: fakeRemote
        property bool phoneActive: false
    }
    QtObject {
        id: fakeWays
        property string iso: ""
        property string bdDisc: ""
        property int refreshed: 0
        function refresh() { refreshed += 1 }
    }
    QtObject {
        id: fakeFormats
        property var dvdaWays: fakeWays
    }
    QtObject {
        id: fakePage
        property var window: fakeWindow
        property var editionInfo: null
        property var versionsInfo: null
        property var discFormats: fakeFormats
        property var calls: []
        function later(name, args) { calls = calls.concat([name + "(" + args.join(",") + ")"]) }
        function foldOpened(which) {}
    }
    QtObject {
        id: fakeLib
        signal versionsReady(string d, var v)
        signal versionsChanged(string d)
        signal loudnessProgress(string d, string s, real f)
        signal loudnessChanged(string d, string s)
        property var log: []
        property var albums: ({})
        property var align: ({})
        function note(s) { log = log.concat([s]) }
        function measureVersions(d) { note("measure(" + d + ")") }
        function setVersionStar(d, k, on) { note("star(" + d + "," + k + "," + on + ")") }
        function setNotAVersion(d, on) { note("notAVersion(" + d + "," + on + ")") }
        function setShowSeparately(d, on) { note("separately(" + d + "," + on + ")") }
        function setCdsApart(d, on) { note("cdsApart(" + d + "," + on + ")") }
        function albumByDir(d) { return albums[d] !== undefined ? albums[d] : ({}) }
        function alignVersionTrack(from, idx, to) { note("align(" + from + "," + idx + "," + to + ")"); return align }
    }
    QtObject {
        id: fakeEng
        property bool playing: false
        property bool paused: false
        property real position: 0
        property var log: []
        function note(s) { log = log.concat([s]) }
        function seek(ms) { note("seek(" + ms + ")") }
        function setBlurayChoiceKey(d, rec, k) { note("bd(" + d + "," + rec + "," + k + ")"); fakeLib.note("bd-choice") }
        function setDvdAudioChoiceKey(d, k) { note("dvda(" + d + "," + k + ")"); fakeLib.note("dvda-choice") }
    }

    Component { id: editionMaker; RecordEdition { page: fakePage } }
    Component { id: versionsMaker; RecordVersions { page: fakePage; lib: fakeLib; eng: fakeEng } }
    Component { id: listMaker; VersionsList { page: fakePage } }

    function reset(dir) {
        fakeWindow.npPath = dir
        fakeWindow.album = ({})
        fakeWindow.npAlbum = ({})
        fakeWindow.npIndex = -1
        fakeWindow.npKey = ""
        fakeWindow.npActiveArea = 0
        fakeWindow.versionNote = ""
        fakeWindow.playsOnWhileOpening = 0
        fakeWindow.log = []
        fakeRemote.phoneActive = false
        fakeWays.iso = ""
        fakeWays.bdDisc = ""
        fakeWays.refreshed = 0
        fakePage.calls = []
        fakeLib.log = []
        fakeLib.albums = ({})
        fakeLib.align = ({})
        fakeEng.playing = false
        fakeEng.paused = false
        fakeEng.position = 0
        fakeEng.log = []
        fakePage.editionInfo = createTemporaryObject(editionMaker, testCase)
        const v = createTemporaryObject(versionsMaker, testCase)
        fakePage.versionsInfo = v
        return v
    }

    // An answer as the library gives it for album X: the 24/96 remaster (reference, whole album
    // measured), its MP3, a quieter copy measured on the first song only, an SACD with its 5.1
    // area, and a Blu-ray folder with two streams.
    function answerX() {
        return {
            count: 5, badgeKind: "versions", badgeN: 5, partOf: 0,
            groups: [
                { edition: { gid: "e1", label: "Label", catno: "L-1", year: "2019", format: "Digital Media", editions: 1 },
                  badge: "96kHz",
                  rows: [
                      { dir: dirA, here: true, medium: "Hi-res 24/96", badge: "96kHz", tracks: 6, time: "24:00",
                        byDefault: true, defaultWhy: "the best sound you have", alsoAt: ["/copies/X a", "/copies/X b"],
                        sameBy: "copy", hint: "A: the other versions in this list are compared with this one",
                        rel: { kind: "ref", label: "Reference" }, relLoud: { kind: "same", label: "Same sound" },
                        loud: { sound: "", album: { lufs: -14.26, lra: 6.5, dr: 9, peak: -0.3 },
                                first: { lufs: -13.9, lra: 5.1, dr: 8, peak: -0.5 } } },
                      { dir: dirB, badge: "MP3", tracks: 6, time: "24:00", rel: { kind: "same", label: "Same track list" },
                        relLoud: { kind: "same", label: "Same mastering", detail: "0.1 LU apart" },
                        loud: { sound: "", album: { lufs: -14.2, lra: 6.4, dr: 9, peak: 0.4 } } },
                      { dir: dirC, badge: "FLAC", tracks: 6, time: "24:00", rel: { kind: "diff", label: "Another cut" },
                        loud: { sound: "", first: { lufs: -20.3, dr: 12, peak: 0.04 } } }
                  ] },
                { edition: { format: "SACD" }, badge: "SACD",
                  rows: [
                      { dir: dirSacd, badge: "SACD", sound: "Stereo · DSD64", tracks: 6, time: "24:01", wayKind: "sacd",
                        wayKey: "sacd/0", wayDisc: dirSacd, wayIndex: 0, rel: { kind: "same", label: "Same track list" },
                        loud: { sound: "sacd/0" } },
                      { dir: dirSacd, badge: "SACD", sound: "Surround 5.1 · DSD64", wayKind: "sacd", wayKey: "sacd/1",
                        wayDisc: dirSacd, wayIndex: 1, hint: "same disc, other stream", rel: { kind: "none", label: "same disc" },
                        loud: { sound: "sacd/1", unsupported: true } },
                      { dir: dirBd, badge: "Blu-ray", sound: "Stereo · LPCM 24/96", wayKind: "bd", wayKey: "bd:1:a",
                        wayDisc: dirBd + "/BDMV", wayRecord: 1, tracks: 6, rel: { kind: "same", label: "Same track list" },
                        loud: { sound: "bd:1:a", album: { dr: 10, peak: -1.2 } } },
                      { dir: dirBd, badge: "Blu-ray", sound: "Surround 5.1 · LPCM", wayKind: "bd", wayKey: "bd:1:b",
                        wayDisc: dirBd + "/BDMV", wayRecord: 1, hint: "same disc, other stream. About 2 LU louder than A.",
                        rel: { kind: "none", label: "same disc" }, loud: { sound: "bd:1:b" } }
                  ] }
            ]
        }
    }
    function asked() {
        return fakePage.calls.filter(c => c.startsWith("versionsLater"))
    }
    function sameColor(a, b, msg) {
        verify(Qt.colorEqual(a, b), (msg ? msg + ": " : "") + a + " is not " + b)
    }
    function rowOf(v, dir, way) {
        for (const g of v.groups)
            for (const r of g.rows)
                if (r.dir === dir && (r.wayKey || "") === (way || ""))
                    return r
        return null
    }

    // ---- Texts -----------------------------------------------------------------------------------
    function test_num1_data() {
        return [
            { tag: "negative", v: -15.73, want: "\u221215.7" },
            { tag: "positive", v: 0.3, want: "+0.3" },
            { tag: "small negative reads 0.0", v: -0.04, want: "0.0" },
            { tag: "small positive reads 0.0", v: 0.04, want: "0.0" },
            { tag: "rounds to 0.1 with its sign", v: -0.06, want: "\u22120.1" },
            { tag: "zero", v: 0, want: "0.0" },
            { tag: "missing", v: undefined, want: "-" },
            { tag: "null", v: null, want: "-" },
        ]
    }
    function test_num1(data) {
        const v = reset(dirA)
        compare(v.num1(data.v), data.want)
    }

    function test_numLine_data() {
        return [
            { tag: "full", n: { lufs: -14.2, lra: 6.5, dr: 9, peak: -0.3 },
              want: "\u221214.2 LUFS · LRA 6.5 LU · DR 9 · true peak \u22120.3 dBTP" },
            { tag: "no lra, dr or peak", n: { lufs: -9.64 }, want: "\u22129.6 LUFS · LRA - LU · DR - · true peak - dBTP" },
            { tag: "no loudness", n: { dr: 11, peak: 0.4, lra: 3 }, want: "- LUFS · LRA 3.0 LU · DR 11 · true peak +0.4 dBTP" },
            { tag: "no map", n: null, want: "" },
        ]
    }
    function test_numLine(data) {
        const v = reset(dirA)
        compare(v.numLine(data.n), data.want)
    }

    function test_lufsSpan_data() {
        const row = (lufs, kind, which) => {
            const f = lufs === undefined ? { dr: 8 } : { lufs: lufs }
            const loud = which === "first" ? { first: f } : { album: f }
            return { dir: "/d" + Math.random(), rel: kind ? { kind: kind, label: kind } : undefined, loud: loud }
        }
        return [
            { tag: "nothing measured", rows: [{ dir: "/a" }], lo: -24, hi: -8, ref: null },
            { tag: "-14.2 and -9.6", rows: [row(-14.2, "ref"), row(-9.6, "same")], lo: -16, hi: -8, ref: -14.2 },
            { tag: "-15.2 and -9.6", rows: [row(-15.2), row(-9.6)], lo: -17, hi: -8, ref: null },
            { tag: "-14.3 alone", rows: [row(-14.3)], lo: -16, hi: -13, ref: null },
            { tag: "exactly -14.0", rows: [row(-14.0)], lo: -15, hi: -13, ref: null },
            { tag: "first song counts", rows: [row(-20.5, "ref", "first"), row(-12.1)], lo: -22, hi: -11, ref: -20.5 },
            { tag: "figures without loudness are skipped", rows: [row(undefined, "ref"), row(-12.5)], lo: -14, hi: -11, ref: null },
        ]
    }
    function test_lufsSpan(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, { count: data.rows.length, groups: [{ rows: data.rows }] })
        compare(v.lufsLo, data.lo)
        compare(v.lufsHi, data.hi)
        compare(v.lufsRef, data.ref)
    }

    function test_relOf_data() {
        const ref = { kind: "ref", label: "Reference" }
        const same = { kind: "same", label: "Same track list" }
        const none = { kind: "none", label: "same disc" }
        const cut = { kind: "diff", label: "Another cut" }
        const loud = { kind: "diff", label: "Probably a different mastering" }
        return [
            { tag: "neither", r: {}, want: [] },
            { tag: "labels empty", r: { rel: { kind: "same", label: "" }, relLoud: { kind: "same" } }, want: [] },
            { tag: "reference alone", r: { rel: ref, relLoud: loud }, want: [ref] },
            { tag: "loudness only", r: { relLoud: loud }, want: [loud] },
            { tag: "lengths only", r: { rel: cut }, want: [cut] },
            { tag: "same: loudness leads", r: { rel: same, relLoud: loud }, want: [loud, same] },
            { tag: "same disc: loudness leads", r: { rel: none, relLoud: loud }, want: [loud, none] },
            { tag: "another cut leads", r: { rel: cut, relLoud: loud }, want: [cut, loud] },
            // The lengths alone could not know the loudness; beside its verdict they say no more.
            { tag: "lengths' not-measured beside a verdict",
              r: { rel: { kind: "same", label: "Same lengths", detail: "loudness not measured yet" }, relLoud: loud },
              want: [loud, { kind: "same", label: "Same lengths", detail: "" }] },
            { tag: "lengths' not-measured alone",
              r: { rel: { kind: "same", label: "Same lengths", detail: "loudness not measured yet" } },
              want: [{ kind: "same", label: "Same lengths", detail: "loudness not measured yet" }] },
            // Figures with no verdict (the hot copy has no DR, so no verdict is drawn): measured all the same.
            { tag: "lengths' not-measured beside the album's figures",
              r: { rel: { kind: "same", label: "Same lengths", detail: "loudness not measured yet" },
                   loud: { album: { lufs: 3.8, peak: 0.5 } } },
              want: [{ kind: "same", label: "Same lengths", detail: "" }] },
            { tag: "lengths' not-measured beside the first song's figures",
              r: { rel: { kind: "same", label: "Same lengths", detail: "loudness not measured yet" },
                   loud: { first: { lufs: -14, dr: 9, peak: -1 } } },
              want: [{ kind: "same", label: "Same lengths", detail: "" }] },
            { tag: "a loud key without figures is not measured",
              r: { rel: { kind: "same", label: "Same lengths", detail: "loudness not measured yet" }, loud: {} },
              want: [{ kind: "same", label: "Same lengths", detail: "loudness not measured yet" }] },
        ]
    }
    function test_relOf(data) {
        const v = reset(dirA)
        compare(v.relOf(data.r), data.want)
    }

    function test_mediumOf_data() {
        return [
            { tag: "96 kHz badge, no medium", r: { badge: "96kHz" }, want: "Hi-res 96kHz" },
            { tag: "rate said once", r: { medium: "Hi-res 24/96", badge: "96kHz" }, want: "Hi-res 24/96" },
            { tag: "CD with its rate", r: { medium: "CD", badge: "44.1kHz" }, want: "CD 44.1kHz" },
            { tag: "plain badge", r: { badge: "MP3" }, want: "MP3" },
            { tag: "SACD", r: { badge: "SACD" }, want: "SACD" },
            { tag: "nothing", r: {}, want: "" },
        ]
    }
    function test_mediumOf(data) {
        const v = reset(dirA)
        compare(v.mediumOf(data.r), data.want)
        compare(v.formatHead(Object.assign({ note: "2019 remaster" }, data.r)),
                data.want + " · 2019 remaster")
    }

    function test_formatSmall_data() {
        return [
            { tag: "tracks and time", r: { tracks: 6, time: "24:00" }, want: "6 tracks · 24:00" },
            { tag: "everything", r: { sound: "Stereo · DSD64", tracks: 6, part: "CD 1 of 2", boxPart: "CD 3 of a box set",
                                     alsoAt: ["/a", "/b", "/c"] },
              want: "Stereo · DSD64 · 6 tracks · CD 1 of 2 · CD 3 of a box set · also in 3 more places" },
            { tag: "one more place", r: { alsoAt: ["/a"] }, want: "also in 1 more place" },
            { tag: "nothing", r: {}, want: "" },
        ]
    }
    function test_formatSmall(data) {
        const v = reset(dirA)
        compare(v.formatSmall(data.r), data.want)
    }

    function test_rowDetailsText_data() {
        return [
            { tag: "reference", count: 3, r: { hint: "A: the other versions in this list are compared with this one" },
              want: "The other versions in this list are compared with this one." },
            { tag: "other stream with a loudness sentence", count: 3,
              r: { hint: "same disc, other stream. About 2 LU louder than A." },
              want: "Another sound on the same disc. About 2 LU louder than A." },
            { tag: "other stream alone", count: 3, r: { hint: "same disc, other stream" }, want: "Another sound on the same disc." },
            { tag: "plays by default, why", count: 3, r: { byDefault: true, defaultWhy: "the best sound you have" },
              want: "Plays when you choose the album, the best sound you have." },
            { tag: "plays by default with one version", count: 1, r: { byDefault: true }, want: "" },
            { tag: "both figures, first song first", count: 2,
              r: { loud: { album: { lufs: -14.2, lra: 6.5, dr: 9, peak: -0.3 }, first: { lufs: -13.9, dr: 8 } } },
              want: "First song:  \u221213.9 LUFS · LRA - LU · DR 8 · true peak - dBTP\n"
                    + "Whole album:  \u221214.2 LUFS · LRA 6.5 LU · DR 9 · true peak \u22120.3 dBTP" },
            { tag: "surround", count: 2, r: { loud: { unsupported: true } }, want: "Loudness: surround can't be measured yet." },
        ]
    }
    function test_rowDetailsText(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, { count: data.count, groups: [] })
        compare(v.rowDetailsText(data.r), data.want)
    }

    function test_rowDetails_data() {
        return [
            { tag: "reference with copies",
              r: { dir: "/a", alsoAt: ["/b", "/c"], medium: "CD", tracks: 6, time: "24:00", note: "remaster",
                   rel: { kind: "ref", label: "Reference" }, hint: "A: the other versions in this list are compared with this one" },
              want: "CD · remaster · 6 tracks · 24:00 · also in 2 more places\nReference\n"
                    + "The other versions in this list are compared with this one.\n/a\n/b\n/c" },
            { tag: "two relations with a detail",
              r: { dir: "/m", badge: "MP3", rel: { kind: "same", label: "Same track list" },
                   relLoud: { kind: "same", label: "Same mastering", detail: "0.1 LU apart" } },
              want: "MP3\nSame mastering (0.1 LU apart)\nSame track list\n/m" },
        ]
    }
    function test_rowDetails(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, { count: 3, groups: [] })
        compare(v.rowDetails(data.r), data.want)
    }

    function test_firstRowOf_data() {
        return [
            { tag: "plain folder", dir: "/music/X mp3", way: "", want: true },
            { tag: "first stream of a disc", dir: "/music/X.iso", way: "sacd/0", want: true },
            { tag: "second stream of a disc", dir: "/music/X.iso", way: "sacd/1", want: false },
            { tag: "second Blu-ray stream", dir: "/music/X bluray", way: "bd:1:b", want: false },
            { tag: "not in the list", dir: "/elsewhere", way: "", want: false },
        ]
    }
    function test_firstRowOf(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        // A copy of the row, as a delegate holds it.
        compare(v.firstRowOf({ dir: data.dir, wayKey: data.way === "" ? undefined : data.way }), data.want)
    }

    function test_lossy_data() {
        return ["MP3", "aac", "Ogg", "WMA", "OPUS", "M4A"].map(b => ({ tag: b, b: b, want: true }))
               .concat([{ tag: "FLAC", b: "FLAC", want: false }, { tag: "96kHz", b: "96kHz", want: false },
                        { tag: "none", b: undefined, want: false }])
    }
    function test_lossy(data) {
        const v = reset(dirA)
        compare(v.lossy(data.b), data.want)
    }

    // ---- Measuring --------------------------------------------------------------------------------
    function test_measuring() {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        compare(fakeLib.log, [])
        // Closed: progress changes nothing, a stored measurement asks nothing.
        fakeLib.loudnessProgress(dirB, "", 0.5)
        compare(v.loudProgress, {})
        fakeLib.loudnessChanged(dirB, "")
        compare(asked(), ["versionsLater(" + dirA + ")"])

        v.open = true
        compare(fakeLib.log, ["measure(" + dirA + ")"])
        fakeLib.loudnessProgress(dirB, "", 0.25)
        fakeLib.loudnessProgress(dirSacd, "sacd/0", 0.5)
        compare(v.loudProgress, { [dirB + "|"]: 0.25, [dirSacd + "|sacd/0"]: 0.5 })
        const before = v.loudProgress
        fakeLib.loudnessChanged(dirB, "")
        verify(v.loudProgress !== before, "the map is replaced, not changed in place")
        compare(v.loudProgress, { [dirSacd + "|sacd/0"]: 0.5 })
        compare(asked(), ["versionsLater(" + dirA + ")", "versionsLater(" + dirA + ")"])

        v.open = false
        compare(fakeLib.log, ["measure(" + dirA + ")", "measure()"])
        compare(v.loudProgress, {})

        // Leaving the page with the list open stops the measuring and closes the details.
        v.open = true
        v.detOpen = dirB + "|"
        fakeWindow.npPath = dirB
        compare(fakeLib.log[fakeLib.log.length - 1], "measure()")
        compare(v.detOpen, "")
        compare(v.open, false)
    }

    function test_measuringStopsWhenThePageEnds() {
        reset(dirA)
        const v = versionsMaker.createObject(testCase)
        v.open = true
        fakeLib.log = []
        v.destroy()
        tryCompare(fakeLib, "log", ["measure()"])
    }

    // ---- Choices ----------------------------------------------------------------------------------
    function test_star_data() {
        return [
            { tag: "Blu-ray stream: the stream first, then the star", dir: "/music/X bluray", way: "bd:1:b",
              wayDisc: "/music/X bluray/BDMV", starred: false,
              lib: ["bd-choice", "star(/music/X bluray,bd:1:b,true)"], eng: ["bd(/music/X bluray/BDMV,1,bd:1:b)"], refresh: 1 },
            { tag: "taking it off keeps the stream", dir: "/music/X bluray", way: "bd:1:b",
              wayDisc: "/music/X bluray/BDMV", starred: true, lib: ["star(/music/X bluray,bd:1:b,false)"], eng: [], refresh: 0 },
            { tag: "SACD area: the star alone", dir: "/music/X.iso", way: "sacd/1", wayDisc: "/music/X.iso", starred: false,
              lib: ["star(/music/X.iso,sacd/1,true)"], eng: [], refresh: 0 },
            { tag: "plain folder", dir: "/music/X mp3", way: "", wayDisc: "", starred: false,
              lib: ["star(/music/X mp3,,true)"], eng: [], refresh: 0 },
        ]
    }
    function test_star(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        fakeWays.bdDisc = "/music/X bluray/BDMV"
        const r = Object.assign({}, rowOf(v, data.dir, data.way), { starred: data.starred })
        v.toggleStar(r)
        compare(fakeLib.log, data.lib)
        compare(fakeEng.log, data.eng)
        compare(fakeWays.refreshed, data.refresh, "the page's own chooser reads its ways again")
    }

    function test_chooseWayDvdAudio() {
        const v = reset(dirA)
        fakeWays.iso = "/music/Y.iso"
        v.chooseWay({ dir: "/music/Y.iso", wayKind: "dvda", wayKey: "dvda:2", wayDisc: "/music/Y.iso" })
        compare(fakeEng.log, ["dvda(/music/Y.iso,dvda:2)"])
        compare(fakeWays.refreshed, 1)
        v.chooseWay({ dir: "/music/Z.iso", wayKind: "dvda", wayKey: "dvda:1", wayDisc: "/music/Z.iso" })
        compare(fakeWays.refreshed, 1, "another disc leaves the page's chooser alone")
        v.chooseWay({ dir: "/music/Z.iso", wayKind: "dvda" })
        compare(fakeEng.log.length, 2, "no key, no choice")
    }

    // ---- Switching versions while one plays ----------------------------------------------------
    function playingFrom(dir, idx, ms) {
        fakeWindow.npAlbum = { path: dir }
        fakeWindow.npIndex = idx
        fakeWindow.npKey = "album:" + dir
        fakeEng.playing = true
        fakeEng.position = ms
    }
    function test_openVersion_data() {
        return [
            { tag: "same song from the same moment", from: "/music/X quiet", to: "/music/X (2019 remaster)", way: "",
              align: { index: 3, same: true, secs: 240 }, want: ["openAlbum(/music/X (2019 remaster))", "playTrack(3)"],
              seek: ["seek(190000)"], note: "" },
            { tag: "a shorter track: 3 s before its end", from: "/music/X quiet", to: "/music/X (2019 remaster)", way: "",
              align: { index: 3, same: true, secs: 185 }, want: ["openAlbum(/music/X (2019 remaster))", "playTrack(3)"],
              seek: ["seek(182000)"], note: "" },
            { tag: "from what played last while the page opened", from: "/music/X quiet", to: "/music/X (2019 remaster)",
              way: "", align: { index: 3, same: true, secs: 240 }, opening: 450,
              want: ["openAlbum(/music/X (2019 remaster))", "playTrack(3)"], seek: ["seek(190450)"], note: "" },
            { tag: "the song is missing", from: "/music/X quiet", to: "/music/X mp3", way: "",
              align: { index: -1, same: false, secs: 0 }, want: ["openAlbum(/music/X mp3)", "playTrack(0)"], seek: [],
              note: "This song isn't on that version, so it starts from the beginning" },
            { tag: "the next song", from: "/music/X quiet", to: "/music/X mp3", way: "",
              align: { index: 4, same: false, secs: 200 }, want: ["openAlbum(/music/X mp3)", "playTrack(4)"], seek: [],
              note: "This song isn't on that version, so it goes on with the next one" },
            { tag: "the playing row only opens", from: "/music/X quiet", to: "/music/X quiet", way: "",
              align: {}, want: ["openAlbum(/music/X quiet)"], seek: [], note: "" },
            { tag: "another area of the playing disc", from: "/music/X.iso", to: "/music/X.iso", way: "sacd/1",
              align: {}, want: ["openAlbum(/music/X.iso)", "playTrack(3)"], seek: ["seek(190000)"], note: "", area: 1 },
        ]
    }
    function test_openVersion(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        fakeLib.albums = { [data.to]: { path: data.to, title: "X" } }
        fakeLib.align = data.align
        playingFrom(data.from, 3, 190000)
        fakeWindow.playsOnWhileOpening = data.opening !== undefined ? data.opening : 0
        const r = rowOf(v, data.to, data.way)
        verify(r !== null)
        v.openVersion(data.to, true, r)
        compare(fakeWindow.log, data.want)
        compare(fakeEng.log, data.seek)
        compare(fakeWindow.versionNote, data.note)
        if (data.area !== undefined)
            compare(fakeWindow.npActiveArea, data.area)
    }

    function test_openVersionWithoutSeeking_data() {
        return [
            { tag: "nothing plays", set: () => {} },
            { tag: "a playlist plays", set: () => { playingFrom(dirC, 3, 190000); fakeWindow.npKey = "pl:7" } },
            { tag: "the phone is the output", set: () => { playingFrom(dirC, 3, 190000); fakeRemote.phoneActive = true } },
            { tag: "something else plays", set: () => playingFrom("/music/Other", 3, 190000) },
        ]
    }
    function test_openVersionWithoutSeeking(data) {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        fakeLib.albums = { [dirB]: { path: dirB, title: "X" } }
        data.set()
        v.openVersion(dirB, true, rowOf(v, dirB, ""))
        compare(fakeWindow.log, ["openAlbum(" + dirB + ")", "playTrack(0)"])
        compare(fakeEng.log, [])
        compare(fakeWindow.versionNote, "")
        verify(fakeLib.log.every(s => !s.startsWith("align")))
    }

    function test_openVersionWithoutPlaying() {
        const v = reset(dirA)
        fakeLib.versionsReady(dirA, answerX())
        fakeLib.albums = { "/copies/X a": { path: "/copies/X a", title: "X" }, [dirB]: { path: dirB } }
        playingFrom(dirC, 3, 190000)
        v.openVersion("/copies/X a", false, undefined)
        compare(fakeWindow.log, ["openAlbum(/copies/X a)"])
        compare(fakeEng.log, [])
        // An album without a title does nothing at all.
        fakeWindow.log = []
        v.openVersion(dirB, true, rowOf(v, dirB, ""))
        v.openVersion("/nowhere", true, undefined)
        compare(fakeWindow.log, [])
    }

    // ---- The list -----------------------------------------------------------------------------------
    property var lists: []
    // The list goes before the versions item it reads.
    function cleanup() {
        for (const l of lists) {
            if (l)
                l.destroy()
        }
        lists = []
        wait(0)
    }
    // Scrolls the list so that an item of it stands in the window.
    function bringIntoView(list, item) {
        waitForRendering(list)
        list.y = 0
        const at = item.mapToItem(testCase, 0, 0).y
        if (at > 400)
            list.y = 400 - at
        waitForRendering(list)
    }
    function makeList(width, answer) {
        const v = reset(dirA)
        const list = createTemporaryObject(listMaker, testCase, { width: width })
        lists.push(list)
        fakeLib.versionsReady(dirA, answer)
        v.open = true
        waitForRendering(list)
        return list
    }
    function rowsOf(list) {
        const out = []
        for (let i = 0; i < list.blocks.children.length; ++i) {
            const e = list.blocks.children[i]
            if (e.body && e.body.entryKind === "row")
                out.push(e.body)
        }
        return out
    }
    function rowItem(list, dir, way) {
        return rowsOf(list).find(r => r.r && r.r.dir === dir && (r.r.wayKey || "") === (way || "")) || null
    }
    function groupHeads(list) {
        const out = []
        for (let i = 0; i < list.blocks.children.length; ++i) {
            const e = list.blocks.children[i]
            if (e.body && e.body.entryKind === "group")
                out.push(findChild(e.body, "groupHead").text)
        }
        return out
    }

    function test_listWidths_data() {
        return [
            { tag: "639 px is narrow", w: 639, narrow: true },
            { tag: "640 px is wide", w: 640, narrow: false },
            { tag: "1000 px", w: 1000, narrow: false },
        ]
    }
    function test_listWidths(data) {
        const list = makeList(data.w, answerX())
        compare(list.cols.narrow, data.narrow)
        compare(list.colHead.visible, !data.narrow)
        if (data.w === 640)
            compare(list.cols.rest, 384)
        const row = rowItem(list, dirA, "")
        if (data.narrow) {
            compare(row.relCell.x, 44)
            compare(row.ruler.x, 44)
            compare(row.relCell.y, findChild(row, "versionCell").y + findChild(row, "versionCell").height + 4)
            compare(row.ruler.y, row.relCell.y + row.relCell.height + 6)
            compare(row.ruler.width, Math.max(70, Math.min(300, data.w - 116 - 116)))
            compare(row.line.height, row.ruler.y + 18 + 8)
        } else {
            compare(row.relCell.x, 44 + list.cols.wVer + 10)
            compare(row.ruler.x, list.cols.rulX)
            compare(row.peakCell.x + 52, data.w - 76, "the PEAK column ends where the tick's place begins")
        }
        // The three numbers stay inside the row.
        verify(row.peakCell.x + row.peakCell.width <= row.star.x + 0.5)
    }

    function test_narrowWithOneVersion() {
        const a = answerX()
        a.count = 1
        const list = makeList(500, a)
        const row = rowItem(list, dirA, "")
        const ver = findChild(row, "versionCell")
        compare(row.relCell.visible, false)
        compare(row.ruler.y, ver.y + ver.height + 10, "10 px under the version cell")
    }

    function test_emptyScale() {
        const list = makeList(1000, { count: 2, badgeKind: "versions", badgeN: 2,
                                      groups: [{ edition: {}, badge: "FLAC", rows: [{ dir: dirA, here: true, badge: "FLAC" },
                                                                                      { dir: dirB, badge: "MP3" }] }] })
        compare(findChild(list.colHead, "headLo").text, "-24")
        compare(findChild(list.colHead, "headHi").text, "-8")
        compare(groupHeads(list), ["Edition not identified"])
        for (const row of rowsOf(list)) {
            compare(findChild(row.ruler, "ticks").count, 17)
            compare(row.dot.visible, false)
            compare(findChild(row.ruler, "refLine").visible, false)
            compare(row.lufsCell.text, "-")
            compare(row.drCell.text, "-")
            compare(row.peakCell.text, "-")
            sameColor(row.lufsCell.color, fakeWindow.dim)
        }
    }

    function test_rowsOfX() {
        const list = makeList(1000, answerX())
        compare(rowsOf(list).length, 7)
        compare(groupHeads(list), ["Label  ·  L-1  ·  2019  ·  Digital Media", "Edition not identified"])
        const v = fakePage.versionsInfo
        // -20.3 (first song) to -14.2: a scale from -22 to -13, the reference at -14.26.
        compare(v.lufsLo, -22)
        compare(v.lufsHi, -13)
        compare(findChild(list.colHead, "headLo").text, "-22")

        const ref = rowItem(list, dirA, "")
        compare(ref.headText.text, "Hi-res 24/96")
        compare(findChild(ref, "thisAlbumMark").visible, true)
        compare(findChild(ref, "playsMark").visible, true)
        compare(findChild(ref, "smallLine").text, "6 tracks · 24:00 · also in 2 more places")
        compare(ref.lufsCell.text, "\u221214.3")
        compare(ref.lufsCell.font.italic, false)
        compare(ref.dot.filled, false, "the reference's dot is hollow")
        sameColor(ref.dot.border.color, fakeWindow.gold)
        compare(findChild(ref, "firstSongLine").visible, false)
        const refLine = findChild(ref.ruler, "refLine")
        compare(refLine.visible, true)
        fuzzyCompare(refLine.x, ref.dot.x + 6, 0.01)
        compare(ref.star.visible, true)

        const mp3 = rowItem(list, dirB, "")
        compare(mp3.dot.filled, true)
        compare(mp3.peakCell.text, "+0.4")
        sameColor(mp3.peakCell.color, fakeWindow.parchment, "a lossy copy's overs are its decoder's")
        compare(findChild(mp3, "thisAlbumMark").visible, false)
        compare(findChild(mp3, "playsMark").visible, false)
        const labels = findChild(mp3.relCell, "relLabel")
        verify(labels !== null)
        compare(labels.text, "Same mastering", "the loudness verdict leads a plain same")

        const quiet = rowItem(list, dirC, "")
        compare(quiet.lufsCell.text, "\u221220.3")
        compare(quiet.lufsCell.font.italic, true)
        compare(quiet.dot.filled, false)
        sameColor(quiet.dot.border.color, Pal.gold23)
        compare(findChild(quiet, "firstSongLine").visible, true)
        compare(quiet.peakCell.text, "0.0")
        sameColor(quiet.peakCell.color, Pal.red14, "+0.04 on a FLAC is over full scale")
        compare(quiet.drCell.text, "12")

        const surround = rowItem(list, dirSacd, "sacd/1")
        compare(surround.sub, true)
        compare(surround.headText.text, "Surround 5.1 · DSD64")
        compare(surround.lufsCell.text, "n/a")
        compare(surround.lufsTip(), "Surround can't be measured yet")
        compare(surround.playButton.width, 22)
        compare(findChild(surround, "smallLine").visible, false)
        compare(surround.star.visible, true, "a further stream with a key has its star")

        const bd = rowItem(list, dirBd, "")
        verify(bd === null)
        const bdA = rowItem(list, dirBd, "bd:1:a")
        compare(bdA.dot.visible, false, "figures without a loudness give no dot")
        compare(bdA.lufsCell.text, "-")
        compare(bdA.drCell.text, "10")
        compare(bdA.peakCell.text, "\u22121.2")
    }

    function test_peak_data() {
        return [
            { tag: "+0.4 on a FLAC", badge: "FLAC", peak: 0.4, text: "+0.4", red: true },
            { tag: "+0.4 on a hi-res folder", badge: "96kHz", peak: 0.4, text: "+0.4", red: true },
            { tag: "+0.4 on an MP3", badge: "MP3", peak: 0.4, text: "+0.4", red: false },
            { tag: "+0.4 on an M4A", badge: "m4a", peak: 0.4, text: "+0.4", red: false },
            { tag: "-0.04", badge: "FLAC", peak: -0.04, text: "0.0", red: false },
            { tag: "+0.04", badge: "FLAC", peak: 0.04, text: "0.0", red: true },
            { tag: "exactly 0", badge: "FLAC", peak: 0, text: "0.0", red: false },
        ]
    }
    function test_peak(data) {
        const list = makeList(1000, { count: 2, badgeKind: "versions", badgeN: 2, groups: [{ edition: {}, rows: [
            { dir: dirA, badge: data.badge, loud: { album: { lufs: -10, dr: 6, peak: data.peak } } }, { dir: dirB }] }] })
        const row = rowItem(list, dirA, "")
        compare(row.peakCell.text, data.text)
        sameColor(row.peakCell.color, data.red ? Pal.red14 : fakeWindow.parchment)
    }

    function test_progress_data() {
        return [
            { tag: "0%", f: 0, want: "0%" },
            { tag: "46%", f: 0.456, want: "46%" },
            { tag: "37%", f: 0.374, want: "37%" },
        ]
    }
    function test_progress(data) {
        const list = makeList(1000, answerX())
        fakeLib.loudnessProgress(dirSacd, "sacd/0", data.f)
        const row = rowItem(list, dirSacd, "sacd/0")
        compare(row.lufsCell.text, data.want)
        compare(row.lufsTip(), "Being measured now")
    }

    function test_measuredStepByStep() {
        // A row shows its progress, then its first-song figures, then the whole album's.
        const a = answerX()
        const list = makeList(1000, a)
        const v = fakePage.versionsInfo
        fakeLib.loudnessProgress(dirSacd, "sacd/0", 0.5)
        const row = rowItem(list, dirSacd, "sacd/0")
        compare(row.lufsCell.text, "50%")
        fakeLib.loudnessChanged(dirSacd, "sacd/0")
        compare(fakePage.calls[fakePage.calls.length - 1], "versionsLater(" + dirA + ")")
        const b = answerX()
        rowOf({ groups: b.groups }, dirSacd, "sacd/0").loud = { sound: "sacd/0", first: { lufs: -19.96, dr: 11, peak: -2 } }
        fakeLib.versionsReady(dirA, b)
        compare(rowItem(list, dirSacd, "sacd/0"), row, "the row is kept, not made anew")
        compare(row.lufsCell.text, "\u221220.0")
        compare(row.lufsCell.font.italic, true)
        sameColor(row.dot.border.color, Pal.gold23)
        compare(findChild(row, "firstSongLine").visible, true)
        const c = answerX()
        rowOf({ groups: c.groups }, dirSacd, "sacd/0").loud = { sound: "sacd/0", first: { lufs: -19.96 },
                                                                 album: { lufs: -20.1, dr: 11, peak: -1.5 } }
        fakeLib.versionsReady(dirA, c)
        compare(row.lufsCell.text, "\u221220.1")
        compare(row.lufsCell.font.italic, false)
        compare(row.dot.filled, true)
        compare(findChild(row, "firstSongLine").visible, false)
        verify(v.lufsLo <= -22)
    }

    function test_oneVersion() {
        const a = { count: 1, badgeKind: "versions", badgeN: 1,
                    groups: [{ edition: { gid: "e" }, badge: "FLAC",
                               rows: [{ dir: dirA, badge: "FLAC", byDefault: true, rel: { kind: "ref", label: "Reference" },
                                        loud: { sound: "", album: { lufs: -11, dr: 7, peak: -0.1 } } }] }] }
        const list = makeList(1000, a)
        const row = rowItem(list, dirA, "")
        compare(list.colHead.visible, false)
        compare(row.relCell.visible, false)
        compare(row.star.visible, false)
        compare(findChild(row, "playsMark").visible, false)
        compare(findChild(row, "thisAlbumMark").visible, true)
        compare(row.ruler.visible, true)
        compare(row.lufsCell.text, "\u221211.0")
        compare(row.drCell.text, "7")
        compare(list.separateLine.visible, false)
        compare(list.cdsLine.visible, false)
    }

    function test_details() {
        const list = makeList(1000, answerX())
        const v = fakePage.versionsInfo
        const ref = rowItem(list, dirA, "")
        compare(ref.details.visible, false)
        waitForRendering(list)
        mouseClick(ref.line, ref.line.width / 2 - 40, 6)
        compare(v.detOpen, dirA + "|")
        compare(ref.details.visible, true)
        compare(ref.detailsText.text.split("\n")[0], "The other versions in this list are compared with this one.")
        const lines = []
        for (let i = 0; i < ref.details.children.length; ++i) {
            const t = findChild(ref.details.children[i], "pathText")
            if (t)
                lines.push(t.text)
        }
        compare(lines, ["this album · [" + dirA + "]", "same files · [/copies/X a]", "same files · [/copies/X b]"])
        compare(ref.notVersionLink.visible, true)
        // Another row's tap closes these.
        const mp3 = rowItem(list, dirB, "")
        waitForRendering(list)
        mouseClick(mp3.line, 200, 6)
        compare(v.detOpen, dirB + "|")
        compare(ref.details.visible, false)
        // A tap on the play button or the star never opens or closes details.
        fakeLib.albums = { [dirB]: { path: dirB, title: "X" } }
        waitForRendering(list)
        mouseClick(mp3.playButton)
        compare(v.detOpen, dirB + "|")
        waitForRendering(list)
        mouseClick(mp3.star)
        compare(v.detOpen, dirB + "|")
        compare(fakeLib.log[fakeLib.log.length - 1], "star(" + dirB + ",,true)")
        waitForRendering(list)
        mouseClick(mp3.line, 200, 6)
        compare(v.detOpen, "")
        // The second stream of a disc does not offer "Not a version".
        v.detOpen = dirBd + "|bd:1:b"
        const bdB = rowItem(list, dirBd, "bd:1:b")
        compare(bdB.notVersionLink.visible, false)
        compare(bdB.detailsText.text, "Another sound on the same disc. About 2 LU louder than A.")
        v.detOpen = dirBd + "|bd:1:a"
        const bdA = rowItem(list, dirBd, "bd:1:a")
        compare(bdA.notVersionLink.visible, true)
        bringIntoView(list, bdA.notVersionLink)
        waitForRendering(list)
        mouseClick(bdA.notVersionLink)
        compare(fakeLib.log[fakeLib.log.length - 1], "notAVersion(" + dirBd + ",true)")
    }

    function test_starHiddenOnAStreamWithoutKey() {
        const a = answerX()
        delete a.groups[1].rows[3].wayKey
        const list = makeList(1000, a)
        const sub = rowsOf(list).find(r => r.r.dir === dirBd && r.sub)
        compare(sub.star.visible, false)
    }

    function test_rowMenu_data() {
        return [
            { tag: "three places", dir: "/music/X (2019 remaster)",
              want: ["Copy path 1", "Copy path 2", "Copy path 3", "Open folder 1", "Open folder 2", "Open folder 3", "Copy details"] },
            { tag: "one place", dir: "/music/X mp3", want: ["Copy path", "Open folder", "Copy details"] },
        ]
    }
    function test_rowMenu(data) {
        const list = makeList(1000, answerX())
        const row = rowItem(list, data.dir, "")
        waitForRendering(list)
        mouseClick(row.line, 300, 8, Qt.RightButton)
        tryCompare(row.rowMenu, "opened", true)
        const texts = []
        for (let i = 0; i < row.rowMenu.count; ++i)
            texts.push(row.rowMenu.itemAt(i).text)
        compare(texts, data.want)
        compare(fakePage.versionsInfo.detOpen, "", "the right button opens no details")
        // Copy path 3 (or the only one) copies the full path of that place.
        const last = data.want.length === 3 ? 0 : 2
        const place = row.places[last]
        row.rowMenu.itemAt(last).triggered()
        compare(fakeWindow.log[fakeWindow.log.length - 1], "copy(" + paths.full(place) + ")")
        compare(paths.full(place), place, "a path stays as it is")
        row.rowMenu.itemAt(data.want.length - 1).triggered()
        compare(fakeWindow.log[fakeWindow.log.length - 1], "copy(" + fakePage.versionsInfo.rowDetails(row.r) + ")")
        row.rowMenu.close()
    }

    function test_copyPathOfALocationKey() {
        // A location key is turned into its folder by the program's paths, never copied as it is.
        const key = "@41/Music/X"
        const a = answerX()
        a.groups[0].rows[1].dir = key
        const list = makeList(1000, a)
        const row = rowItem(list, key, "")
        row.openMenu(10, 10)
        tryCompare(row.rowMenu, "opened", true)
        row.rowMenu.itemAt(0).triggered()
        const copied = fakeWindow.log[fakeWindow.log.length - 1]
        compare(copied, "copy(" + paths.full(key) + ")")
        verify(copied !== "copy(" + key + ")")
        row.rowMenu.close()
    }

    function test_newAnswerKeepsMenuAndSelection() {
        const list = makeList(1000, answerX())
        const v = fakePage.versionsInfo
        const row = rowItem(list, dirA, "")
        v.detOpen = dirA + "|"
        row.detailsText.select(4, 20)
        const picked = row.detailsText.selectedText
        verify(picked.length > 0)
        waitForRendering(list)
        mouseClick(row.line, 300, 8, Qt.RightButton)
        tryCompare(row.rowMenu, "opened", true)
        const first = row.rowMenu.itemAt(0)
        // A quick answer and a complete one: the same rows, one of them now measured.
        const b = answerX()
        rowOf({ groups: b.groups }, dirSacd, "sacd/0").loud = { sound: "sacd/0", album: { lufs: -20, dr: 11, peak: -2 } }
        fakeLib.versionsReady(dirA, b)
        compare(rowItem(list, dirA, ""), row)
        compare(row.rowMenu.opened, true)
        compare(row.rowMenu.itemAt(0), first)
        compare(row.detailsText.selectedText, picked)
        compare(v.detOpen, dirA + "|")
        // An answer without a row drops only that row; the others stay.
        const c = answerX()
        c.groups[0].rows.splice(2, 1)
        c.count = 4
        fakeLib.versionsReady(dirA, c)
        compare(rowsOf(list).length, 6)
        compare(rowItem(list, dirC, ""), null)
        compare(rowItem(list, dirA, ""), row)
        row.rowMenu.close()
    }

    function test_wallLines_data() {
        return [
            { tag: "versions together", a: { separated: false }, sep: "Show these separately on the wall ›",
              sepCall: "separately(" + "/music/X (2019 remaster)" + ",true)", cds: false },
            { tag: "versions apart", a: { separated: true }, sep: "Shown separately on the wall · Group them again ›",
              sepCall: "separately(" + "/music/X (2019 remaster)" + ",false)", cds: false },
            { tag: "3 CDs", a: { partOf: 3, cdsApart: false }, sep: "Show these separately on the wall ›",
              cds: "Show the CDs separately on the wall ›", cdsCall: "cdsApart(/music/X (2019 remaster),true)" },
            { tag: "3 CDs apart", a: { partOf: 3, cdsApart: true }, sep: "Show these separately on the wall ›",
              cds: "Each CD has its own tile on the wall · Gather the CDs again ›", cdsCall: "cdsApart(/music/X (2019 remaster),false)" },
            { tag: "3 CDs of a box", a: { partOf: 3, box: { discs: 9, cds: [{ n: 1, here: true }] } },
              sep: "Show these separately on the wall ›", cds: false },
        ]
    }
    function test_wallLines(data) {
        const list = makeList(1000, Object.assign(answerX(), data.a))
        compare(list.separateLine.visible, true)
        compare(list.separateLine.text, data.sep)
        if (data.sepCall) {
            waitForRendering(list)
            mouseClick(list.separateLine)
            compare(fakeLib.log[fakeLib.log.length - 1], data.sepCall)
        }
        compare(list.cdsLine.visible, data.cds !== false)
        if (data.cds !== false) {
            compare(list.cdsLine.text, data.cds)
            waitForRendering(list)
            mouseClick(list.cdsLine)
            compare(fakeLib.log[fakeLib.log.length - 1], data.cdsCall)
        }
    }

    function test_separatedWithOneVersionLeft() {
        const list = makeList(1000, { count: 1, separated: true, badgeKind: "versions", badgeN: 1,
                                      groups: [{ edition: {}, rows: [{ dir: dirA }] }] })
        compare(list.separateLine.visible, true)
        compare(list.separateLine.text, "Shown separately on the wall · Group them again ›")
    }

    function test_listHiddenUntilOpenWithGroups() {
        const v = reset(dirA)
        const list = createTemporaryObject(listMaker, testCase, { width: 900 })
        lists.push(list)
        compare(list.visible, false)
        v.open = true
        compare(list.visible, false, "no groups yet")
        fakeLib.versionsReady(dirA, answerX())
        compare(list.visible, true)
        v.open = false
        compare(list.visible, false)
    }
}
