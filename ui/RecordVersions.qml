import QtQuick
import "comparelevels.js" as Levels

// The other versions of the record page's record, as the library's request worker finds them:
// the badge under the title, the box the record is a CD of, and the versions and box folds. Only
// the answers for the page's folder are kept; the library may answer one folder twice (quickly,
// then completely) and each answer replaces the last. A plain object rather than an item: an
// item's own `data` is its list of children.
QtObject {
    id: versionsInfo

    required property var page
    readonly property var window: page.window

    readonly property bool visible: false

    property var data: ({})
    property bool open: false
    readonly property string askedFor: window && window.npPath ? String(window.npPath) : ""
    readonly property int count: data && data.count !== undefined ? Number(data.count) : 0
    readonly property string badgeKind: data && data.badgeKind ? String(data.badgeKind) : ""
    readonly property int badgeN: data && data.badgeN !== undefined ? Number(data.badgeN) : 0
    readonly property var groups: data && data.groups ? data.groups : []
    readonly property var box: data && data.box && data.box.cds ? data.box : null
    property bool boxOpen: false
    readonly property int boxHere: {
        if (!box)
            return 0
        for (const cd of box.cds) {
            if (cd && cd.here === true)
                return Number(cd.n)
        }
        return 0
    }
    // ---- The comparison of versions ---------------------------------------------------------
    // The application's one comparison session; tests hand in a stand-in with the same members.
    property var cmp: window ? window.compareObj : null
    readonly property string cmpPhase: cmp ? str(cmp.phase) : "idle"
    // The ticked rows before a start, A first; replaced, never changed in place.
    property var picks: []
    // A comparison of this record's versions: the work page's comparisons of performances, also
    // made on this computer with the first performance's album as their page, are not this page's.
    readonly property bool cmpOpen: {
        if (!cmp || cmpPhase === "idle" || askedFor === "" || str(cmp.pageDir) !== askedFor)
            return false
        const first = cmp.picks && cmp.picks.length > 0 ? cmp.picks[0] : null
        return !(first && first.perf === true)
    }
    readonly property bool cmpPrep: cmpOpen && cmpPhase === "preparing"
    readonly property bool cmpReady: cmpOpen && !!cmp && cmp.ready === true
    readonly property bool cmpEnded: cmpOpen && cmpPhase === "ended"
    readonly property string cmpEndWhy: cmp ? str(cmp.endWhy) : ""
    readonly property var cmpRows: cmp && cmp.picks ? cmp.picks : []
    readonly property var cmpProgress: cmp && cmp.progress ? cmp.progress : []
    readonly property var cmpResult: cmp && cmp.result ? cmp.result : ({})
    readonly property string cmpError: cmp ? str(cmp.error) : ""
    readonly property string cmpSong: cmp ? str(cmp.song) : ""
    readonly property int cmpLevel: cmp && isNum(cmp.level) ? Number(cmp.level) : 0
    readonly property int cmpSel: cmp && isNum(cmp.selected) ? Number(cmp.selected) : 0
    property bool cmpScrollPending: false
    readonly property string cmpFrom: cmp && cmp.ownerKind === "remote"
                                      ? "  \u00b7  FROM " + str(cmp.ownerName).toUpperCase() : ""
    readonly property bool blindOn: !!cmp && cmp.blindOn === true
    readonly property bool blindIntro: !!cmp && cmp.blindIntro === true
    readonly property bool blindDone: !!cmp && cmp.blindDone === true
    readonly property int blindRound: cmp && isNum(cmp.blindRound) ? Number(cmp.blindRound) : 0
    readonly property int blindRounds: cmp && isNum(cmp.blindRounds) ? Number(cmp.blindRounds) : 0
    readonly property int blindSel: cmp && isNum(cmp.blindSel) ? Number(cmp.blindSel) : 0
    readonly property int blindMax: cmp && isNum(cmp.blindMax) ? Number(cmp.blindMax) : 30
    // A song change made in a blind test's introduction waits here to return to the blind test.
    property bool blindAgain: false
    readonly property bool canChangeSong: cmpOpen && (!blindOn || blindIntro)
    readonly property bool cmpKeys: cmpOpen && cmpReady && !cmpEnded && !!window && window.screen === "nowplaying"
                                    && window.lightboxOpen !== true && !(blindOn && (blindIntro || blindDone))
    property bool cmpShowRows: false
    property bool cmpLevelOpen: false
    readonly property var cmpLevelWhy: Levels.why
    readonly property var cmpLevelNames: Levels.names

    // The library and the engine; tests hand in stand-ins.
    property var lib: typeof library !== "undefined" ? library : null
    property var eng: typeof engine !== "undefined" ? engine : null

    // What is being measured now: folder + "|" + sound -> fraction done. Always replaced, never
    // changed in place, so that every row sees the change.
    property var loudProgress: ({})
    // The key of the one row whose details are open.
    property string detOpen: ""

    // One loudness scale for the whole list, with a margin of at least 1 LU on each side.
    readonly property var lufsSpan: {
        let lo = Infinity
        let hi = -Infinity
        let ref = null
        for (const g of groups) {
            for (const r of (g && g.rows ? g.rows : [])) {
                const n = figuresOf(r)
                if (!n || !isNum(n.lufs))
                    continue
                const v = Number(n.lufs)
                lo = Math.min(lo, v)
                hi = Math.max(hi, v)
                if (r.rel && r.rel.kind === "ref")
                    ref = v
            }
        }
        if (lo === Infinity)
            return { lo: -24, hi: -8, ref: null }
        return { lo: Math.floor(lo) - 1, hi: Math.ceil(hi) + 1, ref: ref }
    }
    readonly property int lufsLo: lufsSpan.lo
    readonly property int lufsHi: lufsSpan.hi
    readonly property var lufsRef: lufsSpan.ref

    readonly property var tips: ({
        lufs: "Integrated loudness (EBU R128, gated), measured at 48 kHz. SACD and DSD read about 6 dB lower "
              + "than the same master on CD. The DSD level convention, not the mastering.",
        dr: "Dynamic range as in the DR database (TT DR meter): how far the peaks stand above the loudest parts. "
            + "Higher = more dynamic. Measured at 48 kHz; another tool can differ by one.",
        tp: "The highest point of the waveform, including between samples (ITU-R BS.1770). Red above 0 dBTP: "
            + "the peaks go over full scale between samples. They can clip in some DACs and in MP3/AAC copies.",
        first: "Measured on the same song in every version, so they compare fairly.",
        album: "Measured over the whole album."
    })

    function str(v) {
        return v === undefined || v === null ? "" : String(v)
    }
    // A stored loudness may be missing (the table keeps no infinite or undefined value).
    function isNum(v) {
        return v !== undefined && v !== null && v !== "" && isFinite(Number(v))
    }
    function figuresOf(r) {
        const ld = r && r.loud ? r.loud : null
        if (!ld)
            return null
        return ld.album ? ld.album : (ld.first ? ld.first : null)
    }
    function rowKey(r) {
        return r ? str(r.dir) + "|" + str(r.wayKey) : "|"
    }
    function isSub(r) {
        return !!r && str(r.hint).startsWith("same disc, other stream")
    }
    function pathsOf(r) {
        if (!r || str(r.dir) === "")
            return []
        return [str(r.dir)].concat((r.alsoAt ? r.alsoAt : []).map(p => String(p)))
    }

    function firstRowOf(row) {
        if (!row)
            return false
        for (const g of groups) {
            for (const r of (g && g.rows ? g.rows : [])) {
                if (str(r.dir) === str(row.dir))
                    return str(r.wayKey) === str(row.wayKey)
            }
        }
        return false
    }

    function mediumOf(r) {
        if (!r)
            return ""
        const ed = page.editionInfo
        let word = str(r.medium) !== "" ? str(r.medium) : (ed ? ed.mediumWord(r.badge) : str(r.badge))
        const badge = str(r.badge)
        if (badge.endsWith("kHz") && word.indexOf(badge.substring(0, badge.length - 3)) < 0)
            word += " " + badge
        return word
    }
    function formatHead(r) {
        const m = mediumOf(r)
        return r && str(r.note) !== "" ? m + " · " + str(r.note) : m
    }
    function formatSmall(r) {
        if (!r)
            return ""
        const parts = []
        if (str(r.sound) !== "")
            parts.push(str(r.sound))
        if (isNum(r.tracks) && r.tracks !== false)
            parts.push(Number(r.tracks) + " tracks" + (str(r.time) !== "" ? " · " + str(r.time) : ""))
        if (str(r.part) !== "")
            parts.push(str(r.part))
        if (str(r.boxPart) !== "")
            parts.push(str(r.boxPart))
        const more = r.alsoAt ? r.alsoAt.length : 0
        if (more > 0)
            parts.push("also in " + more + (more === 1 ? " more place" : " more places"))
        return parts.join(" · ")
    }
    function formatOf(r) {
        if (!r)
            return ""
        let t = mediumOf(r)
        if (str(r.sound) !== "")
            t += " · " + str(r.sound)
        if (isNum(r.tracks))
            t += "  ·  " + Number(r.tracks) + " tr" + (str(r.time) !== "" ? " · " + str(r.time) : "")
        return t
    }

    function relOf(r) {
        if (!r)
            return []
        const a = r.rel && str(r.rel.label) !== "" ? r.rel : null
        const b = r.relLoud && str(r.relLoud.label) !== "" ? r.relLoud : null
        if (!a && !b)
            return []
        if (a && a.kind === "ref")
            return [a]
        if (!a)
            return [b]
        // Once the loudness verdict or the row's own figures are in, the lengths' "not measured yet"
        // would contradict them.
        const measured = !!b || figuresOf(r) !== null
        const lengths = measured && str(a.detail) === "loudness not measured yet"
                      ? Object.assign({}, a, { detail: "" }) : a
        if (!b)
            return [lengths]
        if (a.kind === "same" || a.kind === "none")
            return [b, lengths]
        return [lengths, b]
    }
    function relColor(kind, dot) {
        switch (kind) {
        case "ref":
            return window.gold
        case "same":
            return dot ? Pal.green02 : Pal.green05
        case "diff":
            return dot ? Pal.gold23 : Pal.paper05
        case "warn":
            return dot ? Pal.red12 : Pal.red22
        default:
            return dot ? Pal.ink64 : window.dim
        }
    }

    function num1(v) {
        if (!isNum(v))
            return "-"
        const x = Number(v)
        const t = Math.abs(x).toFixed(1)
        if (t === "0.0")
            return t
        return (x < 0 ? "\u2212" : "+") + t
    }
    function numLine(n) {
        if (!n)
            return ""
        return num1(n.lufs) + " LUFS · LRA " + (isNum(n.lra) ? Number(n.lra).toFixed(1) : "-")
                + " LU · DR " + (isNum(n.dr) ? String(n.dr) : "-")
                + " · true peak " + num1(n.peak) + " dBTP"
    }
    function lossy(badge) {
        return ["MP3", "AAC", "OGG", "WMA", "OPUS", "M4A"].indexOf(str(badge).toUpperCase()) >= 0
    }

    function rowDetailsText(r) {
        if (!r)
            return ""
        const lines = []
        let h = str(r.hint)
        const other = "same disc, other stream"
        if (h === "A: the other versions in this list are compared with this one") {
            h = "The other versions in this list are compared with this one."
        } else if (h.startsWith(other)) {
            let rest = h.substring(other.length)
            if (rest.startsWith("."))
                rest = rest.substring(1)
            h = "Another sound on the same disc." + rest
        }
        if (h !== "")
            lines.push(h)
        if (r.byDefault === true && count > 1)
            lines.push("Plays when you choose the album" + (str(r.defaultWhy) !== "" ? ", " + str(r.defaultWhy) : "") + ".")
        const ld = r.loud ? r.loud : ({})
        if (ld.first)
            lines.push("First song:  " + numLine(ld.first))
        if (ld.album)
            lines.push("Whole album:  " + numLine(ld.album))
        if (ld.unsupported === true)
            lines.push("Loudness: surround can't be measured yet.")
        return lines.join("\n")
    }
    function rowDetails(r) {
        if (!r)
            return ""
        const small = formatSmall(r)
        const lines = [formatHead(r) + (small !== "" ? " · " + small : "")]
        for (const e of relOf(r))
            lines.push(str(e.label) + (str(e.detail) !== "" ? " (" + str(e.detail) + ")" : ""))
        const t = rowDetailsText(r)
        if (t !== "")
            lines.push(t)
        for (const p of pathsOf(r))
            lines.push(p)
        return lines.join("\n")
    }

    // ---- Row actions ----------------------------------------------------------------------------
    function waysChooser() {
        const f = page.discFormats
        return f && f.dvdaWays ? f.dvdaWays : null
    }
    function chooseWay(r) {
        if (!r || str(r.wayKey) === "" || !eng)
            return
        if (r.wayKind === "bd")
            eng.setBlurayChoiceKey(str(r.wayDisc), isNum(r.wayRecord) ? Number(r.wayRecord) : 0, str(r.wayKey))
        else if (r.wayKind === "dvda")
            eng.setDvdAudioChoiceKey(str(r.wayDisc), str(r.wayKey))
        else
            return
        const ways = waysChooser()
        const disc = str(r.wayDisc)
        if (ways && disc !== "" && (disc === str(ways.iso) || disc === str(ways.bdDisc)))
            ways.refresh()
    }
    function toggleStar(r) {
        if (!r || !lib)
            return
        const on = r.starred !== true
        if (on)
            chooseWay(r)
        lib.setVersionStar(str(r.dir), str(r.wayKey), on)
    }
    function rowHolds(row, dir) {
        if (!row || str(row.dir) === "" || str(dir) === "")
            return false
        return str(row.dir) === str(dir) || (row.alsoAt ? row.alsoAt : []).some(p => String(p) === str(dir))
    }
    function playingHere() {
        const np = window.npAlbum && window.npAlbum.path ? String(window.npAlbum.path) : ""
        if (np === "" || Number(window.npIndex) < 0 || !eng || !(eng.playing || eng.paused))
            return ""
        const remote = window.remoteObj
        if (remote && remote.phoneActive === true)
            return ""
        if (typeof window.isTrackQueue === "function" && window.isTrackQueue(window.npKey))
            return ""
        for (const g of groups) {
            for (const r of (g && g.rows ? g.rows : [])) {
                if (rowHolds(r, np))
                    return np
            }
        }
        return ""
    }
    function isPlayingRow(row) {
        const np = playingHere()
        if (np === "" || !rowHolds(row, np))
            return false
        if (str(row.wayKind) === "")
            return true
        return row.wayKind === "sacd" && isNum(row.wayIndex) && Number(row.wayIndex) === Number(window.npActiveArea)
    }
    function openVersion(d, play, r) {
        const a = lib ? lib.albumByDir(str(d)) : null
        if (!a || !a.title)
            return
        const from = play ? playingHere() : ""
        const fromIdx = Number(window.npIndex)
        if (from !== "" && r && isPlayingRow(r)) {
            window.openAlbum(a)
            return
        }
        let m = null
        if (from !== "") {
            if (r ? rowHolds(r, from) : str(d) === from)
                m = { index: fromIdx, same: true, secs: 0 }
            else
                m = lib.alignVersionTrack(from, fromIdx, str(d))
        }
        const w = r && isNum(r.wayIndex) ? Number(r.wayIndex) : -1
        if (play)
            chooseWay(r)
        window.openAlbum(a)
        if (play && r && r.wayKind === "sacd" && w >= 0)
            window.npActiveArea = w
        if (!play)
            return
        if (!m) {
            window.playTrack(0)
            return
        }
        const idx = isNum(m.index) ? Number(m.index) : -1
        if (idx < 0) {
            window.playTrack(0)
            window.versionNote = qsTr("This song isn't on that version, so it starts from the beginning")
            return
        }
        // The position is read only now: the version that plays goes on while the page opens, and
        // the new one continues from what was heard last.
        let pos = eng ? Number(eng.position) : 0
        window.playTrack(idx)
        if (m.same === true && isNum(m.secs) && Number(m.secs) > 0)
            pos = Math.min(pos, Number(m.secs) * 1000 - 3000)
        if (m.same === true) {
            if (pos > 0)
                eng.seek(pos)
        } else {
            window.versionNote = qsTr("This song isn't on that version, so it goes on with the next one")
        }
    }

    // ---- Compare picks and the session ------------------------------------------------------
    function pickIndex(r) {
        return picks.indexOf(rowKey(r))
    }
    function playableForCompare(r) {
        if (!r || r.playable === false)
            return false
        if (isSub(r) && str(r.wayKey) === "")
            return false
        if (/Surround|5\.1|5\.0|channels/.test(str(r.sound)))
            return false
        return !(str(r.wayKind) === "dvda" && isSub(r))
    }
    function togglePick(r) {
        const k = rowKey(r)
        const out = picks.slice()
        const at = out.indexOf(k)
        if (at >= 0) {
            out.splice(at, 1)
        } else {
            out.push(k)
            if (out.length > 3)
                out.shift()
        }
        picks = out
    }
    // The first row with that key, and the year of its group's edition.
    function rowAndYearOf(k) {
        for (const g of groups) {
            for (const r of (g && g.rows ? g.rows : [])) {
                if (rowKey(r) === k)
                    return { row: r, year: g.edition && g.edition.year ? str(g.edition.year) : "" }
            }
        }
        return null
    }
    function rowOfKey(k) {
        const f = rowAndYearOf(k)
        return f ? f.row : null
    }
    // The picks the current answer still lists: the compare link counts only these.
    readonly property var livePicks: {
        const out = []
        for (const k of picks) {
            if (rowOfKey(k) !== null)
                out.push(k)
        }
        return out
    }
    // A new answer drops the picks whose folder it no longer lists; a folder still listed keeps its
    // pick even without its way key, since the full answer that follows a quick one lists the ways.
    function keepListedPicks() {
        const dirs = {}
        for (const g of groups) {
            for (const r of (g && g.rows ? g.rows : []))
                dirs[str(r.dir)] = true
        }
        const out = picks.filter(k => dirs[k.substring(0, k.lastIndexOf("|"))] === true)
        if (out.length !== picks.length)
            picks = out
    }
    function cmpBaseOf(r, year) {
        const parts = formatOf(r).split(" \u00b7 ")
        let base = parts[0].trim()
        if (str(r ? r.wayKind : "") !== "" && parts.length > 1 && /Surround|5\.1|Multi/.test(parts[1]))
            base += " " + parts[1].trim()
        return str(year) !== "" ? base + " " + str(year) : base
    }
    function leafOf(d) {
        if (typeof paths !== "undefined" && paths && typeof paths.leaf === "function")
            return String(paths.leaf(String(d)))
        const t = String(d).replace(/\/+$/, "")
        return t.substring(t.lastIndexOf("/") + 1)
    }
    function startCompare() {
        if (!cmp)
            return
        const found = []
        for (const k of picks) {
            const f = rowAndYearOf(k)
            if (f)
                found.push(f)
        }
        if (found.length < 2)
            return
        const labels = found.map(f => cmpBaseOf(f.row, f.year))
        const maps = found.map((f, i) => {
            const same = labels.some((l, j) => j !== i && l === labels[i])
            return {
                dir: str(f.row.dir),
                wayKind: str(f.row.wayKind),
                wayKey: str(f.row.wayKey),
                label: labels[i],
                name: same ? labels[i] + " \u00b7 " + leafOf(f.row.dir) : labels[i],
                format: formatOf(f.row)
            }
        })
        const w = window
        const here = !!w.npAlbum && str(w.npAlbum.path) === str(w.npPath) && Number(w.npIndex) >= 0
                     && !(typeof w.isTrackQueue === "function" && w.isTrackQueue(w.npKey))
        const track = here ? Number(w.npIndex) : 0
        const at = here && eng ? Math.round(Number(eng.position)) : 0
        const tl = w.album && w.album.tracklist ? w.album.tracklist : []
        const song = track < tl.length && tl[track] && tl[track].title ? String(tl[track].title) : ""
        cmpShowRows = false
        cmpLevelOpen = false
        cmp.start(maps, askedFor, track, at, here ? track : -1, song, "desktop", "desktop", "This computer", true)
        cmpScrollPending = true
    }
    // The panel, set by the versions list that holds it.
    property var cmpPanel: null
    function scrollToCompare() {
        const panel = cmpPanel
        if (!panel || !panel.visible)
            return
        cmpScrollPending = false
        const flick = page.tlFlick
        const top = panel.mapToItem(page.tlAll, 0, 0).y
        const maxY = Math.max(0, flick.contentHeight - flick.height)
        const want = Math.max(0, Math.min(maxY, top - 12))
        if (Math.abs(want - flick.contentY) <= 2)
            return
        page.tlScroll.stop()
        page.tlScroll.to = want
        page.tlScroll.start()
    }
    function cmpPlay(from) {
        if (cmp)
            cmp.playAgain()
    }
    function cmpPress(i) {
        if (cmp)
            cmp.press(i)
    }
    function cmpSetLevel(l) {
        if (cmp)
            cmp.setLevel(l)
    }
    function cmpRefused(l) {
        if (!cmp)
            return false
        const g = cmp.gen
        return cmp.refused(l) === true
    }
    function stopCompare() {
        if (cmp)
            cmp.stop()
    }
    // The same song, while ready, changes nothing: a blind test stays in its introduction. In the
    // introduction the test is left first, since the session refuses a song change during one, and
    // comes back once the new song is ready (at once when the session refuses the change).
    function chooseSong(t) {
        const tl = window.album && window.album.tracklist ? window.album.tracklist : []
        if (!cmp || t < 0 || t >= tl.length)
            return
        if (t === Number(cmp.track) && cmp.ready === true)
            return
        if (blindOn && blindIntro) {
            cmp.blindStop()
            blindAgain = true
        }
        const took = cmp.changeSong(t, tl[t] && tl[t].title ? String(tl[t].title) : "")
        if (took === false && blindAgain) {
            blindAgain = false
            blindStart()
        }
    }
    function cmpStep(d) {
        const n = cmpRows.length
        if (n < 2)
            return
        if (blindOn)
            blindPress((blindSel + d + n) % n)
        else
            cmpPress((cmpSel + d + n) % n)
    }
    function cmpKey(k) {
        if (k >= cmpRows.length)
            return
        if (blindOn)
            blindPress(k)
        else
            cmpPress(k)
    }
    // ---- The blind test: which number plays which version is known only to the session --------
    function blindStart() {
        cmpShowRows = false
        cmpLevelOpen = false
        if (cmp)
            cmp.blindStart()
    }
    function blindBegin() {
        if (cmp)
            cmp.blindBegin()
    }
    function blindPress(k) {
        if (cmp)
            cmp.blindPress(k)
    }
    // Always for the round now shown: the session refuses an answer to a round that moved on.
    function blindAnswer(noDiff) {
        if (cmp)
            cmp.blindAnswer(blindRound, noDiff === true)
    }
    function blindMore() {
        if (cmp)
            cmp.blindMore()
    }
    function blindStop() {
        if (cmp)
            cmp.blindStop()
    }
    function blindSummary() {
        return cmp ? str(cmp.blindSummary) : ""
    }
    function cmpInfo(i) {
        if (!cmp)
            return ({})
        const g = cmp.gen
        const l = cmp.level
        const n = cmp.progress ? cmp.progress.length : 0
        const v = cmp.info(i)
        return v ? v : ({})
    }
    function cmpName(i) {
        const r = i >= 0 && i < cmpRows.length ? cmpRows[i] : null
        if (!r)
            return ""
        return str(r.name) !== "" ? str(r.name) : str(r.label)
    }
    function cmpShort(i) {
        return str(cmpInfo(i).short)
    }
    function cmpByClock(i) {
        return cmpInfo(i).byClock === true
    }
    function cmpNotes() {
        return cmp ? str(cmp.notes) : ""
    }
    function cmpAllWord() {
        return cmp ? str(cmp.allWord) : ""
    }
    // The session tells of its changes once per turn of the event loop.
    readonly property Connections fromCompare: Connections {
        target: versionsInfo.cmp
        function onChanged() {
            if (versionsInfo.blindOn && versionsInfo.cmpShowRows)
                versionsInfo.cmpShowRows = false
            if (versionsInfo.cmpScrollPending)
                Qt.callLater(versionsInfo.scrollToCompare)
            // A preparation that ended without becoming ready starts no blind test later by itself.
            const c = versionsInfo.cmp
            if (versionsInfo.blindAgain && c && (c.phase === "error" || c.phase === "idle"))
                versionsInfo.blindAgain = false
        }
    }
    onCmpReadyChanged: {
        if (cmpReady && blindAgain) {
            blindAgain = false
            blindStart()
        }
    }
    // Nothing on the screen may give a blind test's versions away: the window hides its clock and
    // the visualiser while one runs from here on the record page, and on every screen for a phone's.
    readonly property Binding blindFlag: Binding {
        target: versionsInfo.window
        when: !!versionsInfo.window && versionsInfo.window.blindTest !== undefined
        property: "blindTest"
        value: versionsInfo.blindOn && (versionsInfo.window.screen === "nowplaying"
                                         || (!!versionsInfo.cmp && versionsInfo.cmp.ownerKind === "remote"))
    }
    // A scroll still owed when the comparison closes is dropped: a later one must not move the page.
    onCmpOpenChanged: {
        if (!cmpOpen)
            cmpScrollPending = false
    }
    // The session starts where the record has got to, when it still plays the compared song.
    readonly property Binding stillPlaying: Binding {
        target: versionsInfo.cmp
        when: versionsInfo.cmp !== null && versionsInfo.cmp !== undefined
        property: "pageStillPlaying"
        value: {
            const w = versionsInfo.window
            const c = versionsInfo.cmp
            return !!w && !!c && !!w.npAlbum && versionsInfo.str(w.npAlbum.path) === versionsInfo.str(c.pageDir)
                   && Number(w.npIndex) === Number(c.liveTrack)
                   && !(typeof w.isTrackQueue === "function" && w.isTrackQueue(w.npKey))
        }
    }

    function measure() {
        if (lib && typeof lib.measureVersions === "function")
            lib.measureVersions(open ? askedFor : "")
    }

    // Only a comparison of versions this page runs for that folder: not a phone's (the session
    // keeps those), nor the work page's comparison of performances.
    function stopDesktopCompare(dir) {
        const c = cmp
        if (!c || str(dir) === "" || str(c.phase) === "idle" || str(c.pageDir) !== str(dir))
            return
        const first = c.picks && c.picks.length > 0 ? c.picks[0] : null
        if (first && first.perf === true)
            return
        c.stopIfDesktop()
    }

    function ask(leaving) {
        stopDesktopCompare(leaving)
        picks = []
        detOpen = ""
        boxOpen = false
        data = ({})
        open = false
        if (askedFor !== "")
            page.later("versionsLater", [askedFor])
    }

    onOpenChanged: {
        if (open)
            page.foldOpened("versions")
        loudProgress = ({})
        measure()
        if (!open && cmpOpen)
            stopDesktopCompare(askedFor)
    }
    Component.onDestruction: {
        if (lib && typeof lib.measureVersions === "function")
            lib.measureVersions("")
    }
    onBoxOpenChanged: {
        if (boxOpen)
            page.foldOpened("box")
    }

    // The folder last followed: creation and the first binding of the window may both report it.
    property var followed: null
    function follow() {
        if (followed === askedFor)
            return
        const leaving = followed
        followed = askedFor
        ask(leaving === null ? "" : leaving)
    }
    Component.onCompleted: follow()
    onAskedForChanged: follow()

    readonly property Connections fromLibrary: Connections {
        target: versionsInfo.lib
        function onVersionsReady(d, v) {
            if (String(d) !== versionsInfo.askedFor || versionsInfo.askedFor === "")
                return
            versionsInfo.data = v ? v : ({})
            versionsInfo.keepListedPicks()
            if (versionsInfo.window.openVersionsNext === true)
                versionsInfo.open = true
            versionsInfo.window.openVersionsNext = false
        }
        function onVersionsChanged(d) {
            if (versionsInfo.askedFor !== "")
                versionsInfo.page.later("versionsLater", [versionsInfo.askedFor])
        }
        function onLoudnessProgress(d, s, f) {
            if (!versionsInfo.open)
                return
            const p = Object.assign({}, versionsInfo.loudProgress)
            p[String(d) + "|" + (s ? String(s) : "")] = Number(f)
            versionsInfo.loudProgress = p
        }
        function onLoudnessChanged(d, s) {
            if (versionsInfo.open && versionsInfo.askedFor !== "")
                versionsInfo.page.later("versionsLater", [versionsInfo.askedFor])
            const k = String(d) + "|" + (s ? String(s) : "")
            if (versionsInfo.loudProgress[k] !== undefined) {
                const p = Object.assign({}, versionsInfo.loudProgress)
                delete p[k]
                versionsInfo.loudProgress = p
            }
        }
    }

    readonly property Connections fromWindow: Connections {
        target: versionsInfo.window
        function onOpenVersionsNextChanged() {
            const w = versionsInfo.window
            if (w.openVersionsNext === true && versionsInfo.data && versionsInfo.data.count !== undefined) {
                versionsInfo.open = true
                w.openVersionsNext = false
            }
        }
    }
}
