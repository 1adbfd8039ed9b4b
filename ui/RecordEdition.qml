import QtQuick

// Which edition of the album the record page's folder is, as the library's request worker words
// it, and the page's words for a folder's medium and an edition. Holds only the answer for the
// folder it asked for; after the listener chooses an edition it refreshes the record shown,
// because the page holds a copy of the record that would otherwise keep its old names.
Item {
    id: editionInfo

    // The record page (its window and its one door to the library's slow answers).
    required property var page
    readonly property var window: page.window

    visible: false

    property var info: ({})
    readonly property string askedFor: window && window.npPath ? String(window.npPath) : ""
    readonly property bool has: !!info && info.gid !== undefined && info.gid !== null && String(info.gid) !== ""
    readonly property string state_: info && info.state ? String(info.state) : ""
    readonly property string chosen: info && info.chosen ? String(info.chosen) : ""
    property bool refreshOwed: false
    readonly property string line: has ? lineOf(info, window.album ? window.album.badge : "", false) : ""
    readonly property string detail: has ? detailOf(info) : ""
    readonly property string yours: {
        if (!has)
            return ""
        const ours = info.ourMedium ? String(info.ourMedium) : ""
        if (info.formatUnknown === true)
            return ours + ", this edition couldn't be identified"
        if (info.formatElsewhere === true)
            return ours + ", shown as another edition"
        return ""
    }

    function text(v) {
        return v === undefined || v === null ? "" : String(v)
    }

    function ask() {
        info = ({})
        if (askedFor !== "")
            page.later("editionLater", [askedFor])
    }

    function mediumWord(b) {
        const badge = text(b)
        if (badge === "SACD")
            return "SACD"
        if (badge.startsWith("DSD"))
            return badge
        if (badge.startsWith("DVD"))
            return "DVD-Audio"
        if (badge.startsWith("Blu"))
            return "Blu-ray"
        if (badge.endsWith("kHz")) {
            const rate = parseFloat(badge)
            return rate > 48.5 ? "Hi-res " + badge : "CD"
        }
        if (badge === "CD" || badge === "FLAC")
            return "CD"
        return badge
    }

    function lineOf(i, badge, inList) {
        if (!i || !i.gid)
            return ""
        const mw = i.format ? String(i.format) : mediumWord(badge)
        const elsewhere = i.formatUnknown === true || i.formatElsewhere === true
        if (inList === true && elsewhere) {
            const parts = [i.label, i.catno, i.year, i.format].filter(p => text(p) !== "").map(p => String(p))
            return parts.length > 0 ? "closest: " + parts.join(" · ") : ""
        }
        if (elsewhere)
            return i.ourWord ? String(i.ourWord) : (i.ourMedium ? String(i.ourMedium) : "")
        if (Number(i.editions) > 1)
            return mw
        const parts = [text(i.label), text(i.catno), text(i.year), mw, text(i.country)].filter(p => p !== "")
        if (text(i.year) === "" && text(i.catno) === "" && text(i.label) === "")
            parts.push("edition not listed")
        return parts.join("  ·  ")
    }

    function detailOf(i) {
        const parts = [text(i.label), text(i.catno), text(i.year),
                       i.format ? String(i.format) : mediumWord(window.album ? window.album.badge : ""),
                       text(i.country), text(i.status), text(i.disamb)].filter(p => p !== "")
        if (Number(i.layers) > 1)
            parts.push(Number(i.layers) + " layers")
        return parts.join(" · ")
    }

    // Puts a fresh copy of the record (and of the sounding record, when it is the same folder) in
    // place of the page's frozen one.
    function reloadAlbum() {
        const dir = askedFor
        const a = window.album
        if (dir === "" || !a || text(a.path) !== dir)
            return
        const fresh = library.albumByDir(dir)
        if (!fresh || fresh.title === undefined)
            return
        const copy = {}
        for (const k in a)
            copy[k] = a[k]
        copy.title = fresh.title
        copy.artist = fresh.artist
        copy.genre = fresh.genre
        if (fresh.cover)
            copy.cover = fresh.cover
        copy.tracklist = library.tracksFor(dir)
        window.album = copy
        const np = window.npAlbum
        if (np && text(np.path) === dir) {
            const sounding = {}
            for (const k in np)
                sounding[k] = np[k]
            sounding.title = fresh.title
            sounding.artist = fresh.artist
            window.npAlbum = sounding
            window.syncRemoteNp()
        }
    }

    // The folder last followed: creation and the first binding of the window may both report it.
    property var followed: null
    function follow() {
        if (followed === askedFor)
            return
        if (followed !== null)
            refreshOwed = false
        followed = askedFor
        ask()
    }
    Component.onCompleted: follow()
    onAskedForChanged: follow()

    Connections {
        target: library
        function onEditionReady(d, i) {
            if (String(d) === editionInfo.askedFor)
                editionInfo.info = i ? i : ({})
        }
        function onEditionChosen(d, ok) {
            if (String(d) !== editionInfo.askedFor)
                return
            editionInfo.ask()
            if (ok) {
                editionInfo.refreshOwed = true
                editionInfo.reloadAlbum()
            }
        }
        function onShelvesChanged() {
            if (editionInfo.refreshOwed)
                editionInfo.reloadAlbum()
        }
        function onArtArrived(d, c) {
            const a = editionInfo.window.album
            if (!editionInfo.refreshOwed || String(d) !== editionInfo.askedFor || !a)
                return
            const copy = {}
            for (const k in a)
                copy[k] = a[k]
            copy.cover = c
            editionInfo.window.album = copy
        }
    }
}
