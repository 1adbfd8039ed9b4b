import QtQuick
import QtQuick.Window
import QtQuick.Controls
import Quenlet 1.0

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
        handRadioChoices()
        library.setShowComposers(showComposers)
        library.setVersionsShelf(versionsShelf)
        if (resumeSession)
            restoreLastView()
        restoreLibraryPlace()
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
            restoreSettle.stop()
            // Some systems un-maximise first and minimise after.
            if (was === Window.Maximized || now - win.leftMaxAt < 1000)
                win.maxBeforeHide = true
            return
        }
        if (v === Window.Windowed && win.maxBeforeHide) {
            // Maybe a restore reported as windowed, maybe a passing state while minimising (some
            // window managers report windowed between maximised and minimised): only a window
            // still windowed a moment later is a restore. The passing state is not recorded.
            restoreSettle.restart()
            return
        }
        if (v === Window.Maximized)
            win.maxBeforeHide = false
        // Before the start placement some systems report a first windowed state that would keep
        // the first start from ever opening maximised.
        if (win.placed && (v === Window.Windowed || v === Window.Maximized))
            library.setUiVar("winMax", v === Window.Maximized ? 1 : 0)
    }

    // A windowed state after a minimise that the window still holds now: it was a restore, and
    // the window comes back maximised.
    Timer {
        id: restoreSettle
        objectName: "restoreSettle"
        interval: 250
        onTriggered: {
            if (win.visibility !== Window.Windowed || !win.maxBeforeHide)
                return
            win.maxBeforeHide = false
            win.visibility = Window.Maximized
        }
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
    // The placed wall (null until its page is in the program); tests may hand in a stand-in.
    property var wallView: wallSlot.item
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

    // ---- The library place -----------------------------------------------------------------------
    // Where in the library the wall stands and how it looks; the filters themselves are above.
    property string libraryTab: "genres"
    readonly property string libraryPlaceName: libraryTab === "playlists" ? "Playlists"
        : (libraryTab === "artists" || libraryTab === "composers"
           || (libraryTab === "albums" && artistFilter !== "")) ? "Artists" : "Genres"
    property bool composersView: false
    property bool artistsSeen: false
    property bool libraryResume: Number(library.uiVar("libraryResume")) === 1
    property string openPlaylist: ""
    property bool addingPlaylist: false
    property var workPage: null
    property var boxPage: null
    property string artistsFrom: "artists"
    property bool openWorksFirst: false
    property bool showComposers: library.uiBool("showComposers", true)
    property bool versionsShelf: library.uiBool("versionsShelf", true)
    property string artistWallOrder: String(library.uiVar("artistWallOrder")) === "title" ? "title" : "year"
    property string artistSort: textVar("artistSort", "amount")
    property bool genresAsList: library.uiBool("genresAsList", false)
    property bool artistsAsList: library.uiBool("artistsAsList", false)
    readonly property int genreTileMin: library.genreCrateMin
    readonly property int wallRecords: genreIndex.records
    readonly property int wallVersions: genreIndex.versions
    readonly property int recentDays: 20
    readonly property int shelfMinAlbums: 6
    readonly property int railWidth: Sz.railWidth
    readonly property real coverScale: Sz.tileNow / Sz.tileBase
    readonly property int coverDecodePx: decodePxFor(Screen.devicePixelRatio)
    readonly property int devOpenWork: -2
    readonly property bool devGenresEnd: false
    // Set by the phone following; the rail's Playing word sets it too.
    property string phoneShown: ""

    // An interface variable as text; `absent` when it was never saved or saved empty.
    function textVar(key, absent) {
        const v = library.uiVar(key)
        return v === undefined || v === null || String(v) === "" ? absent : String(v)
    }

    // Covers are decoded at their shown size on this screen, in steps of 64 pixels.
    function decodePxFor(ratio) {
        const shown = Sz.tileBase * coverScale
        // The small margin keeps a product that is a whole step (by rounding error) from going up one.
        const px = Math.ceil(shown * Number(ratio) / 64 - 1e-9) * 64
        return Math.max(128, Math.min(1024, px))
    }

    // The list models of the wall. Each is a property, so that a test can hand in a stand-in.
    readonly property ShelfIndexModel genreIndex: ShelfIndexModel {
        objectName: "genreIndex"
        lib: library
        byCount: true
    }
    property var shelfIndex: ShelfIndexModel {
        objectName: "shelfIndex"
        lib: library
        shelfFilter: win.shelfFilter
        artistFilter: win.artistFilter
        searchQuery: win.searchQuery
        minCount: win.shelfMinAlbums
        byCount: true
        source: win.genreIndex
    }
    readonly property ShelfIndexModel genreTiles: ShelfIndexModel {
        objectName: "genreTiles"
        lib: library
        byCount: true
        minCount: win.genreTileMin
        source: win.genreIndex
        leadRecent: true
        leadSeveral: win.versionsShelf
    }
    readonly property ShelfIndexModel genreSmall: ShelfIndexModel {
        objectName: "genreSmall"
        lib: library
        byCount: true
        maxCount: win.genreTileMin - 1
        source: win.genreIndex
    }
    // Stands in for genreSmall when every genre is a tile: a maxCount of 0 means no bound.
    readonly property ListModel noSmallShelves: ListModel { objectName: "noSmallShelves" }
    readonly property ShelfIndexModel genreList: ShelfIndexModel {
        objectName: "genreList"
        lib: library
        byCount: true
        source: win.genreIndex
        leadRecent: true
        leadSeveral: win.versionsShelf
    }
    readonly property TrackResultsModel trackResults: TrackResultsModel {
        objectName: "trackResults"
        lib: library
        // Nobody sees this zone while the grouped results show.
        searchQuery: win.wallView && win.wallView.findMode === true ? "" : win.searchQuery
        shelfFilter: win.shelfFilter
        artistFilter: win.artistFilter
    }
    // Only for bestMatchFor: with no term of its own it never queries.
    property var topResults: TopResultsModel {
        objectName: "topResults"
        lib: library
        shelfFilter: win.shelfFilter
        artistFilter: win.artistFilter
    }
    // The artist directory groups the whole albums table: nothing is asked before the Artists
    // place is first opened, and it never follows the search term.
    property var artistIndex: ArtistIndexModel {
        objectName: "artistIndex"
        lib: win.artistsSeen ? library : null
        composerPlace: win.libraryTab === "composers"
                       || (win.libraryTab === "albums" && win.artistFilter !== "" && win.artistsFrom === "composers")
                       ? 2 : (win.showComposers ? 0 : 1)
        recentMode: 0
        sort: win.artistSort
        recentDays: win.recentDays
    }
    property bool artistsLoggedOnce: false
    Connections {
        target: win.artistIndex
        ignoreUnknownSignals: true
        function onCountChanged() {
            if (!win.artistsLoggedOnce && win.artistsSeen && win.artistIndex.count > 0) {
                win.artistsLoggedOnce = true
                console.info("[ui] artists: the directory is loaded, " + win.artistIndex.count + " names")
            }
        }
    }

    onLibraryTabChanged: {
        workPage = null
        boxPage = null
        if (libraryTab === "artists" || libraryTab === "composers") {
            artistsSeen = true
            composersView = libraryTab === "composers"
        }
    }
    onLibraryResumeChanged: library.setUiVar("libraryResume", libraryResume ? 1 : 0)
    onArtistWallOrderChanged: library.setUiVar("artistWallOrder", artistWallOrder)
    onArtistSortChanged: library.setUiVar("artistSort", artistSort)
    onGenresAsListChanged: library.setUiVar("genresAsList", genresAsList ? 1 : 0)
    onArtistsAsListChanged: library.setUiVar("artistsAsList", artistsAsList ? 1 : 0)
    onShowComposersChanged: library.setShowComposers(showComposers)
    onVersionsShelfChanged: {
        library.setVersionsShelf(versionsShelf)
        if (!versionsShelf && severalWall) {
            // The Versions wall itself was showing: it has nothing left to show.
            const versionsWall = libraryTab === "albums" && shelfFilter === "" && artistFilter === ""
            severalWall = false
            if (versionsWall)
                libraryTab = "genres"
        }
    }

    // A burst of changes is written once, 800 ms after the last.
    Timer {
        id: libPlaceSave
        objectName: "libPlaceSave"
        interval: 800
        onTriggered: win.saveLibraryPlace()
    }
    Connections {
        target: win
        function onLibraryTabChanged() { libPlaceSave.restart() }
        function onShelfFilterChanged() { libPlaceSave.restart() }
        function onArtistFilterChanged() { libPlaceSave.restart() }
        function onRecentWallChanged() { libPlaceSave.restart() }
        function onSeveralWallChanged() { libPlaceSave.restart() }
    }

    function saveLibraryPlace() {
        // The last place outside the playlists stays stored.
        if (!libraryResume || libraryTab === "playlists")
            return
        library.setUiVar("lastLibrary", JSON.stringify({ tab: libraryTab, shelf: shelfFilter, artist: artistFilter,
                                                         recent: recentWall, several: severalWall }))
    }

    function restoreLibraryPlace() {
        if (!libraryResume)
            return
        let place = null
        try {
            place = JSON.parse(String(library.uiVar("lastLibrary", "")))
        } catch (e) {
            return
        }
        if (!place || typeof place !== "object"
                || ["genres", "artists", "albums", "composers"].indexOf(place.tab) < 0)
            return
        shelfFilter = place.shelf === undefined || place.shelf === null ? "" : String(place.shelf)
        artistFilter = place.artist === undefined || place.artist === null ? "" : String(place.artist)
        recentWall = place.recent === true
        severalWall = place.several === true
        // A playlist brought back with the last view keeps its own place.
        if (openPlaylist === "")
            libraryTab = place.tab
    }

    // ---- The last view ----------------------------------------------------------------------------
    // Whether the last view comes back at start; its keys are written whatever this says.
    property bool resumeSession: library.uiBool("resumeSession", true)
    onResumeSessionChanged: library.setUiVar("resumeSession", resumeSession)

    // The radio's two choices reach the station whether or not the last view comes back: a station
    // left on its own defaults would show nothing wrong.
    function handRadioChoices() {
        if (!stationObj)
            return
        stationObj.setWander(radioWander)
        stationObj.setTransitions(radioTransitions)
    }

    property string searchToRestore: ""

    function giveRestoredSearch() {
        const wall = wallSlot.item
        if (searchToRestore === "" || !wall || !wall.searchField)
            return
        wall.searchField.text = searchToRestore
        searchToRestore = ""
    }

    function playlistExists(name) {
        const all = library.playlists
        for (let n = 0; all && n < all.length; ++n) {
            if (all[n] && textOf(all[n].name) === name)
                return true
        }
        return false
    }

    // Filters, face, playlist, record, search, screen and a cued playlist entry, as the last run
    // left them. Nothing plays: what played and where is never brought back.
    function restoreLastView() {
        shelfFilter = textVar("shelfFilter", "")
        artistFilter = textVar("artistFilter", "")
        // Set before the record: the record's faces are not known yet, and the face waits for them.
        pageIndex = Math.max(0, library.uiInt("pageIndex", 0))
        const pl = textVar("openPlaylist", "")
        openPlaylist = pl !== "" && playlistExists(pl) ? pl : ""
        // A playlist is only ever open in the Playlists place: the rail and the place title say so.
        if (openPlaylist !== "")
            libraryTab = "playlists"

        const dir = textVar("albumPath", "")
        if (dir !== "") {
            const row = library.albumByDir(dir)
            if (row && row.title)
                album = albumWithTracks(row)
        } else {
            // Settings from before the folder was kept hold the whole record.
            const old = textVar("album", "")
            if (old !== "") {
                try {
                    const a = JSON.parse(old)
                    if (a && typeof a === "object" && !Array.isArray(a))
                        album = albumWithTracks(a)
                } catch (e) {
                }
            }
        }

        // The field's own handling turns the text into the search; a wall not placed yet gets it
        // when it is.
        searchToRestore = textVar("searchQuery", "")
        giveRestoredSearch()

        const hasRecord = !!album && textOf(album.title) !== ""
        screen = textVar("screen", "wall") === "nowplaying" && hasRecord ? "nowplaying" : "wall"

        const key = textVar("npKey", "")
        if (openPlaylist !== "" && key === "pl:" + openPlaylist) {
            const tracks = playlistTracks(openPlaylist)
            const at = library.uiInt("npIndex", 0)
            if (at >= 0 && at < tracks.length) {
                npList = tracks
                npIndex = at
                npKey = key
                npAlbum = trackAlbum(tracks[at])
                npCued = true
                cueScrollTimer.start()
            }
        }
    }

    function openBox(tile) {
        if (!tile || !tile.path)
            return
        const copy = {}
        for (const k in tile)
            copy[k] = tile[k]
        boxPage = copy
    }

    function openWork(tile, composer) {
        if (workPage !== null) {
            console.info("[work] ignored a second open while a work page is up: "
                         + (tile && tile.title !== undefined && tile.title !== null ? String(tile.title) : ""))
            return
        }
        const copy = {}
        for (const k in (tile || {}))
            copy[k] = tile[k]
        copy.composer = composer === undefined || composer === null ? "" : String(composer)
        workPage = copy
    }

    // ---- The play queue ------------------------------------------------------------------------
    // What sounds, kept apart from the record in view so that browsing never interrupts playback.
    // A queue is replaced as a whole in the order list, index, key: the key's handler runs last.
    property var npList: []
    property int npIndex: 0
    property string npKey: ""
    property var npAlbum: ({})
    property int npActiveArea: 0
    property bool npCued: false
    property int currentTrack: 0
    property bool radioWaiting: false

    // ---- The radio -------------------------------------------------------------------------------
    // An evening of the listener's own records: the station picks, the window queues the picks under
    // "radio:" and says why each was chosen.
    readonly property var remoteObj: typeof remote !== "undefined" ? remote : null
    readonly property var stationObj: typeof station !== "undefined" ? station : null
    readonly property var compareObj: typeof compare !== "undefined" ? compare : null
    property bool phoneOut: false
    property bool radioWander: library.uiBool("radioWander", true)
    property string radioTransitions: transitionsVar()
    property bool radioAfterEnd: library.uiBool("radioAfterEnd", true)
    property bool radioAfterAsked: library.uiBool("radioAfterAsked", true)
    property string radioAskDir: ""
    property string radioAskTitle: ""
    property int radioAskIndex: -1
    property int radioAskCount: 0
    property bool radioAskSeen: false
    property bool radioAskHover: false
    property bool radioAskAuto: false
    property bool radioHintShowing: false
    readonly property string radioKey: "radio:"
    readonly property bool radioOn: !!stationObj && stationObj.on === true
    property string radioNote: ""
    property var radioUndo: null
    property bool radioEnding: false
    property var radioKept: []
    readonly property string radioEndingNote: "the radio stops when this song ends"
    readonly property string radioWhy: radioOn && npKey === radioKey && npIndex >= 0 && npIndex < npList.length
                                       ? textOf(npList[npIndex].why) : ""

    // Playback events and failures.
    property string failNote: ""
    property string versionNote: ""
    property string failAlbum: ""
    property bool failSkipAlbum: false
    property int failStreak: 0
    property var lastHeard: null
    property string heardKey: ""
    property string lastNoted: ""
    property var plSel: []
    property int plAnchor: -1

    function callIfThere(name, a, b, c) {
        if (typeof win[name] === "function")
            win[name](a, b, c)
    }

    function isTrackQueue(key) {
        const k = key === undefined || key === null ? "" : String(key)
        return k !== "" && (k.startsWith("pl:") || k.startsWith("box:") || k === "radio:")
    }

    function fmt(ms) {
        const n = Number(ms)
        if (!(n > 0))
            return "0:00"
        return library.clock(Math.floor(n / 1000))
    }

    function entryAt(i) {
        return npList && i >= 0 && i < npList.length ? npList[i] : null
    }

    function numOr(v, absent) {
        if (v === undefined || v === null || v === "")
            return absent
        const n = Number(v)
        return isNaN(n) ? absent : n
    }

    function textOf(v) {
        return v === undefined || v === null ? "" : String(v)
    }

    function setQueue(list, i, key) {
        npList = list
        npIndex = i
        npKey = key
    }

    // The folder part of a path ("" when its only "/" is the first character).
    function folderOf(p) {
        const s = textOf(p)
        const at = s.lastIndexOf("/")
        return at > 0 ? s.substring(0, at) : ""
    }

    function keyOf(p) {
        const s = textOf(p)
        if (s === "")
            return ""
        return typeof paths !== "undefined" && paths ? String(paths.key(s)) : s
    }

    function playFrom(list, i, key) {
        failGoOn.stop()
        failSkipAlbum = false
        if (!list || i === undefined || i === null || i < 0 || i >= list.length)
            return
        const k = textOf(key)
        radioAskDir = ""
        if (radioOn && k !== "radio:")
            stopRadio()
        else if (!radioOn)
            radioNote = ""
        if (k !== "radio:") {
            radioEnding = false
        } else if (radioEnding) {
            radioNote = radioEndingNote
        } else if (radioWaiting) {
            radioWaiting = false
            radioNote = ""
        }
        const phone = !!remoteObj && remoteObj.phoneActive === true
        if (phone && k === "radio:") {
            stopRadio()
            radioNote = "the radio plays on this machine. The output moved to the phone"
        }
        if (phone && forwardToPhone(list, i, k))
            return
        npCued = false
        const t = list[i] || {}
        if (isTrackQueue(k)) {
            const showed = album === npAlbum
            npAlbum = trackAlbum(t)
            if (showed) {
                album = npAlbum
                currentTrack = 0
            }
        }
        if (t.sacd === true) {
            setQueue(list, i, k)
            npActiveArea = npActiveArea === 1 && numOr(t.mchChannels, 0) > 2 ? 1 : numOr(t.area, 0)
            engine.playSacd(textOf(t.iso), npActiveArea, numOr(t.track, 0))
        } else if (t.bluray === true) {
            setQueue(list, i, k)
            engine.playBluray(textOf(t.bdDisc), numOr(t.record, 0), numOr(t.track, 0))
        } else if (t.dvda === true) {
            setQueue(list, i, k)
            engine.playDvdAudio(textOf(t.iso), numOr(t.track, 0))
        } else if (textOf(t.path) === "") {
            return
        } else if (t.dsd === true) {
            setQueue(list, i, k)
            engine.playDsdFile(String(t.path))
        } else {
            setQueue(list, i, k)
            engine.play(String(t.path), numOr(t.startMs, 0), numOr(t.endMs, -1))
        }
        maybeQueueNext()
    }

    // While the phone holds the output a play goes there; false when it could not be told.
    function forwardToPhone(list, i, k) {
        const r = remoteObj
        if (k.startsWith("pl:"))
            return r.phonePlayPlaylist(k.substring(3), i) === true
        let folder = ""
        let index = -1
        if (!isTrackQueue(k) && npAlbum && textOf(npAlbum.path) !== "") {
            folder = keyOf(npAlbum.path)
            index = i
        } else {
            const t = list[i] || {}
            const dir = folderOf(t.path)
            if (dir !== "") {
                folder = keyOf(dir)
                const want = trackId(t)
                const tracks = library.tracksFor(folder)
                for (let n = 0; n < tracks.length; ++n) {
                    if (trackId(tracks[n]) === want) {
                        index = n
                        break
                    }
                }
            }
        }
        if (folder === "" || index < 0)
            return false
        return r.phonePlayTrack(folder, index) === true
    }

    function kindOf(t) {
        if (t.sacd === true) return "sacd"
        if (t.bluray === true) return "bluray"
        if (t.dvda === true) return "dvda"
        if (t.dsd === true) return "dsd"
        return ""
    }

    // Arms the engine's gapless successor at the moment a track starts, or clears it.
    function maybeQueueNext() {
        const cur = entryAt(npIndex)
        const nxt = entryAt(npIndex + 1)
        if (!cur || !nxt) {
            engine.clearQueue()
            return
        }
        const a = kindOf(cur)
        const b = kindOf(nxt)
        if (a === "sacd" && b === "sacd" && textOf(cur.iso) === textOf(nxt.iso)) {
            engine.queueNextSacd(textOf(nxt.iso), npActiveArea, numOr(nxt.track, 0))
        } else if (a === "dsd" && b === "dsd" && textOf(nxt.path) !== "") {
            engine.queueNextDsdFile(String(nxt.path))
        } else if (a === "dvda" && b === "dvda" && textOf(cur.iso) === textOf(nxt.iso)) {
            engine.queueNextDvdAudio(textOf(nxt.iso), numOr(nxt.track, 0))
        } else if (a === "bluray" && b === "bluray" && textOf(cur.bdDisc) === textOf(nxt.bdDisc)
                   && numOr(cur.record, 0) === numOr(nxt.record, 0)) {
            engine.queueNextBluray(textOf(nxt.bdDisc), numOr(nxt.record, 0), numOr(nxt.track, 0))
        } else if (b === "" && textOf(nxt.path) !== "" && textOf(nxt.path) === textOf(cur.path)
                   && numOr(cur.endMs, -1) > 0 && nxt.startMs !== undefined && nxt.startMs !== null
                   && Math.abs(numOr(nxt.startMs, 0) - numOr(cur.endMs, -1)) <= 25) {
            engine.queueNext(String(nxt.path), numOr(nxt.startMs, 0), numOr(nxt.endMs, -1))
        } else if (b === "" && textOf(nxt.path) !== "" && textOf(nxt.path) !== textOf(cur.path)) {
            engine.queueNext(String(nxt.path), numOr(nxt.startMs, 0), numOr(nxt.endMs, -1))
        } else {
            engine.clearQueue()
        }
    }

    function playTrack(i) {
        npAlbum = album
        playFrom(album && album.tracklist ? album.tracklist : [], i, albumKey(album))
        currentTrack = i
    }

    function playBox(dirs, key) {
        const list = []
        for (let n = 0; dirs && n < dirs.length; ++n) {
            const row = library.albumByDir(String(dirs[n]))
            if (row && row.title)
                Array.prototype.push.apply(list, enrichAlbum(albumWithTracks(row)))
        }
        if (list.length === 0)
            return
        npAlbum = trackAlbum(list[0])
        playFrom(list, 0, "box:" + textOf(key))
    }

    function playNext() {
        failGoOn.stop()
        if (npIndex < 0 || npKey === "")
            return
        const last = !entryAt(npIndex + 1)
        if (radioOn && !radioEnding && npKey === "radio:" && last) {
            radioWaiting = true
            radioNote = "finding the next one…"
            if (stationObj)
                stationObj.more(4)
            return
        }
        if (radioEnding && last)
            return
        if (!radioOn && last) {
            endOfQueue()
            return
        }
        playFrom(npList, npIndex + 1, npKey)
    }

    // The listener's own queue ended: keep going with the radio, ask, or let the music end.
    function endOfQueue() {
        const t = entryAt(npIndex) || {}
        const track = isTrackQueue(npKey)
        let seed = { dir: textOf(t.radioDir) !== "" ? String(t.radioDir) : textOf(npAlbum ? npAlbum.path : ""),
                     title: textOf(t.title), index: track ? -1 : npIndex }
        if (failAlbum !== "" && failAlbum === albumKeyAt(npIndex) && lastHeard)
            seed = { dir: textOf(lastHeard.dir), title: textOf(lastHeard.title), index: numOr(lastHeard.index, -1) }
        if (seed.dir === "")
            return
        const wanted = remoteObj && remoteObj.afterEndWanted !== undefined ? numOr(remoteObj.afterEndWanted, -1) : -1
        if (wanted === 1 || (wanted === -1 && radioAfterEnd)) {
            continueRadio(seed.dir, seed.title, seed.index)
            return
        }
        if (wanted === 0)
            return
        const phone = !!remoteObj && remoteObj.phoneActive === true
        if (!radioAfterAsked && !phone) {
            radioAskTitle = seed.title
            radioAskIndex = seed.index
            radioAskCount = 7
            radioAskSeen = screen === "wall"
            radioAskHover = false
            radioAskDir = seed.dir
        }
    }

    function skipNext() {
        const onRadio = radioOn && npKey === "radio:"
        const t = onRadio ? entryAt(npIndex) : null
        if (entryAt(npIndex + 1) && onRadio && engine.position > 0 && stationObj)
            stationObj.heard(Math.round(engine.position / 1000))
        if (t && textOf(t.radioDir) !== "" && t.radioSeed !== true) {
            if (stationObj)
                stationObj.skipped(String(t.radioDir))
            const who = library.fold(textOf(t.artist))
            const kept = npList.filter((e, n) => n <= npIndex || library.fold(textOf(e.artist)) !== who)
            if (kept.length !== npList.length)
                npList = kept
        }
        playNext()
    }

    function playPrev() {
        playFrom(npList, npIndex - 1, npKey)
    }

    function syncNpToIndex() {
        const t = entryAt(npIndex)
        if (!isTrackQueue(npKey) || !t)
            return
        const showed = album === npAlbum
        npAlbum = trackAlbum(t)
        if (showed) {
            album = npAlbum
            currentTrack = 0
        }
    }

    function playArea(areaIdx) {
        npActiveArea = areaIdx
        const t = entryAt(npIndex)
        if (!(engine.playing || engine.paused) || !t || t.sacd !== true)
            return
        const at = engine.position
        const wasPaused = engine.paused
        engine.playSacd(textOf(t.iso), areaIdx, numOr(t.track, 0))
        if (at > 0)
            engine.seek(at)
        if (wasPaused)
            engine.pause()
        maybeQueueNext()
    }

    function replayAtSamePlace() {
        const at = engine.position
        const wasPaused = engine.paused
        playFrom(npList, npIndex, npKey)
        if (at > 0)
            engine.seek(at)
        if (wasPaused)
            engine.pause()
    }

    function togglePlay() {
        if (engine.playing) {
            engine.pause()
            return
        }
        if (engine.paused) {
            engine.resume()
            return
        }
        const c = compareObj
        const point = c && c.resumePoint ? c.resumePoint : null
        if (point && textOf(point.dir) === npPath && npPath !== "" && c.phase === "idle" && carriesTracks(album)
                && numOr(point.track, -1) >= 0 && numOr(point.track, -1) < album.tracklist.length) {
            const track = numOr(point.track, 0)
            const ms = numOr(point.ms, 0)
            c.clearResume()
            playTrack(track)
            if (ms > 0)
                engine.seek(ms)
            return
        }
        if (npCued && entryAt(npIndex)) {
            playFrom(npList, npIndex, npKey)
            return
        }
        playTrack(currentTrack)
    }

    // Space outside text fields: what the bar's play button does.
    function spacePauses() {
        const r = remoteObj
        if (phoneOut && r) {
            const pp = r.phonePlayback || {}
            if (textOf(pp.trackTitle) !== "" || textOf(pp.title) !== "") {
                r.phoneCommand("playPause", 0)
                return
            }
        }
        togglePlay()
    }

    function scrollPlaylistToNp() {
        if (openPlaylist === "" || npKey !== "pl:" + openPlaylist || !wallView)
            return
        const view = wallView.playlistView
        if (view && typeof view.scrollToNp === "function")
            view.scrollToNp()
    }

    Timer {
        id: cueScrollTimer
        objectName: "cueScrollTimer"
        interval: 120
        onTriggered: win.scrollPlaylistToNp()
    }

    onNpKeyChanged: {
        library.setUiVar("npKey", npKey)
        callIfThere("syncRemoteNp")
    }
    onNpIndexChanged: {
        library.setUiVar("npIndex", npIndex)
        callIfThere("syncRemoteNp")
        radioTopUp()
    }
    onNpAlbumChanged: callIfThere("syncRemoteNp")
    onNpListChanged: callIfThere("syncRemoteNp")

    // ---- Playback events, failures and the listening history ------------------------------------
    Timer {
        id: failGoOn
        objectName: "failGoOn"
        interval: 4000
        onTriggered: win.failMoveOn()
    }
    Timer {
        id: failNoteClear
        objectName: "failNoteClear"
        interval: 6000
        onTriggered: win.failNote = ""
    }
    Timer {
        id: versionNoteClear
        objectName: "versionNoteClear"
        interval: 6000
        onTriggered: win.versionNote = ""
    }
    onVersionNoteChanged: {
        if (versionNote !== "")
            versionNoteClear.restart()
    }

    Shortcut {
        sequence: "Delete"
        enabled: win.openPlaylist !== "" && win.plSel.length > 0
        onActivated: win.plSelRemove()
    }

    // The record key of queue entry i.
    function albumKeyAt(i) {
        if (!npList || i < 0 || i >= npList.length)
            return ""
        if (!isTrackQueue(npKey))
            return npAlbum ? textOf(npAlbum.path) : ""
        const t = npList[i] || {}
        if (textOf(t.radioDir) !== "")
            return String(t.radioDir)
        if (textOf(t.bdDisc) !== "")
            return keyOf(t.bdDisc)
        if (textOf(t.iso) !== "")
            return keyOf(t.iso)
        const dir = folderOf(t.path)
        return keyOf(dir !== "" ? dir : t.path)
    }

    function engineTrackFailed() {
        const rec = albumKeyAt(npIndex)
        const again = rec !== "" && rec === failAlbum
        failAlbum = rec
        if (!again)
            failStreak += 1
        // The engine's reason is a sentence; the note adds its own full stop after it.
        const said = textOf(engine.formatInfo).replace(/\.+$/, "")
        const reason = said !== "" ? said : "it could not be played"
        if (failStreak < 3) {
            if (again) {
                const title = npAlbum && textOf(npAlbum.title) !== "" ? String(npAlbum.title) : "this record"
                failNote = "“" + title + "” can't be played: " + reason + ". Skipping it…"
            } else {
                failNote = "Couldn't play this track: " + reason + ". Going on…"
            }
            failSkipAlbum = again
            failGoOn.restart()
            return
        }
        if (radioOn) {
            stopRadio()
            radioNote = "three in a row could not be played. The drive may be "
                        + "unplugged, or those files may not be all here"
            failNote = ""
        } else {
            failNote = "three records in a row couldn't be played. The drive may be " + "unplugged. Stopped."
        }
    }

    function failMoveOn() {
        if (failSkipAlbum) {
            let at = npIndex
            while (entryAt(at + 1) && albumKeyAt(at + 1) === failAlbum)
                at += 1
            npIndex = at
            failSkipAlbum = false
        }
        playNext()
    }

    function engineOutputLost() {
        failStreak = 0
        if (!radioOn)
            return
        const note = "the music stopped and cannot go on: " + textOf(engine.formatInfo)
        stopRadio()
        radioNote = note
    }

    function engineTrackFinished() {
        if (radioOn && npKey === "radio:") {
            const duration = Number(engine.duration)
            let played = engine.position > 0 ? Number(engine.position) : duration
            // A length the engine does not know caps nothing: what played still counts.
            if (duration > 0)
                played = Math.min(played, duration)
            const secs = Math.round(played / 1000)
            if (secs > 0 && stationObj)
                stationObj.heard(secs)
        }
        if (radioEnding && !entryAt(npIndex + 1)) {
            stopRadio()
            return
        }
        playNext()
    }

    function engineSegmentAdvanced() {
        npIndex = npIndex + 1
        syncNpToIndex()
        maybeQueueNext()
    }

    function enginePositionChanged() {
        if (!engine.playing || npIndex < 0)
            return
        const pos = Number(engine.position)
        const key = npKey + "#" + npIndex
        if (pos > 1500 && key !== heardKey) {
            heardKey = key
            failStreak = 0
            failAlbum = ""
            const rec = albumKeyAt(npIndex)
            if (rec !== "") {
                const t = entryAt(npIndex) || {}
                lastHeard = { dir: rec, title: textOf(t.title), index: isTrackQueue(npKey) ? -1 : npIndex }
            }
            if (failNote !== "")
                failNoteClear.restart()
        }
        if (pos > 10000 && npAlbum && textOf(npAlbum.path) + textOf(npAlbum.title) !== "" && key !== lastNoted) {
            lastNoted = key
            const t = entryAt(npIndex) || {}
            const own = textOf(t.artist) !== ""
            library.notePlayed(own ? String(t.artist) : textOf(npAlbum.artist),
                               textOf(t.genre) !== "" ? String(t.genre) : textOf(npAlbum.genre),
                               own ? "" : textOf(npAlbum.path))
        }
    }

    Connections {
        target: engine
        function onPlayingChanged() { library.setListening(engine.playing) }
        function onTrackFailed() { win.engineTrackFailed() }
        function onOutputLost() { win.engineOutputLost() }
        function onTrackFinished() { win.engineTrackFinished() }
        function onSegmentAdvanced() { win.engineSegmentAdvanced() }
        function onPositionChanged() { win.enginePositionChanged() }
        function onDopWantsPcm(deviceId) {
            if (engine.fmtPath === "DoP" && engine.currentDevice === deviceId)
                win.replayAtSamePlace()
        }
        function onDevicesListed(devices) { win.takeDevices(devices) }
    }

    function playlistTracks(name) {
        const all = library.playlists
        for (let n = 0; all && n < all.length; ++n) {
            if (all[n] && textOf(all[n].name) === textOf(name))
                return all[n].tracks ? all[n].tracks : []
        }
        return []
    }

    function plSelToggle(i) {
        const at = plSel.indexOf(i)
        plSel = at >= 0 ? plSel.filter(r => r !== i) : plSel.concat([i])
        plAnchor = i
    }

    function plSelRange(i) {
        const pivot = plAnchor >= 0 ? plAnchor : i
        const out = plSel.slice()
        for (let r = Math.min(pivot, i); r <= Math.max(pivot, i); ++r) {
            if (out.indexOf(r) < 0)
                out.push(r)
        }
        plSel = out
    }

    function plSelClear() {
        plSel = []
        plAnchor = -1
    }

    function plSelAll() {
        plSel = playlistTracks(openPlaylist).map((t, n) => n)
    }

    function plSelRemove() {
        plRemove(plSel)
    }

    function trackId(t) {
        if (!t)
            return ""
        if (t.sacd === true)
            return "sacd:" + textOf(t.iso) + ":" + numOr(t.track, 0) + ":" + numOr(t.area, 0)
        if (t.dvda === true)
            return "dvda:" + textOf(t.iso) + ":" + numOr(t.track, 0)
        if (t.bluray === true)
            return "bd:" + textOf(t.bdDisc) + ":" + numOr(t.record, 0) + ":" + numOr(t.track, 0)
        return "file:" + textOf(t.path) + ":" + numOr(t.startMs, 0)
    }

    // Removes rows of the open playlist. The playing entry is followed by its position: the same
    // track may stand in the playlist more than once, and only the row that plays is the entry.
    function plRemove(indices) {
        if (!indices || indices.length === 0)
            return
        failGoOn.stop()
        failSkipAlbum = false
        const playing = openPlaylist !== "" && npKey === "pl:" + openPlaylist
        const rows = playlistTracks(openPlaylist).length
        const gone = []
        for (let n = 0; n < indices.length; ++n) {
            const r = Number(indices[n])
            if (r >= 0 && r < rows && gone.indexOf(r) < 0)
                gone.push(r)
        }
        library.removeManyFromPlaylist(openPlaylist, indices)
        plSelClear()
        if (!playing)
            return
        const list = playlistTracks(openPlaylist)
        const at = npIndex - gone.filter(r => r < npIndex).length
        npList = list
        if (gone.indexOf(npIndex) < 0 && npIndex >= 0 && at < list.length) {
            npIndex = at
            maybeQueueNext()
            return
        }
        npIndex = -1
        npKey = ""
        npCued = false
        engine.stop()
    }

    function trackAlbum(t) {
        const e = t || {}
        let dir = ""
        if (textOf(e.bdDisc) !== "")
            dir = String(e.bdDisc)
        else if (textOf(e.iso) !== "")
            dir = folderOf(e.iso)
        else if (textOf(e.path) !== "")
            dir = folderOf(e.path)
        return {
            path: keyOf(dir),
            title: textOf(e.albumTitle) !== "" ? String(e.albumTitle) : textOf(e.title),
            artist: textOf(e.artist),
            genre: textOf(e.genre),
            cover: textOf(e.cover),
            base: Pal.ink46,
            accent: Pal.gold22,
            badge: "",
            tracks: 1,
            tracklist: [e],
            synthetic: true
        }
    }

    function enrichTrack(t, a) {
        const out = {}
        for (const key in t)
            out[key] = t[key]
        const rec = a || {}
        if (textOf(out.artist) === "")
            out.artist = textOf(rec.artist)
        if (!("genre" in out))
            out.genre = textOf(rec.genre)
        if (!("cover" in out))
            out.cover = textOf(rec.cover)
        if (!("albumTitle" in out))
            out.albumTitle = textOf(rec.title)
        return out
    }

    function enrichAlbum(a) {
        const list = a && a.tracklist ? a.tracklist : []
        const out = []
        for (let n = 0; n < list.length; ++n)
            out.push(enrichTrack(list[n], a))
        return out
    }

    // ---- The radio's functions ---------------------------------------------------------------------
    function transitionsVar() {
        const v = textVar("radioTransitions", "normal")
        return ["gentle", "normal", "free"].indexOf(v) >= 0 ? v : "normal"
    }

    // The first values, read at creation, are handed over once by handRadioChoices.
    onRadioWanderChanged: {
        if (!windowBuilt)
            return
        library.setUiVar("radioWander", radioWander)
        if (stationObj)
            stationObj.setWander(radioWander)
        radioReplan()
    }
    onRadioTransitionsChanged: {
        if (!windowBuilt)
            return
        library.setUiVar("radioTransitions", radioTransitions)
        if (stationObj)
            stationObj.setTransitions(radioTransitions)
        radioReplan()
    }
    onRadioAfterEndChanged: if (windowBuilt) library.setUiVar("radioAfterEnd", radioAfterEnd)
    onRadioAfterAskedChanged: if (windowBuilt) library.setUiVar("radioAfterAsked", radioAfterAsked)
    onRadioOnChanged: callIfThere("syncRemoteNp")
    onRadioEndingChanged: callIfThere("syncRemoteNp")

    function radioPlaying() {
        return radioOn && npKey === radioKey
    }

    function phoneHolds() {
        return !!remoteObj && remoteObj.phoneActive === true
    }

    // A setting takes effect on the next track: the plan after the current one is asked again.
    function radioReplan() {
        if (!radioPlaying())
            return
        stationObj.replan()
        radioKept = []
        if (npIndex + 1 < npList.length)
            npList = npList.slice(0, npIndex + 1)
        maybeQueueNext()
        radioTopUp()
    }

    // Asked as a track starts: a pick may need its pulse measured first.
    function radioTopUp() {
        if (!radioPlaying() || radioEnding)
            return
        if (npList.length - npIndex > 3)
            return
        stationObj.more(4)
    }

    function startRadio(dir, trackTitle, trackIndex) {
        const d = textOf(dir)
        if (d === "" || !stationObj)
            return
        if (phoneHolds()) {
            radioNote = "the radio plays on this machine. Move the output back here first"
            return
        }
        radioNote = ""
        radioEnding = false
        radioKept = []
        const title = textOf(trackTitle)
        const given = numOr(trackIndex, -1)
        stationObj.start(d, title, given, 8)
        const i = given >= 0 ? given : 0
        let rec = library.albumByDir(d)
        if (!rec || !rec.path)
            rec = { path: d }
        const tracks = library.tracksFor(d)
        if (i >= tracks.length)
            return
        const seed = enrichTrack(tracks[i], rec)
        seed.why = "the track you started from"
        seed.radioDir = d
        seed.radioTrackIndex = i
        seed.radioSeed = true
        const cur = entryAt(npIndex)
        const sounding = (engine.playing || engine.paused) && !!cur && textOf(cur.path) === textOf(seed.path)
                         && numOr(cur.startMs, 0) === numOr(seed.startMs, 0)
        radioUndo = sounding && npKey !== radioKey ? { list: npList, index: npIndex, key: npKey, album: npAlbum } : null
        if (sounding) {
            npCued = false
            npList = [seed]
            npIndex = 0
            npKey = radioKey
            maybeQueueNext()
        } else {
            playFrom([seed], 0, radioKey)
        }
        radioFollow()
    }

    // The listener's own music ended: the track that ended gives the measure and does not play again.
    function continueRadio(dir, trackTitle, trackIndex) {
        const d = textOf(dir)
        if (d === "" || phoneHolds() || !stationObj)
            return
        radioEnding = false
        radioKept = []
        radioNote = "finding what follows…"
        npCued = false
        npList = []
        npIndex = -1
        npKey = radioKey
        stationObj.start(d, textOf(trackTitle), numOr(trackIndex, -1), 8)
        radioFollow()
    }

    function radioFollow() {
        album = npAlbum
        currentTrack = 0
        pageIndex = 0
        screen = "nowplaying"
    }

    function trackPlaceNow() {
        const t = entryAt(npIndex)
        if (!t)
            return null
        if (textOf(t.radioDir) !== "")
            return { dir: String(t.radioDir), title: textOf(t.title), index: numOr(t.radioTrackIndex, -1) }
        if (!isTrackQueue(npKey) && npAlbum && textOf(npAlbum.path) !== "" && npAlbum.synthetic !== true)
            return { dir: String(npAlbum.path), title: textOf(t.title), index: npIndex }
        const dir = albumKeyAt(npIndex)
        if (dir === "")
            return null
        const tracks = library.tracksFor(dir)
        for (let k = 0; k < tracks.length; ++k) {
            if (textOf(tracks[k].path) === textOf(t.path) && numOr(tracks[k].startMs, 0) === numOr(t.startMs, 0))
                return { dir: dir, title: textOf(t.title), index: k }
        }
        return null
    }

    function radioSeedOfNow() {
        const now = trackPlaceNow()
        if (now)
            return now
        if (lastHeard && textOf(lastHeard.dir) !== "")
            return { dir: String(lastHeard.dir), title: textOf(lastHeard.title), index: numOr(lastHeard.index, -1) }
        if (album && textOf(album.path) !== "" && album.synthetic !== true)
            return { dir: String(album.path), title: "", index: 0 }
        return null
    }

    function radioFromNow() {
        if (radioEnding && radioPlaying()) {
            radioKeepOn()
            return
        }
        const seed = radioSeedOfNow()
        if (!seed) {
            radioNote = "play a record first, and the radio follows it"
            return
        }
        startRadio(seed.dir, seed.title, seed.index)
    }

    // Every caller that says why the radio stopped writes its note after this.
    function stopRadio() {
        if (stationObj)
            stationObj.stop()
        radioNote = ""
        radioWaiting = false
        radioEnding = false
        radioKept = []
        radioUndo = null
    }

    // Holds only while the seed of a displaced record still sounds.
    function radioCanGoBack() {
        return radioUndo !== null && radioOn && !radioEnding && npKey === radioKey && npIndex === 0
               && !!entryAt(0) && entryAt(0).radioSeed === true
    }

    function radioBackToRecord() {
        const back = radioUndo
        stopRadio()
        npCued = false
        npList = back.list
        npIndex = back.index
        npKey = back.key
        npAlbum = back.album
        maybeQueueNext()
        callIfThere("syncRemoteNp")
    }

    function radioStopAfterThis() {
        if (!radioPlaying() || radioEnding)
            return
        if (radioCanGoBack()) {
            radioBackToRecord()
            return
        }
        radioWaiting = false
        if (npIndex + 1 < npList.length) {
            radioKept = npList.slice(npIndex + 1)
            npList = npList.slice(0, npIndex + 1)
        } else {
            radioKept = []
        }
        maybeQueueNext()
        radioEnding = true
        radioNote = radioEndingNote
    }

    function radioKeepOn() {
        if (!radioEnding)
            return
        radioEnding = false
        radioNote = ""
        if (radioKept.length > 0) {
            npList = npList.concat(radioKept)
            radioKept = []
            maybeQueueNext()
        }
        radioTopUp()
    }

    // One pick as a queue entry; null when its record or track cannot be found.
    function pickEntry(p) {
        const d = textOf(p.dir)
        let rec = library.albumByDir(d)
        if (!rec || !rec.path)
            rec = { path: d, title: textOf(p.albumTitle), artist: textOf(p.artist) }
        const tracks = library.tracksFor(d)
        const i = numOr(p.trackIndex, -1)
        if (i < 0 || i >= tracks.length)
            return null
        const e = enrichTrack(tracks[i], rec)
        e.why = textOf(p.why)
        e.radioDir = d
        e.radioTrackIndex = i
        return e
    }

    function radioPicks(list) {
        const held = radioEnding && npKey === radioKey
        const work = held ? radioKept.slice() : (npKey === radioKey ? npList.slice() : [])
        const startedEmpty = work.length === 0
        const before = work.length
        for (let n = 0; list && n < list.length; ++n) {
            const e = pickEntry(list[n] || {})
            if (e)
                work.push(e)
        }
        if (held) {
            radioKept = work
            return
        }
        // Nothing usable where nothing else would sound: a station left on would stay silent and
        // never ask again.
        if (work.length === before && (startedEmpty || radioWaiting)) {
            stopRadio()
            radioAskAuto = false
            radioNote = "that record could not be read"
            return
        }
        if (work.length === before)
            return
        if (startedEmpty) {
            if (radioAskAuto) {
                radioAskAuto = false
                radioHintShowing = true
                radioNote = "the radio carried on when your music ended. The switch lives in Settings"
                radioHintClear.restart()
            } else {
                radioNote = ""
            }
            playFrom(work, 0, radioKey)
            radioFollow()
            radioTopUp()
            return
        }
        npList = work
        if (radioWaiting) {
            radioWaiting = false
            radioNote = ""
            playFrom(work, npIndex + 1, radioKey)
        } else {
            maybeQueueNext()
        }
    }

    function radioDry(why) {
        radioNote = textOf(why)
        radioWaiting = false
    }

    Connections {
        target: win.stationObj
        ignoreUnknownSignals: true
        function onPicks(list) { win.radioPicks(list) }
        function onDry(why) { win.radioDry(why) }
    }

    Timer {
        id: radioAskTick
        objectName: "radioAskTick"
        interval: 1000
        repeat: true
        running: win.radioAskDir !== ""
        onTriggered: win.radioAskTicked()
    }
    Timer {
        id: radioHintClear
        objectName: "radioHintClear"
        interval: 20000
        onTriggered: {
            if (!win.radioHintShowing)
                return
            win.radioHintShowing = false
            win.radioNote = ""
        }
    }

    function radioAskTicked() {
        if (screen === "wall")
            radioAskSeen = true
        if (radioAskHover)
            return
        radioAskCount -= 1
        if (radioAskCount > 0)
            return
        const dir = radioAskDir
        const title = radioAskTitle
        const index = radioAskIndex
        const seen = radioAskSeen
        radioAskDir = ""
        if (seen) {
            radioAfterAsked = true
            radioAfterEnd = true
        }
        radioAskAuto = true
        continueRadio(dir, title, index)
    }

    // ---- Outputs ---------------------------------------------------------------------------------
    // One cache of the engine's outputs for every picker and the settings; it changes only when an
    // answer differs, which also ends the loop of a refresh that asks for a listing.
    property var deviceCache: []
    property bool showAllOutputs: engine.showAllOutputs()
    onShowAllOutputsChanged: engine.setShowAllOutputs(showAllOutputs)

    function askDevices() {
        engine.listDevicesLater()
    }

    function visibleDevices(showAll) {
        return deviceCache.filter(d => showAll === true || textOf(d.category) === "primary")
    }

    function takeDevices(devices) {
        const list = devices ? devices : []
        if (JSON.stringify(list) !== JSON.stringify(deviceCache))
            deviceCache = list
    }

    // ---- Notices over the window -----------------------------------------------------------------
    // The album-database download and the problem reports reach the window through these alone.
    readonly property var mbdlObj: typeof mbdl !== "undefined" ? mbdl : null
    readonly property var problemObj: typeof problemReport !== "undefined" ? problemReport : null
    property string saveNote: ""
    // Closed for this run only: the next start shows the line again while the news holds.
    property bool securityLineClosed: false
    property var reportDialog: null

    Timer {
        id: saveNoteTimer
        objectName: "saveNoteTimer"
        interval: 6000
        onTriggered: win.saveNote = ""
    }
    // Longer: the place note tells of something that happened without the listener's asking. A
    // failure that came since is left to its own timer.
    Timer {
        id: placeNoteTimer
        objectName: "placeNoteTimer"
        interval: 15000
        onTriggered: {
            if (win.saveNote === String(library.placeNote))
                win.saveNote = ""
        }
    }
    Connections {
        target: library
        function onSaveFailed(message) {
            win.saveNote = String(message)
            saveNoteTimer.restart()
        }
    }
    // Once the window is built; later changes of the place note are not shown.
    QtObject {
        Component.onCompleted: {
            const note = String(library.placeNote || "")
            if (note === "")
                return
            win.saveNote = note
            placeNoteTimer.start()
        }
    }

    function openReport() {
        if (reportDialog && typeof reportDialog.open === "function")
            reportDialog.open()
        else
            console.info("[ui] no problem-report dialog in this program")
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

    // ---- Page placement --------------------------------------------------------------------------
    // A page that another part of the program brings is placed through a slot: it stays empty
    // until that page is in the module (tests hand in stand-ins by name through pageStandIns).
    readonly property bool hasFolder: library.folders.length > 0
    readonly property var nowPlayingView: nowPlayingPage.item

    function pageUrl(name) {
        if (typeof pageStandIns !== "undefined" && pageStandIns && pageStandIns[name])
            return String(pageStandIns[name])
        const url = Qt.resolvedUrl(name + ".qml")
        const maker = Qt.createComponent(url)
        return maker.status === Component.Ready ? String(url) : ""
    }

    // Loads a slot afresh with the page's starting properties; no properties empties it.
    function fillSlot(slot, name, props) {
        slot.source = ""
        if (!props)
            return
        const url = pageUrl(name)
        if (url !== "")
            slot.setSource(url, props)
    }

    function wallProps() {
        return { window: win, addOverlay: addOv, shelfIndexModel: shelfIndex, genreIndexModel: genreIndex,
                 genreTilesModel: genreTiles, genreSmallModel: genreTileMin > 1 ? genreSmall : noSmallShelves,
                 genreListModel: genreList, trackResultsModel: trackResults, artistIndexModel: artistIndex,
                 bottomInset: npBar.visible ? npBar.height : 0 }
    }

    onWorkPageChanged: fillSlot(workLoader, "WorkPage", workPage === null ? null : { window: win, work: workPage })
    onBoxPageChanged: fillSlot(boxLoader, "BoxPage", boxPage === null ? null : { window: win, box: boxPage, addOverlay: addOv })

    Rail {
        id: rail
        objectName: "rail"
        window: win
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: win.chromeTop
        enabled: !(win.nowPlayingView && win.nowPlayingView.sheetOpen === true)
        visible: ((win.screen === "wall" || win.screen === "settings") && win.hasFolder) || win.screen === "nowplaying"
    }

    // The home screen: placed once, never unloaded; it decides its own visibility.
    Loader {
        id: wallSlot
        objectName: "wallSlot"
        anchors.fill: parent
        anchors.topMargin: win.chromeTop
        anchors.leftMargin: win.railWidth
        Component.onCompleted: win.fillSlot(wallSlot, "Wall", win.wallProps())
        onLoaded: win.giveRestoredSearch()
    }
    Binding {
        target: wallSlot.item
        when: wallSlot.item !== null
        property: "genreSmallModel"
        value: win.genreTileMin > 1 ? win.genreSmall : win.noSmallShelves
    }
    Binding {
        target: wallSlot.item
        when: wallSlot.item !== null
        property: "bottomInset"
        value: npBar.visible ? npBar.height : 0
    }

    // The work and box pages exist only while one is open, over the wall.
    Loader {
        id: workLoader
        objectName: "workLoader"
        anchors.fill: parent
        anchors.topMargin: win.chromeTop + 56
        anchors.leftMargin: win.railWidth
        anchors.bottomMargin: npBar.visible ? npBar.height : 0
        active: win.workPage !== null
        visible: win.screen === "wall"
    }
    Loader {
        id: boxLoader
        objectName: "boxLoader"
        anchors.fill: parent
        anchors.topMargin: win.chromeTop + 56
        anchors.leftMargin: win.railWidth
        anchors.bottomMargin: npBar.visible ? npBar.height : 0
        active: win.boxPage !== null
        visible: win.screen === "wall"
    }

    // The mini bar under the wall: what plays, while something plays, waits or has a note.
    TransportBar {
        id: npBar
        objectName: "npBar"
        window: win
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: win.railWidth
        visible: win.screen === "wall" && (engine.playing || engine.paused || win.npCued || win.radioOn
                                           || win.radioNote !== "" || win.radioAskDir !== "")
    }

    // Built from nothing on every entry, over several frames, and torn down on every exit.
    Loader {
        id: settingsLoader
        objectName: "settingsLoader"
        anchors.fill: parent
        anchors.leftMargin: rail.visible ? win.railWidth : 0
        asynchronous: true
        active: win.screen === "settings"
        visible: win.screen === "settings"
        Component.onCompleted: {
            const url = win.pageUrl("Settings")
            if (url !== "")
                settingsLoader.setSource(url, { window: win })
        }
    }

    // The record page keeps its state (the face shown, the output picker): placed, never unloaded.
    Loader {
        id: nowPlayingPage
        objectName: "nowPlayingPage"
        anchors.fill: parent
        anchors.topMargin: win.chromeTop
        anchors.leftMargin: win.railWidth
        // The tag editor's overlay is not in the window yet.
        Component.onCompleted: win.fillSlot(nowPlayingPage, "RecordPage",
                                            { window: win, addOverlay: addOv, editOverlay: null })
    }

    AddToPlaylist {
        id: addOv
        objectName: "addOv"
        window: win
        anchors.fill: parent
        z: 1000
    }

    NoticeSaveBox {
        id: saveNoteBox
        objectName: "saveNoteBox"
        window: win
        z: 1000
    }
    NoticeSecurityLine {
        id: securityLine
        objectName: "securityLine"
        window: win
        z: 999
    }
    NoticeEndedBadly {
        id: endedBadlyBar
        objectName: "endedBadlyBar"
        window: win
        z: 999
    }
    NoticeDopBar {
        id: dopAskBar
        objectName: "dopAskBar"
        window: win
        z: 1003
    }
    // The problem-report dialog, once its page is in the program: a popup over the whole window.
    QtObject {
        Component.onCompleted: {
            const url = win.pageUrl("ReportDialog")
            if (url === "")
                return
            const maker = Qt.createComponent(url)
            win.reportDialog = maker.status === Component.Ready ? maker.createObject(win.contentItem, { host: win }) : null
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
