import QtQuick
import QtQuick.Window
import QtQuick.Controls

// The program's one window: frameless, with its own title bar and resize grips. Components that
// need the shell take it as their required property `window`, never by this id.
Window {
    id: win

    minimumWidth: 880
    minimumHeight: 560
    // Starting values only: the start placement and the listener change them afterwards.
    width: Math.max(880, Math.min(savedNumber("winW", 1200), Screen.desktopAvailableWidth))
    height: Math.max(560, Math.min(savedNumber("winH", 860), Screen.desktopAvailableHeight - 40))
    visible: !appService.startHidden
    title: "Quenlet"
    color: Pal.ink05

    readonly property bool macChrome: Qt.platform.os === "osx" || Qt.platform.os === "macos"
    // This toolkit has no flags that draw the Mac's own buttons inside our title bar, so the Mac
    // takes the frameless form as well.
    flags: Qt.platform.os === "windows"
           ? (Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
              | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint)
           : (Qt.Window | Qt.FramelessWindowHint)

    readonly property int chromeTop: 34

    property bool placed: false
    // The window was maximised when it was minimised or hidden, and comes back maximised.
    property bool maxBeforeHide: false
    property int prevVisibility: Window.Windowed
    property double leftMaxAt: 0

    readonly property string body: textFace.status === FontLoader.Ready ? textFace.font.family : "DejaVu Sans"
    readonly property string display: markFace.status === FontLoader.Ready ? markFace.font.family : body
    readonly property string mono: monoFace.status === FontLoader.Ready ? monoFace.font.family : "DejaVu Sans Mono"
    readonly property color gold: Pal.paper06
    readonly property color parchment: Pal.paper13
    readonly property color dim: Pal.paper07

    FontLoader { id: textFace; source: "fonts/NotoSans-Regular.ttf" }
    FontLoader { id: markFace; source: "fonts/QuenletWordmark.ttf" }
    FontLoader { id: monoFace; source: "fonts/DejaVuSansMono.ttf" }

    // An interface variable as a number; `absent` when it was never saved. Values may come back
    // from the store as text.
    function savedNumber(key, absent) {
        const v = library.uiVar(key)
        if (v === undefined || v === null || v === "")
            return absent
        const n = Number(v)
        return isNaN(n) ? absent : n
    }

    function visName(v) {
        switch (v) {
        case Window.Hidden: return "hidden"
        case Window.AutomaticVisibility: return "auto"
        case Window.Windowed: return "windowed"
        case Window.Minimized: return "minimized"
        case Window.Maximized: return "maximized"
        case Window.FullScreen: return "fullscreen"
        }
        return String(v)
    }

    // The first screen, in the system's order, whose virtual-desktop rectangle holds the point of
    // the title bar by which a window saved at (sx, sy) is held; null when none does.
    function homeScreenFor(screens, sx, sy) {
        const px = sx + 80
        const py = sy + 40
        for (let i = 0; i < screens.length; ++i) {
            const s = screens[i]
            if (px >= s.virtualX && px < s.virtualX + s.width && py >= s.virtualY && py < s.virtualY + s.height)
                return s
        }
        return null
    }

    // Where the window goes at start. Any saved position counts, negative ones included, as long as
    // a screen still holds it; a position with no screen under it is centred instead.
    function startPlacement() {
        const sx = savedNumber("winX", NaN)
        const sy = savedNumber("winY", NaN)
        const saved = !isNaN(sx) && !isNaN(sy)
        const screens = Qt.application.screens
        const home = saved ? homeScreenFor(screens, sx, sy) : null

        const deskW = Screen.desktopAvailableWidth
        const deskH = Screen.desktopAvailableHeight
        const aw = Math.min(home ? home.width : deskW, deskW)
        const ah = Math.min(home ? home.height : deskH, deskH)
        if (aw > 0 && ah > 0) {
            if (win.width > aw)
                win.width = aw
            if (win.height > ah)
                win.height = ah
        }

        const useSaved = saved && (home !== null || screens.length === 0)
        if (useSaved) {
            win.x = sx
            win.y = sy
        } else if (Screen.width > 0 && Screen.height > 0) {
            win.x = Math.max(0, Math.round((Screen.width - win.width) / 2))
            win.y = Math.max(0, Math.round((Screen.height - win.height) / 2))
        }

        const wasMax = savedNumber("winMax", NaN)
        win.placed = true
        if (wasMax === 1 || (isNaN(wasMax) && isNaN(sx))) {
            // Maximising would show a window that starts hidden; bringBack maximises it later.
            if (appService.startHidden)
                win.maxBeforeHide = true
            else
                win.visibility = Window.Maximized
        }

        // What was asked: a window manager may ignore a requested position.
        console.info("[ui] παράθυρο: ζήτησα " + win.x + "," + win.y + "  μέγεθος " + win.width + "x" + win.height
                     + "  οθόνη " + Screen.width + "x" + Screen.height
                     + (useSaved ? "  (αποθηκευμένη θέση)" : "  (ζητήθηκε κέντρο — σε Wayland αγνοείται)"))
    }

    Component.onCompleted: {
        windowBuilt = true
        startPlacement()
    }

    // One write of the geometry once the window has come to rest, and only of a windowed window:
    // a maximised window's size is the screen's, not the listener's.
    Timer {
        id: geomSave
        objectName: "geomSave"
        interval: 600
        onTriggered: {
            if (win.visibility !== Window.Windowed)
                return
            library.setUiVar("winW", win.width)
            library.setUiVar("winH", win.height)
            library.setUiVar("winX", win.x)
            library.setUiVar("winY", win.y)
        }
    }
    onWidthChanged: geomSave.restart()
    onHeightChanged: geomSave.restart()
    onXChanged: geomSave.restart()
    onYChanged: geomSave.restart()

    // Follows what the window system reports (the signal's value); the property itself already
    // reads a state that was only asked for.
    onVisibilityChanged: function(visibility) {
        const v = visibility
        const was = win.prevVisibility
        const now = Date.now()
        if (v === was)
            return
        win.prevVisibility = v
        library.uiMark("window " + visName(was) + " → " + visName(v)
                       + (win.maxBeforeHide ? "  (remembers: maximized)" : ""))
        if (was === Window.Maximized)
            win.leftMaxAt = now
        if (v === Window.Minimized || v === Window.Hidden) {
            // Some systems un-maximise first and minimise after.
            if (was === Window.Maximized || now - win.leftMaxAt < 1000)
                win.maxBeforeHide = true
            return
        }
        if (v === Window.Windowed && win.maxBeforeHide) {
            // A restore reported as windowed: the window comes back maximised, and this passing
            // state is not recorded.
            win.maxBeforeHide = false
            win.visibility = Window.Maximized
            return
        }
        if (v === Window.Maximized)
            win.maxBeforeHide = false
        // Before the start placement some systems report a first windowed state that would keep
        // the first start from ever opening maximised.
        if (win.placed && (v === Window.Windowed || v === Window.Maximized))
            library.setUiVar("winMax", v === Window.Maximized ? 1 : 0)
    }

    // Where the return from minimised is never reported, regaining the keyboard is the sure sign.
    onActiveChanged: {
        if (win.active && win.maxBeforeHide && win.visibility !== Window.Maximized) {
            library.uiMark("window active again — restoring maximized")
            win.maxBeforeHide = false
            win.visibility = Window.Maximized
        }
    }

    // Called by the program when a second launch asks for the window.
    function bringBack() {
        const wasMax = win.maxBeforeHide || win.visibility === Window.Maximized
        library.uiMark("window asked back — was " + (wasMax ? "maximized" : "floating"))
        if (wasMax) {
            win.maxBeforeHide = false
            win.showMaximized()
        } else if (win.visibility === Window.FullScreen) {
            win.showFullScreen()
        } else {
            win.showNormal()
        }
        win.raise()
        win.requestActivate()
    }

    // Called by the program for a press of Space outside text fields. The play queue takes it
    // over; until then a press is only counted.
    property int spacePresses: 0
    function spacePauses() {
        win.spacePresses += 1
    }

    // An album-database step that cannot pause is running: ending now would throw it away.
    function stepCannotPause() {
        const downloading = typeof mbdl !== "undefined" && mbdl !== null && mbdl.uninterruptible === true
        return downloading || library.unstoppable === true
    }

    // The settings screen's quit: asks first during such a step, whether or not the program serves.
    function quitOrAsk() {
        if (stepCannotPause()) {
            closeOv.quitAll = true
            closeOv.visible = true
            return
        }
        appService.quit()
    }

    onClosing: function(close) {
        if (stepCannotPause() && !closeOv.confirmed && !appService.serving) {
            close.accepted = false
            closeOv.quitAll = false
            closeOv.visible = true
            return
        }
        if (appService.serving) {
            // Serving goes on in the background; a new launch or the task bar brings the window back.
            close.accepted = false
            if (appService.closeHides)
                win.hide()
            else
                appService.minimize(win)
        }
        // Otherwise the last window closes and the event loop ends with it.
    }

    // ---- The record in view ------------------------------------------------------------------
    // The record the record page shows; apart from what sounds, so browsing never touches playback.
    property var album: ({ title: "", artist: "", badge: "", cover: "", base: Pal.ink46,
                           accent: Pal.gold22, tracks: 0, tracklist: [] })
    property int pageIndex: 0
    // Per-record lookups hang on these three, which change only when their value does.
    readonly property string npPath: album && album.path ? String(album.path) : ""
    readonly property bool npNotAllHere: !!album && album.notAllHere === true
    readonly property string npGenre: album && album.genre ? String(album.genre) : ""
    property string albumPathSeen: ""
    property var albumArt: ({})
    property bool albumArtLoading: false
    readonly property string npDiscArt: albumArt && albumArt.disc ? String(albumArt.disc) : ""
    readonly property string npBackArt: albumArt && albumArt.back ? String(albumArt.back) : ""
    readonly property var npBooklet: albumArt && albumArt.booklet ? albumArt.booklet : []
    readonly property var npPending: albumArt && albumArt.pending ? albumArt.pending : []
    readonly property string npGid: albumArt && albumArt.gid ? String(albumArt.gid) : ""
    readonly property bool vizOffered: typeof vizAvailable !== "undefined" && vizAvailable === true
    readonly property var faces: buildFaces(npBackArt, npBooklet, npPending, npDiscArt, vizOffered)
    readonly property int faceIdx: albumArtLoading ? 0 : Math.max(0, Math.min(pageIndex, faces.length - 1))
    readonly property var curFace: faceIdx < faces.length ? faces[faceIdx] : ({ k: "front" })
    // The cover note is the store's; until it offers one there is none.
    readonly property string frontNote: npPath !== "" && typeof library.coverNote === "function"
                                        ? String(library.coverNote(npPath) || "") : ""
    property bool lightboxOpen: false
    property int lightboxIndex: 0
    readonly property string lightboxImage: faceImage(curFace)
    readonly property var lightboxList: buildLightbox(album ? album.cover : "", npBackArt, npBooklet, npPending,
                                                      npDiscArt, vizOffered, frontNote)
    readonly property int lbIdx: lightboxList.length === 0 ? 0 : Math.max(0, Math.min(lightboxIndex, lightboxList.length - 1))
    readonly property bool lightboxIsViz: lightboxList.length > 0 && lightboxList[lbIdx].viz === true
    property var albumGone: null
    // A record was put in view since start: until then the face number belongs to no record's faces.
    property bool recordShown: false
    // A face number asked while the record's faces were still loading, saved once they are known.
    property bool pageSaveWaiting: false
    // Set once the window is made: the default record's first value is no assignment.
    property bool windowBuilt: false

    function pendingHas(n) {
        return npPending.indexOf(n) >= 0
    }

    function carriesTracks(a) {
        return !!a && !!a.tracklist && a.tracklist.length > 0
    }

    function buildFaces(back, booklet, pending, disc, viz) {
        const out = []
        const order = library.faceOrder
        for (let i = 0; i < order.length; ++i) {
            const k = order[i]
            if (k === "front") {
                out.push({ k: "front" })
            } else if (k === "back") {
                if (back !== "")
                    out.push({ k: "back" })
                else if (pending.indexOf("back") >= 0)
                    out.push({ k: "back", want: "back" })
            } else if (k === "booklet") {
                for (let p = 0; p < booklet.length; ++p)
                    out.push({ k: "booklet", pg: p })
                for (let p = 0; p < pending.length; ++p) {
                    if (pending[p] !== "back" && pending[p] !== "disc")
                        out.push({ k: "booklet", want: String(pending[p]) })
                }
            } else if (k === "disc") {
                if (disc !== "")
                    out.push({ k: "disc" })
                else if (pending.indexOf("disc") >= 0)
                    out.push({ k: "disc", want: "disc" })
            }
        }
        if (viz)
            out.push({ k: "viz" })
        return out
    }

    function faceName(face) {
        if (!face)
            return "Disc"
        if (face.want !== undefined) {
            const word = face.k === "back" ? "Back cover" : face.k === "disc" ? "Disc" : "Booklet"
            return word + " · on its way"
        }
        switch (face.k) {
        case "front": return frontNote !== "" ? "Front cover · " + frontNote : "Front cover"
        case "back": return "Back cover"
        case "booklet": return "Booklet · page " + (face.pg + 1) + " / " + npBooklet.length
        case "viz": return "Visualiser"
        default: return "Disc"
        }
    }

    function faceImage(face) {
        if (face.k === "front")
            return album && album.cover ? String(album.cover) : ""
        if (face.k === "back")
            return npBackArt
        if (face.k === "booklet")
            return face.pg !== undefined && face.pg < npBooklet.length ? String(npBooklet[face.pg]) : ""
        return npDiscArt
    }

    function buildLightbox(cover, back, booklet, pending, disc, viz, note) {
        const out = []
        if (cover)
            out.push({ u: String(cover), label: note !== "" ? "Front cover · " + note : "Front cover" })
        if (back !== "")
            out.push({ u: back, label: "Back cover" })
        else if (pending.indexOf("back") >= 0)
            out.push({ u: "", label: "Back cover", want: "back" })
        for (let i = 0; i < booklet.length; ++i)
            out.push({ u: String(booklet[i]), label: "Booklet · page " + (i + 1) + " / " + booklet.length })
        for (let i = 0; i < pending.length; ++i) {
            if (pending[i] !== "back" && pending[i] !== "disc")
                out.push({ u: "", label: "Booklet · on its way", want: String(pending[i]) })
        }
        if (disc !== "")
            out.push({ u: disc, label: "Disc" })
        else if (pending.indexOf("disc") >= 0)
            out.push({ u: "", label: "Disc", want: "disc" })
        if (viz)
            out.push({ u: "", label: "Visualiser", viz: true })
        return out
    }

    function openLightbox() {
        const list = lightboxList
        if (list.length === 0)
            return
        let at = 0
        if (curFace.k === "viz") {
            for (let i = 0; i < list.length; ++i) {
                if (list[i].viz === true) { at = i; break }
            }
        } else {
            // The visualiser's empty address would match a face whose picture is missing.
            const image = lightboxImage
            for (let i = 0; i < list.length; ++i) {
                if (list[i].viz !== true && list[i].u === image) { at = i; break }
            }
        }
        lightboxIndex = at
        lightboxOpen = true
    }

    function pathOf(a) {
        return a && a.path ? String(a.path) : ""
    }

    // Reads the map itself: the derived members may not have followed an assignment yet.
    function goneCheck() {
        const dir = pathOf(album)
        if (dir === "" || carriesTracks(album))
            return
        const row = library.albumByDir(dir)
        if (!row || !row.title)
            albumGone = { under: library.albumsUnder(dir) }
    }

    // Saves the face number against the faces of the record it belongs to; the visualiser is kept
    // as the front, so a new start never begins with something running that nobody asked for.
    function savePageIndex() {
        const list = faces
        const at = Math.min(pageIndex, list.length - 1)
        const face = at >= 0 ? list[at] : { k: "front" }
        library.setUiVar("pageIndex", face.k === "viz" ? 0 : pageIndex)
    }

    onAlbumChanged: {
        if (!windowBuilt)
            return   // the default record, not an assignment
        albumGone = null
        goneCheck()
        const wasShown = recordShown
        recordShown = true
        const dir = pathOf(album)
        // The same record again (a mark, a tag save, playing from the page): no walk, no write.
        if (wasShown && dir === albumPathSeen)
            return
        albumPathSeen = dir
        library.uiMark("open album: " + (album && album.title ? album.title : "(none)"))
        library.setUiVar("albumPath", dir)
        library.setUiVar("album", "")
        albumArt = {}
        albumArtLoading = dir !== ""
        if (dir !== "")
            library.folderArtLater(dir)
    }

    onPageIndexChanged: {
        library.uiMark("page " + pageIndex)
        // The default record's faces are not the restored record's: nothing is saved for them.
        if (!recordShown)
            return
        if (albumArtLoading && pageIndex > 0) {
            pageSaveWaiting = true
            return
        }
        pageSaveWaiting = false
        savePageIndex()
    }

    onCurFaceChanged: {
        if (curFace.want !== undefined && npGid !== "")
            library.fetchArtNow(npGid, [], npPath)
    }

    onLightboxOpenChanged: {
        if (lightboxOpen && npGid !== "" && npPending.length > 0)
            library.fetchArtNow(npGid, [], npPath)
    }

    Connections {
        target: library
        function onFolderArtReady(dir, art) {
            if (win.npPath === "" || win.npPath !== dir)
                return   // asked for a record already left
            win.albumArt = art
            win.albumArtLoading = false
            if (win.pageSaveWaiting) {
                win.pageSaveWaiting = false
                win.savePageIndex()
            }
        }
    }

    Connections {
        target: library
        // Something arrived for some record: ask again what exists rather than guess.
        function onOneArtArrived(gid, name, ok) {
            if (win.npPath !== "")
                library.folderArtLater(win.npPath)
        }
    }

    Connections {
        target: library
        function onPlaylistsChanged() {
            if (typeof win.plSelClear === "function")
                win.plSelClear()
        }
        function onScanTickChanged() { win.refreshRecordInView() }
        function onMarkTickChanged() { win.refreshRecordInView() }
    }

    // The library marked or changed records: the record in view takes the mark's two fields, and an
    // empty record that was repaired takes its tracks, without being reopened.
    function refreshRecordInView() {
        const dir = pathOf(album)
        if (dir === "")
            return
        const row = library.albumByDir(dir)
        if (!row || !row.title) {
            if (!carriesTracks(album))
                albumGone = { under: library.albumsUnder(dir) }
            return
        }
        const a = album
        a.notAllHere = row.notAllHere
        a.notAllHereWhy = row.notAllHereWhy
        if (!carriesTracks(a) && Number(row.tracks) > 0)
            a.tracklist = library.tracksFor(dir)
        album = a
    }

    // ---- Screens, trail and opening records ------------------------------------------------------
    property string screen: "wall"
    property string shelfFilter: ""
    property string artistFilter: ""
    property string searchQuery: ""
    property bool recentWall: false
    property bool severalWall: false
    property var cratePins: ({ key: "\u0002none", dirs: [] })
    property string artistFromPlaying: ""
    property var recentSearches: loadRecentSearches()
    property var openingRecord: null
    property bool openingShowsVersions: false
    property string openingScreen: ""
    property bool openVersionsNext: false
    property var trail: []
    property bool blindTest: false
    readonly property bool devOpenVersions: false
    readonly property bool devBlindFirst: false
    readonly property bool devBlindAuto: false
    readonly property int devCompareFirst: 0
    readonly property bool devOpenWhich: false
    // Where play starts and whether a restored queue entry waits; the play queue drives them.
    property int currentTrack: 0
    property bool npCued: false
    property string npKey: ""
    // The placed wall and the library place's models and pages; the page table puts them here.
    property var wallView: null
    property var topResults: null
    property var shelfIndex: null
    property var artistIndex: null
    property bool artistsSeen: false
    property string openPlaylist: ""
    property var workPage: null
    property var boxPage: null
    // Answers the version question where the library cannot ask it yet (tests hand one in).
    property var versionStandIn: null
    readonly property string albumDbSize: {
        if (typeof mbdl === "undefined" || !mbdl)
            return ""
        const gb = 1073741824
        return "about " + (Number(mbdl.offerBytes) / gb).toFixed(1) + " GB to download and "
               + (Number(mbdl.offerPlainBytes) / gb).toFixed(1) + " GB on your disk"
    }

    // Plain text only: titles and artists from tags must never be read as rich text.
    TextEdit {
        id: clipHelper
        objectName: "clipHelper"
        visible: false
        textFormat: TextEdit.PlainText
    }

    function loadRecentSearches() {
        const saved = library.uiVar("recentSearches", "")
        try {
            const list = JSON.parse(String(saved))
            if (Array.isArray(list))
                return list.map(t => String(t)).slice(0, 10)
        } catch (e) {
        }
        return []
    }

    // The one way a record page opens. Browsing never touches what plays.
    function openAlbum(a, trackIdx, viaPerson) {
        openingRecord = null
        openVersionsNext = false
        const left = pathOf(album)
        if (viaPerson === true && left !== "") {
            const t = trail.slice()
            t.push({ path: left, title: album.title ? String(album.title) : "" })
            trail = t.length > 8 ? t.slice(t.length - 8) : t
        } else {
            trail = []
        }
        album = albumWithTracks(a)
        currentTrack = trackIdx !== undefined && trackIdx !== null && trackIdx >= 0 ? trackIdx : 0
        pageIndex = 0
        screen = "nowplaying"
        npCued = false
    }

    function openAlbumShowing(a, showVersions) {
        openAlbum(a)
        openVersionsNext = showVersions === true
    }

    // Which version folder plays by default comes from another thread; only the latest question opens.
    function openRecord(a, showVersions) {
        if (!a || !a.path)
            return
        openingRecord = a
        openingScreen = screen
        openingShowsVersions = showVersions === true
        askVersionToOpen(String(a.path))
    }

    // The one guard in front of the version question.
    function askVersionToOpen(dir) {
        if (typeof library.versionToOpenLater === "function")
            library.versionToOpenLater(dir)
        else if (versionStandIn)
            versionStandIn.ask(dir)
        else
            Qt.callLater(versionAnswered, dir, dir)   // as the library answers when it cannot tell
    }

    function versionAnswered(asked, dir) {
        const opening = openingRecord
        if (!opening || pathOf(opening) !== asked)
            return   // stale
        if (screen !== openingScreen) {
            openingRecord = null   // a late answer never pulls the listener back
            return
        }
        let chosen = opening
        if (dir !== asked) {
            const row = library.albumByDir(dir)
            if (row && row.path)
                chosen = row
        }
        openAlbumShowing(chosen, openingShowsVersions)
    }

    Connections {
        target: library
        function onVersionToOpen(asked, dir) { win.versionAnswered(asked, dir) }
    }

    function goBackTo(k) {
        if (k < 0 || k >= trail.length)
            return
        const entry = trail[k]
        trail = trail.slice(0, k)
        const row = library.albumByDir(entry.path)
        if (row && row.path) {
            album = albumWithTracks(row)
            currentTrack = 0
            pageIndex = 0
        }
    }

    function albumWithTracks(a) {
        if (!a || carriesTracks(a))
            return a
        const out = {}
        for (const key in a)
            out[key] = a[key]
        if (a.path)
            out.tracklist = library.tracksFor(String(a.path))
        return out
    }

    function albumKey(a) {
        if (!a)
            return ""
        if (a.path)
            return String(a.path)
        return (a.title ? String(a.title) : "") + "|" + (a.artist ? String(a.artist) : "")
    }

    function firstFound() {
        if (!wallView)
            return null
        const f = wallView.firstFoundAlbum
        return typeof f === "function" ? wallView.firstFoundAlbum() : f
    }

    // Enter in the search box: commits at once and opens the first album found.
    function openFirstSearchResult() {
        if (!wallView || !wallView.searchField)
            return
        if (wallView.searchDebounce)
            wallView.searchDebounce.stop()
        const typed = String(wallView.searchField.text)
        if (typed.trim() !== "") {
            artistFilter = ""
            shelfFilter = ""
        }
        searchQuery = typed.trim().toLowerCase()
        if (searchQuery === "")
            return
        noteSearch(typed)
        let chosen = firstFound()
        if (!chosen || !chosen.path)
            chosen = topResults ? topResults.bestMatchFor(searchQuery) : null
        if (!chosen || !chosen.path)
            chosen = shelfIndex ? shelfIndex.firstMatch() : null
        if (chosen && chosen.path)
            openAlbum(chosen)
    }

    function clearSearch() {
        const field = wallView ? wallView.searchField : null
        const typed = field ? String(field.text) : ""
        if (typed === "" && searchQuery === "")
            return
        if (typed.trim() !== "")
            noteSearch(typed)
        if (field) {
            field.focus = false
            field.text = ""
        }
        if (wallView && wallView.searchDebounce)
            wallView.searchDebounce.stop()
        searchQuery = ""
    }

    function noteSearch(term) {
        const t = String(term === undefined || term === null ? "" : term).trim()
        if (t.length < 2)
            return
        const low = t.toLowerCase()
        const list = [t].concat(recentSearches.filter(s => String(s).toLowerCase() !== low)).slice(0, 10)
        recentSearches = list
        library.setUiVar("recentSearches", JSON.stringify(list))
    }

    function pinsFor(key) {
        if (cratePins.key === key && searchQuery === "" && artistFilter === "")
            return cratePins.dirs
        return []
    }

    function creditLine(author, licence) {
        const l = licence ? String(licence).toLowerCase() : ""
        if (l === "" || l.indexOf("public domain") >= 0 || l.indexOf("cc0") >= 0 || l.startsWith("pdm")
                || l.indexOf("no restrictions") >= 0 || l.indexOf("copyrighted free use") >= 0)
            return ""
        return "photo " + (author ? String(author) : "see the file page") + " · " + String(licence) + " · Wikimedia"
    }

    function wheelPx(ev, horiz) {
        if (ev.pixelDelta.y !== 0)
            return ev.pixelDelta.y
        if (horiz === true && ev.pixelDelta.x !== 0)
            return ev.pixelDelta.x
        if (ev.angleDelta.y !== 0)
            return ev.angleDelta.y
        return horiz === true ? ev.angleDelta.x : 0
    }

    function groupNum(n) {
        return Number(n || 0).toLocaleString(Qt.locale(), "f", 0)
    }

    function timeLeft(sec) {
        if (sec < 0)
            return ""
        if (sec < 60)
            return "  ·  less than a minute left"
        const m = Math.round(sec / 60)
        if (m <= 1)
            return "  ·  about a minute left"
        if (m < 60)
            return "  ·  about " + m + " minutes left"
        let h = Math.floor(m / 60)
        let r = Math.round((m % 60) / 5) * 5
        if (r === 60) {
            h += 1
            r = 0
        }
        return "  ·  about " + h + (h === 1 ? " hour" : " hours") + (r > 0 ? " " + r + " min" : "") + " left"
    }

    function folderDisplay(p) {
        if (!p)
            return ""
        return typeof paths !== "undefined" && paths ? paths.display(String(p)) : String(p)
    }

    function openFolder(p) {
        if (p && typeof paths !== "undefined" && paths)
            paths.open(String(p))
    }

    function copyToClipboard(text) {
        clipHelper.text = text === undefined || text === null ? "" : String(text)
        clipHelper.selectAll()
        clipHelper.copy()
        clipHelper.text = ""
    }

    onShelfFilterChanged: {
        cratePins = { key: "\u0002none", dirs: [] }
        library.setUiVar("shelfFilter", shelfFilter)
    }
    onRecentWallChanged: cratePins = { key: "\u0002none", dirs: [] }
    onSeveralWallChanged: cratePins = { key: "\u0002none", dirs: [] }
    onArtistFilterChanged: {
        workPage = null
        boxPage = null
        library.setUiVar("artistFilter", artistFilter)
    }
    onSearchQueryChanged: {
        workPage = null
        boxPage = null
        library.uiMark("search: " + searchQuery)
        library.setUiVar("searchQuery", searchQuery)
    }
    onOpenPlaylistChanged: {
        library.setUiVar("openPlaylist", openPlaylist)
        if (npCued && npKey !== "pl:" + openPlaylist)
            npCued = false
        if (typeof win.plSelClear === "function")
            win.plSelClear()
    }
    onScreenChanged: {
        library.setUiVar("screen", screen)
        if (screen !== "settings" && typeof win.followPhone === "function")
            win.followPhone()
    }

    // The wall never stays on an artist its list no longer holds.
    function checkLostArtist() {
        if (artistsSeen && artistFilter !== "" && artistIndex && !artistIndex.contains(artistFilter))
            artistFilter = ""
    }

    Connections {
        target: win.artistIndex
        ignoreUnknownSignals: true
        function onCountChanged() { win.checkLostArtist() }
    }

    Shortcut {
        sequence: StandardKey.Find
        enabled: win.screen === "wall" && !!win.wallView && win.wallView.visible === true
        onActivated: {
            win.wallView.searchField.forceActiveFocus()
            win.wallView.searchField.selectAll()
        }
    }

    // The colour under everything.
    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Pal.ink36 }
            GradientStop { position: 1.0; color: Pal.ink03 }
        }
    }

    // Asks before closing during an album-database step that cannot pause.
    Item {
        id: closeOv
        objectName: "closeOv"
        property bool confirmed: false
        property bool quitAll: false
        anchors.fill: parent
        visible: false
        z: 1002

        function dismissWhenDone() {
            if (closeOv.visible && !win.stepCannotPause())
                closeOv.visible = false
        }
        Connections {
            target: library
            function onUnstoppableChanged() { closeOv.dismissWhenDone() }
        }
        Connections {
            target: typeof mbdl !== "undefined" ? mbdl : null
            ignoreUnknownSignals: true
            function onChanged() { closeOv.dismissWhenDone() }
        }

        Rectangle {
            anchors.fill: parent
            color: Pal.veil07
            MouseArea {
                anchors.fill: parent
                onClicked: closeOv.visible = false
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 380
            height: closeColumn.implicitHeight + 40
            color: Pal.ink14
            border.width: 1
            border.color: Pal.ink56
            radius: 10
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }
            Column {
                id: closeColumn
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 18
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: win.parchment
                    font.family: win.body
                    font.pixelSize: Sz.t14
                    text: library.unstoppable === true
                          && !(typeof mbdl !== "undefined" && mbdl !== null && mbdl.uninterruptible === true)
                          ? qsTr("Quenlet is finishing an index of the album database. This step can't be paused, and on a slow disk it can take a few minutes. If you close now, it starts over next time.")
                          : qsTr("The album database is being prepared. This step can't be paused. If you close now, it will start over next time (about a few minutes).")
                }
                Row {
                    spacing: 10
                    Repeater {
                        model: [qsTr("Keep preparing"), qsTr("Close anyway")]
                        delegate: Rectangle {
                            required property string modelData
                            required property int index
                            objectName: "closeOv-" + index
                            width: pillText.implicitWidth + 32
                            height: 34
                            radius: 17
                            color: pillMouse.containsMouse ? win.gold : "transparent"
                            border.width: 1
                            border.color: pillMouse.containsMouse ? win.gold : Pal.ink61
                            Text {
                                id: pillText
                                anchors.centerIn: parent
                                textFormat: Text.PlainText
                                text: parent.modelData
                                color: pillMouse.containsMouse ? Pal.ink17 : win.dim
                                font.family: win.body
                                font.pixelSize: Sz.t14
                            }
                            MouseArea {
                                id: pillMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    closeOv.visible = false
                                    if (parent.index === 0)
                                        return
                                    closeOv.confirmed = true
                                    if (closeOv.quitAll)
                                        appService.quit()
                                    else
                                        win.close()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Invisible grips along the left, right and bottom edges; the title bar takes the top.
    Item {
        id: grips
        objectName: "grips"
        readonly property int t: 6
        anchors.fill: parent
        visible: !win.macChrome
        z: 4000

        MouseArea {
            objectName: "gripBottom"
            x: 0; y: parent.height - grips.t; width: parent.width; height: grips.t
            cursorShape: Qt.SizeVerCursor
            onPressed: win.startSystemResize(Qt.BottomEdge)
        }
        MouseArea {
            objectName: "gripLeft"
            x: 0; y: 0; width: grips.t; height: parent.height
            cursorShape: Qt.SizeHorCursor
            onPressed: win.startSystemResize(Qt.LeftEdge)
        }
        MouseArea {
            objectName: "gripRight"
            x: parent.width - grips.t; y: 0; width: grips.t; height: parent.height
            cursorShape: Qt.SizeHorCursor
            onPressed: win.startSystemResize(Qt.RightEdge)
        }
        MouseArea {
            objectName: "gripBottomLeft"
            x: 0; y: parent.height - 2 * grips.t; width: 2 * grips.t; height: 2 * grips.t
            cursorShape: Qt.SizeBDiagCursor
            onPressed: win.startSystemResize(Qt.BottomEdge | Qt.LeftEdge)
        }
        MouseArea {
            objectName: "gripBottomRight"
            x: parent.width - 2 * grips.t; y: parent.height - 2 * grips.t; width: 2 * grips.t; height: 2 * grips.t
            cursorShape: Qt.SizeFDiagCursor
            onPressed: win.startSystemResize(Qt.BottomEdge | Qt.RightEdge)
        }
    }

    Rectangle {
        id: titlebar
        objectName: "titlebar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: win.chromeTop
        color: Pal.ink01
        z: 5000

        function toggleMaximized() {
            win.visibility = win.visibility === Window.Maximized ? Window.Windowed : Window.Maximized
        }

        // Lies under the brand and the buttons: a press on a button is the button's alone. The move
        // is handed to the window system once the pointer leaves the press point: a window system
        // that takes the pointer at the press itself would swallow the second click of a
        // double-click.
        MouseArea {
            id: dragArea
            property point pressedAt
            anchors.fill: parent
            onPressed: mouse => dragArea.pressedAt = Qt.point(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                if (dragArea.pressed && (Math.abs(mouse.x - dragArea.pressedAt.x) > 2
                                         || Math.abs(mouse.y - dragArea.pressedAt.y) > 2))
                    win.startSystemMove()
            }
            onDoubleClicked: titlebar.toggleMaximized()
        }

        Row {
            x: win.macChrome ? 80 : 13
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/icons/quenlet-32.png"
                width: 18
                height: 18
                sourceSize.width: 32
                sourceSize.height: 32
                smooth: true
                mipmap: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: "QUENLET"
                color: win.parchment
                font.family: win.display
                font.pixelSize: Sz.t14
                font.letterSpacing: 3
            }
        }

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !win.macChrome
            Repeater {
                model: ["min", "max", "close"]
                delegate: Rectangle {
                    id: winButton
                    required property string modelData
                    objectName: "button-" + modelData
                    width: 46
                    height: win.chromeTop
                    color: buttonMouse.containsMouse ? (modelData === "close" ? Pal.red08 : Pal.ink40) : "transparent"
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: winButton.modelData === "min" ? "–"
                            : winButton.modelData === "close" ? "✕"
                            : (win.visibility === Window.Maximized ? "❐" : "□")
                        font.pixelSize: winButton.modelData === "max" ? 13 : 15
                        color: winButton.modelData === "close" && buttonMouse.containsMouse ? Pal.grey06 : win.dim
                    }
                    MouseArea {
                        id: buttonMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            if (winButton.modelData === "min")
                                appService.minimize(win)
                            else if (winButton.modelData === "max")
                                titlebar.toggleMaximized()
                            else
                                win.close()
                        }
                    }
                }
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Pal.ink40
        }
    }
}
