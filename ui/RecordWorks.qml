import QtQuick

// The record page's record seen as classical works: the heads of works with several parts, the
// short part names, the composers, the other albums with the same works and the performances of
// one part. Every answer comes from the library's request worker; only the answers for the
// record asked for are kept.
Item {
    id: worksInfo

    required property var page
    readonly property var window: page.window

    visible: false

    readonly property string askedFor: {
        const a = window ? window.album : null
        if (!a || a.synthetic === true || !a.path)
            return ""
        return String(a.path)
    }
    property var heads: ({})
    property var movements: ({})
    property var composers: []
    property var others: []
    property int otherWorks: 0
    property bool othersOpen: false
    property var perfs: null
    property int perfsIndex: -1

    function reset() {
        heads = ({})
        movements = ({})
        composers = []
        others = []
        otherWorks = 0
        othersOpen = false
        perfs = null
        perfsIndex = -1
    }

    function ask() {
        if (askedFor === "")
            return
        page.later("albumWorksLater", [askedFor])
        page.later("workAlbumsLater", [askedFor])
    }

    // An album row of an answer with the album's own fields; null when the library no longer
    // knows the album.
    function rowOf(r) {
        const a = library.albumByDir(String(r.dir))
        if (!a || !a.title)
            return null
        const out = {}
        for (const k in r)
            out[k] = r[k]
        out.title = a.title
        out.artist = a.artist ? a.artist : ""
        out.year = a.year ? a.year : 0
        out.cover = a.cover ? a.cover : ""
        out.a = a
        return out
    }

    function togglePerfs(index) {
        if (perfsIndex === index) {
            perfsIndex = -1
            perfs = null
            return
        }
        perfsIndex = index
        perfs = null
        othersOpen = false
        page.later("performancesLater", [askedFor, index])
    }

    function howOf(r) {
        if (r.complete === true)
            return otherWorks > 1 ? "all " + otherWorks + " works" : "the whole work"
        if (otherWorks > 1 && Number(r.works) > 1)
            return Number(r.works) + " of " + otherWorks + " works"
        return Number(r.parts) === 1 ? "1 part" : Number(r.parts) + " parts"
    }

    function timeOf(s) {
        return Number(s) > 0 ? library.clock(Number(s)) : ""
    }

    // The full name behind a short artist credit: a composer of this record's works (or of the
    // work playing) whose name contains the credit.
    function artistTarget(name) {
        const candidates = []
        const keys = Object.keys(heads).map(k => Number(k)).sort((x, y) => x - y)
        for (const k of keys) {
            const h = heads[String(k)]
            if (h && h.composer)
                candidates.push(String(h.composer))
        }
        const w = window ? window.npWork : null
        if (w && w.composer)
            candidates.push(String(w.composer))
        for (const c of composers)
            candidates.push(String(c))
        return library.composerTarget(name === undefined || name === null ? "" : String(name), candidates)
    }

    onOthersOpenChanged: {
        if (othersOpen) {
            perfsIndex = -1
            perfs = null
            page.foldOpened("others")
        }
    }

    // The record last followed: creation and the first binding of the window may both report it.
    property var followed: null
    function follow() {
        if (followed === askedFor)
            return
        if (followed !== null)
            reset()
        followed = askedFor
        ask()
    }
    Component.onCompleted: follow()
    onAskedForChanged: follow()

    Connections {
        target: library
        function onAlbumWorksReady(d, w) {
            if (String(d) !== worksInfo.askedFor || worksInfo.askedFor === "")
                return
            worksInfo.heads = w && w.heads ? w.heads : ({})
            worksInfo.movements = w && w.movements ? w.movements : ({})
            worksInfo.composers = w && w.composers ? w.composers : []
        }
        function onWorkAlbumsReady(d, v) {
            if (String(d) !== worksInfo.askedFor || worksInfo.askedFor === "")
                return
            const rows = v && v.rows ? v.rows : []
            const built = []
            for (const r of rows) {
                const row = worksInfo.rowOf(r)
                if (row)
                    built.push({ dir: row.dir, works: row.works, parts: row.parts, complete: row.complete === true,
                                 title: row.title, artist: row.artist, year: row.year, cover: row.cover, a: row.a })
            }
            worksInfo.otherWorks = v && v.works ? Number(v.works) : 0
            worksInfo.others = built
        }
        function onPerformancesReady(d, i, v) {
            if (String(d) !== worksInfo.askedFor || worksInfo.askedFor === "" || i !== worksInfo.perfsIndex)
                return
            const rows = v && v.rows ? v.rows : []
            const built = []
            for (const r of rows) {
                const row = worksInfo.rowOf(r)
                if (row)
                    built.push({ dir: row.dir, index: row.index, secs: row.secs ? Number(row.secs) : 0,
                                 here: row.here === true, title: row.title, artist: row.artist, year: row.year,
                                 cover: row.cover, a: row.a })
            }
            const yearOf = r => Number(r.year) > 0 ? Number(r.year) : 9999
            built.sort((x, y) => yearOf(x) - yearOf(y))
            worksInfo.perfs = { head: v && v.head ? v.head : ({}), rows: built }
        }
    }
}
