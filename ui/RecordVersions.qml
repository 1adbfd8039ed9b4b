import QtQuick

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
    // A comparison lives inside the versions fold; none runs until the comparison control is in.
    readonly property bool cmpOpen: false
    readonly property bool cmpShowRows: false
    readonly property bool blindOn: false
    readonly property var cmpRows: []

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
        if (!b)
            return [a]
        if (a.kind === "same" || a.kind === "none")
            return [b, a]
        return [a, b]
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
        let pos = eng ? Number(eng.position) : 0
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

    function measure() {
        if (lib && typeof lib.measureVersions === "function")
            lib.measureVersions(open ? askedFor : "")
    }

    function stopDesktopCompare() {
        const c = window ? window.compareObj : null
        if (c && typeof c.stopIfDesktop === "function")
            c.stopIfDesktop()
    }

    function ask() {
        stopDesktopCompare()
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
        if (!open)
            stopDesktopCompare()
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
        followed = askedFor
        ask()
    }
    Component.onCompleted: follow()
    onAskedForChanged: follow()

    readonly property Connections fromLibrary: Connections {
        target: versionsInfo.lib
        function onVersionsReady(d, v) {
            if (String(d) !== versionsInfo.askedFor || versionsInfo.askedFor === "")
                return
            versionsInfo.data = v ? v : ({})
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
