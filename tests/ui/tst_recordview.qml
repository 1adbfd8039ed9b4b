import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The record in view on the real window and the real Library over a generated library
// (tst_recordview.library: its album count). Folder-art answers for a record come from the real
// pictures worker; answers with pictures are sent on the library's own signal, as the worker would.
TestCase {
    id: testCase
    name: "RecordInView"
    when: windowShown

    property var windows: []

    function makeWindow(objects) {
        const w = shellTest.createWindow(objects || {})
        verify(w !== null)
        windows.push(w)
        return w
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        library.setUiVar("pageIndex", undefined)
        library.setUiVar("albumPath", undefined)
    }

    // Generated record i as the wall gives it, with its tracks attached as an opening does.
    function record(i, withTracks) {
        const a = library.albumByDir(shellTest.albumKey(i))
        verify(a.title !== undefined && a.title !== "", "generated album " + i)
        if (withTracks)
            a.tracklist = library.tracksFor(a.path)
        return a
    }

    // Puts a record in view and waits for its real folder-art answer.
    function show(w, a) {
        w.album = a
        tryCompare(w, "albumArtLoading", false, 30000)
    }

    function kinds(list) {
        return list.map(f => f.k + (f.want !== undefined ? ":" + f.want : "") + (f.pg !== undefined ? ":" + f.pg : "")).join(",")
    }

    function test_defaultRecord() {
        const w = makeWindow({ vizAvailable: true })
        compare(w.album.title, "")
        compare(w.album.cover, "")
        compare(w.album.tracks, 0)
        compare(w.album.tracklist.length, 0)
        verify(Qt.colorEqual(w.album.base, Pal.ink46))
        verify(Qt.colorEqual(w.album.accent, Pal.gold22))
        verify(w.album.path === undefined)
        compare(w.npPath, "")
        compare(w.albumGone, null)
        compare(kinds(w.faces), "front,viz")
        compare(w.curFace.k, "front")
    }

    function test_recordWithoutFolder() {
        const w = makeWindow({ vizAvailable: false })
        library.setUiVar("albumPath", "somewhere")
        w.album = { title: "One track", artist: "A", synthetic: true,
                    tracklist: [{ title: "t" }] }
        compare(w.albumArtLoading, false)
        compare(w.albumGone, null)
        compare(kinds(w.faces), "front")
        compare(kinds(w.lightboxList), "")
        compare(String(library.uiVar("albumPath")), "")
    }

    function test_openingARecordAsksItsArt() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(3, true)
        w.album = a
        compare(w.albumPathSeen, a.path)
        compare(w.albumArtLoading, true)
        compare(String(library.uiVar("albumPath")), a.path)
        compare(String(library.uiVar("album")), "")
        compare(w.faceIdx, 0)
        tryCompare(w, "albumArtLoading", false, 30000)
        compare(w.albumGone, null)
        compare(w.npPath, a.path)
        compare(w.npGenre, a.genre)
        compare(w.npNotAllHere, false)
    }

    // The same folder again keeps the face, asks nothing and writes nothing, but checks again.
    function test_sameFolderAgain() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(4, true)
        show(w, a)
        library.folderArtReady(a.path, { disc: "file:///d.jpg", back: "", booklet: [] })
        w.pageIndex = 1
        compare(w.curFace.k, "disc")
        library.setUiVar("albumPath", "marker")
        const again = record(4, false)   // no tracks: the gone check runs, and finds the row
        w.album = again
        compare(w.albumArtLoading, false)
        compare(w.npDiscArt, "file:///d.jpg")
        compare(w.curFace.k, "disc")
        compare(String(library.uiVar("albumPath")), "marker")
        compare(w.albumGone, null)
    }

    function test_goneRecords_data() {
        return [
            { tag: "a folder that became many records", dir: "@1/music", under: 50 },
            { tag: "a folder that left the library", dir: "@1/nowhere/else", under: 0 },
        ]
    }

    function test_goneRecords(data) {
        const w = makeWindow()
        w.album = { path: data.dir, title: "Old", tracklist: [] }
        verify(w.albumGone !== null)
        compare(w.albumGone.under.length, data.under)
        for (let i = 1; i < w.albumGone.under.length; ++i)
            verify(w.albumGone.under[i - 1].path < w.albumGone.under[i].path)
        // The same folder carrying its tracks is a playlist's or the radio's record: never gone.
        w.album = { path: data.dir, title: "Old", tracklist: [{ title: "x" }] }
        compare(w.albumGone, null)
    }

    function test_faces_data() {
        return [
            { tag: "nothing beyond the front", art: { disc: "", back: "", booklet: [] }, viz: true,
              faces: "front,viz", lightbox: "Front cover|Visualiser" },
            { tag: "everything fetched", art: { disc: "file:///d.jpg", back: "file:///b.jpg", booklet: ["file:///p1.jpg", "file:///p2.jpg"] },
              viz: false, faces: "front,back,booklet:0,booklet:1,disc",
              lightbox: "Front cover|Back cover|Booklet · page 1 / 2|Booklet · page 2 / 2|Disc" },
            { tag: "back pending", art: { disc: "file:///d.jpg", back: "", booklet: ["file:///p1.jpg"], gid: "g", pending: ["back"] },
              viz: true, faces: "front,back:back,booklet:0,disc,viz",
              lightbox: "Front cover|Back cover|Booklet · page 1 / 1|Disc|Visualiser" },
            { tag: "pages and disc pending", art: { disc: "", back: "file:///b.jpg", booklet: ["file:///p1.jpg"], gid: "g", pending: ["p02", "disc", "p03"] },
              viz: false, faces: "front,back,booklet:0,booklet:p02,booklet:p03,disc:disc",
              lightbox: "Front cover|Back cover|Booklet · page 1 / 1|Booklet · on its way|Booklet · on its way|Disc" },
        ]
    }

    function test_faces(data) {
        const w = makeWindow({ vizAvailable: data.viz })
        const a = record(5, true)
        a.cover = "file:///front.jpg"
        show(w, a)
        library.folderArtReady(a.path, data.art)
        compare(kinds(w.faces), data.faces)
        compare(w.lightboxList.map(e => e.label).join("|"), data.lightbox)
        compare(w.lightboxList.filter(e => e.viz === true).length, data.viz ? 1 : 0)
    }

    function test_faceNames() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(6, true)
        show(w, a)
        library.folderArtReady(a.path, { disc: "", back: "", booklet: ["file:///1.jpg", "file:///2.jpg", "file:///3.jpg"],
                                         gid: "g", pending: ["back", "p04"] })
        compare(w.faces.map(f => w.faceName(f)).join("|"),
                "Front cover|Back cover · on its way|Booklet · page 1 / 3|Booklet · page 2 / 3|Booklet · page 3 / 3|"
                + "Booklet · on its way|Visualiser")
        compare(w.faceName({ k: "disc", want: "disc" }), "Disc · on its way")
        compare(w.faceName({ k: "back" }), "Back cover")
        compare(w.faceName({ k: "other" }), "Disc")
        // In the lightbox the pending back is labelled by its kind alone.
        const pendingBack = w.lightboxList.find(e => e.want === "back")
        compare(pendingBack.label, "Back cover")
        compare(pendingBack.u, "")
    }

    // A face number beyond the faces shows the last; while the art loads the front shows.
    function test_faceIdx() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(7, true)
        w.pageIndex = 9
        w.album = a
        compare(w.faceIdx, 0)
        compare(w.curFace.k, "front")
        tryCompare(w, "albumArtLoading", false, 30000)
        library.folderArtReady(a.path, { disc: "file:///d.jpg", back: "file:///b.jpg", booklet: [] })
        compare(w.faceIdx, 3)
        compare(w.curFace.k, "viz")
    }

    // Pictures that arrive keep the places their faces held.
    function test_arrivalsKeepTheirPlaces() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(8, true)
        show(w, a)
        library.folderArtReady(a.path, { disc: "", back: "", booklet: [], gid: "g", pending: ["back", "p01", "p02", "disc"] })
        w.pageIndex = 2
        compare(w.curFace.want, "p01")
        library.folderArtReady(a.path, { disc: "", back: "file:///b.jpg", booklet: ["file:///p1.jpg"], gid: "g", pending: ["p02", "disc"] })
        compare(w.faceIdx, 2)
        compare(w.curFace.k, "booklet")
        compare(w.curFace.pg, 0)
        compare(kinds(w.faces), "front,back,booklet:0,booklet:p02,disc:disc,viz")
    }

    function test_pagePersistence() {
        const w = makeWindow({ vizAvailable: true })
        const a = record(9, true)
        show(w, a)
        library.folderArtReady(a.path, { disc: "", back: "file:///b.jpg", booklet: ["file:///p1.jpg", "file:///p2.jpg"] })
        w.pageIndex = 3
        compare(Number(library.uiVar("pageIndex")), 3)
        w.pageIndex = 4   // the visualiser is remembered as the front
        compare(Number(library.uiVar("pageIndex")), 0)
        w.pageIndex = 2
        compare(Number(library.uiVar("pageIndex")), 2)
    }

    // The restore at start sets the face before the record: nothing is saved for the default
    // record's faces, and the number is saved against the record's own once they are known.
    function test_restoredFaceIsNotOverwritten() {
        library.setUiVar("pageIndex", 2)
        const w = makeWindow({ vizAvailable: true, keepLastView: true })
        w.pageIndex = 2
        compare(Number(library.uiVar("pageIndex")), 2)
        const a = record(10, true)
        w.album = a
        compare(Number(library.uiVar("pageIndex")), 2)
        w.pageIndex = 3   // turned while the art still loads: waits for the record's faces
        compare(Number(library.uiVar("pageIndex")), 2)
        library.folderArtReady(a.path, { disc: "file:///d.jpg", back: "file:///b.jpg", booklet: ["file:///p1.jpg"] })
        compare(w.albumArtLoading, false)
        compare(w.curFace.k, "disc")
        compare(Number(library.uiVar("pageIndex")), 3)
    }

    function test_staleArtIsDropped() {
        const w = makeWindow({ vizAvailable: false })
        const a = record(11, true)
        show(w, a)
        library.folderArtReady(shellTest.albumKey(12), { disc: "file:///other.jpg", back: "", booklet: [] })
        compare(w.npDiscArt, "")
    }

    // A picture arriving for any release asks again what exists, without a loading state.
    function test_arrivalAsksAgain() {
        const w = makeWindow({ vizAvailable: false })
        const a = record(13, true)
        show(w, a)
        library.folderArtReady(a.path, { disc: "file:///gone.jpg", back: "", booklet: [] })
        compare(w.npDiscArt, "file:///gone.jpg")
        library.oneArtArrived("some-release", "back", true)
        compare(w.albumArtLoading, false)
        tryCompare(w, "npDiscArt", "", 30000)
    }

    function test_openLightbox_data() {
        return [
            { tag: "from the front", page: 0, cover: "file:///front.jpg", at: 0 },
            { tag: "from a fetched page", page: 2, cover: "file:///front.jpg", at: 2 },
            { tag: "from a face on its way", page: 1, cover: "file:///front.jpg", at: 1 },
            { tag: "front without a cover: the first entry on its way", page: 0, cover: "", at: 0 },
            { tag: "from the visualiser", page: 4, cover: "file:///front.jpg", at: 4 },
        ]
    }

    function test_openLightbox(data) {
        const w = makeWindow({ vizAvailable: true })
        const a = record(14, true)
        a.cover = data.cover
        show(w, a)
        library.folderArtReady(a.path, { disc: "file:///d.jpg", back: "", booklet: ["file:///p1.jpg"], gid: "", pending: ["back"] })
        w.pageIndex = data.page
        w.openLightbox()
        compare(w.lightboxOpen, true)
        compare(w.lightboxIndex, data.at)
        compare(w.lightboxIsViz, w.curFace.k === "viz")
    }

    function test_lightboxEdges() {
        const w = makeWindow({ vizAvailable: false })
        // Nothing to show: nothing opens.
        w.album = { title: "Bare", tracklist: [{ title: "x" }] }
        compare(w.lightboxList.length, 0)
        w.openLightbox()
        compare(w.lightboxOpen, false)
        compare(w.lbIdx, 0)
        // An index beyond a shorter list after a change of record shows the last entry.
        const a = record(15, true)
        a.cover = "file:///front.jpg"
        show(w, a)
        library.folderArtReady(a.path, { disc: "file:///d.jpg", back: "file:///b.jpg", booklet: [] })
        w.lightboxIndex = 2
        compare(w.lbIdx, 2)
        const b = record(16, true)
        b.cover = "file:///front2.jpg"
        show(w, b)
        compare(w.lightboxIndex, 2)
        compare(w.lbIdx, 0)
    }

    // A mark landing while the record shows changes its two fields at once; the rest stays.
    function test_markRefresh() {
        const w = makeWindow()
        const a = record(17, true)
        a.extra = "kept"
        show(w, a)
        compare(shellTest.libraryExec("INSERT INTO enrich_album(dir,not_all_here,nah_why) VALUES(?,1,?)",
                                      [a.path, "a track is missing"]), "")
        library.markTickChanged()
        compare(w.album.notAllHere, true)
        compare(w.album.notAllHereWhy, "a track is missing")
        compare(w.npNotAllHere, true)
        compare(w.album.extra, "kept")
        compare(w.album.tracklist.length, a.tracklist.length)
        compare(shellTest.libraryExec("DELETE FROM enrich_album WHERE dir=?", [a.path]), "")
        library.markTickChanged()
        compare(w.npNotAllHere, false)
        compare(w.album.notAllHereWhy, "")
    }

    // An empty record whose folder got tracks receives them without being reopened.
    function test_emptyRecordGetsItsTracks() {
        const w = makeWindow()
        const a = record(18, false)
        verify(a.tracks > 0)
        show(w, a)
        compare(w.albumGone, null)
        library.markTickChanged()
        compare(w.album.tracklist.length, a.tracks)
        compare(w.albumArtLoading, false)
    }

    function test_markOnAGoneRecord() {
        const w = makeWindow()
        w.album = { path: "@1/music", title: "Box", tracklist: [], extra: 1 }
        w.albumGone = null
        library.markTickChanged()
        verify(w.albumGone !== null)
        compare(w.album.extra, 1)
        compare(w.album.notAllHere, undefined)
    }
}
