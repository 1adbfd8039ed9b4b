import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// The blind test in the real window with the application's comparison session over three short
// FFmpeg-made versions of one record: a 24/96 remaster, a 44.1 kHz copy 6 dB down and an MP3 of the
// remaster. The page's versions answer is handed in (the album database is not part of this test);
// everything else is the program's own: the session prepares the files, plays them on the test
// sound system, and the panel, the list and the transport bar show what it announces.
TestCase {
    id: testCase
    name: "BlindWindow"
    when: windowShown

    property var windows: []
    property bool made: false

    function keyOf(i) { return shellTest.albumKey(i) }
    function folderOf(i) { return shellTest.scratch() + "/music/" + keyOf(i).substring(keyOf(i).lastIndexOf("/") + 1) }

    function ffmpeg(args) {
        return shellTest.run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y"].concat(args))
    }
    // Two songs of 12 s: steps of a tone, a different pattern for each, so that they line up to the note.
    function makeVersions() {
        if (made)
            return
        for (const i of [1, 2, 3])
            compare(shellTest.run("mkdir", ["-p", folderOf(i)]), 0)
        const songs = ["0.3*sin(2*PI*t*(220+55*mod(floor(t*3)\\,5)))", "0.3*sin(2*PI*t*(330+40*mod(floor(t*4)\\,7)))"]
        for (let s = 0; s < 2; ++s) {
            const a = folderOf(1) + "/" + (s + 1) + ".flac"
            compare(ffmpeg(["-f", "lavfi", "-i", "aevalsrc=" + songs[s] + "|" + songs[s] + ":s=96000:d=12",
                            "-sample_fmt", "s32", a]), 0, "the remaster")
            compare(ffmpeg(["-i", a, "-af", "volume=-6dB", "-ar", "44100", "-sample_fmt", "s16",
                            folderOf(2) + "/" + (s + 1) + ".flac"]), 0, "the quieter copy")
            compare(ffmpeg(["-i", a, "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k",
                            folderOf(3) + "/" + (s + 1) + ".mp3"]), 0, "the MP3")
        }
        for (const i of [1, 2, 3]) {
            const ext = i === 3 ? ".mp3" : ".flac"
            const list = [{ title: "Aria", time: "0:12", path: "1" + ext }, { title: "Ballad", time: "0:12", path: "2" + ext }]
            compare(shellTest.libraryExec("UPDATE albums SET tracklist=?, track_count=2 WHERE dir=?",
                                          [JSON.stringify(list), keyOf(i)]), "")
        }
        shellTest.installCompare()
        made = true
    }

    function makeWindow() {
        makeVersions()
        shellTest.useThumbs()
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        library.setUiVar("winMax", 0)
        library.setUiVar("winX", 0)
        library.setUiVar("winY", 0)
        library.setUiVar("winW", 1400)
        library.setUiVar("winH", 900)
        const w = shellTest.createWindow({ vizAvailable: false, compare: realCompare })
        verify(w !== null)
        windows.push(w)
        tryCompare(w, "width", 1400)
        tryVerify(() => w.nowPlayingView !== null, 10000)
        return w
    }

    function cleanup() {
        realCompare.stop()
        tryCompare(realCompare, "phase", "idle")
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        for (const f of library.folders)
            library.removeFolder(f)
        tryCompare(library.folders, "length", 0)
        library.setUiVar("albumPath", undefined)
    }

    // What the test's versions look like in the answer: labels, formats, badges and loudness.
    function answer() {
        const row = (i, more) => Object.assign({ dir: keyOf(i), medium: "CD", badge: "CD", sound: "Stereo · 16/44.1",
                                                 tracks: 2, time: "0:24", playable: true,
                                                 loud: { sound: "s" + i, first: { lufs: -14.2 - 6 * (i === 2), lra: 3.1,
                                                                                  dr: 9, peak: -1.3 - 6 * (i === 2),
                                                                                  secs: 12 } } }, more)
        return { count: 3, badgeKind: "versions", badgeN: 3, groups: [
            { edition: { gid: "e1", year: 2019, label: "Quiet Label" }, rows: [
                row(1, { medium: "Hi-res", badge: "96kHz", sound: "Stereo · 24/96", rel: { kind: "ref", label: "Reference" } }),
                row(2, { rel: { kind: "diff", label: "6.0 dB quieter" } }) ] },
            { edition: { gid: "e2", year: 2021 }, rows: [
                row(3, { medium: "MP3", badge: "MP3", sound: "Stereo · 192 kbps", rel: { kind: "diff", label: "Lossy copy" } }) ] }
        ] }
    }

    // The page of the remaster with its versions list open; the library's slow answers are held back
    // so that only the handed-in answer reaches the page.
    function openPage(w) {
        const page = w.nowPlayingView
        page.laterHost = { shelvesShown: (d, g) => library.shelvesShown(d, g) }
        w.openAlbum(library.albumByDir(keyOf(1)))
        tryCompare(page, "visible", true)
        const v = page.versionsInfo
        tryCompare(v, "askedFor", keyOf(1))
        library.versionsReady(keyOf(1), answer())
        v.open = true
        return { page: page, v: v, list: page.versionsList }
    }
    function comparedThree(m) {
        for (const r of [m.v.groups[0].rows[0], m.v.groups[0].rows[1], m.v.groups[1].rows[0]])
            m.v.togglePick(r)
        m.v.startCompare()
        tryVerify(() => m.v.cmpReady, 60000, "the three versions are ready: " + realCompare.error)
    }

    // ---- The loudness a test plays at -----------------------------------------------------------------
    function test_blind_at_matched_loudness() {
        const w = makeWindow()
        const m = openPage(w)
        comparedThree(m)
        const panel = m.list.panel
        verify(realCompare.setLevel(3))
        tryCompare(m.v, "cmpLevel", 3)
        verify(panel.blindLink.visible)
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        compare(realCompare.level, 0, "a blind test plays at matched loudness")
        compare(m.v.cmpSel, -1)
        m.v.blindBegin()
        tryVerify(() => !m.v.blindIntro)
        m.v.blindPress(2)
        tryCompare(m.v, "blindSel", 2)
        m.v.blindStop()
        tryVerify(() => !m.v.blindOn)
        compare(realCompare.level, 0)
        tryCompare(panel.levelButton, "text", "The quiet one untouched  \u2304")
        // The version that was sounding keeps sounding with its tile lit.
        const lit = []
        for (let i = 0; i < panel.tiles.count; ++i) {
            if (panel.tiles.itemAt(i).on)
                lit.push(panel.tiles.itemAt(i))
        }
        compare(lit.length, 1)
        compare(lit[0].index, realCompare.selected)
    }

    // The session moves on with its notification a turn later: a second tap in the same turn answers
    // the round shown, which the session has left, and is refused.
    function test_second_answer_refused() {
        const w = makeWindow()
        const m = openPage(w)
        comparedThree(m)
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        m.v.blindBegin()
        tryVerify(() => !m.v.blindIntro)
        m.v.blindAnswer(false)
        m.v.blindAnswer(true)
        compare(realCompare.blindRound, 1)
        tryCompare(m.list.panel.header, "text", "BLIND TEST  \u00b7  ROUND 2 OF 6")
    }

    // ---- The song change in the introduction ----------------------------------------------------------
    function test_song_change_in_intro() {
        const w = makeWindow()
        const m = openPage(w)
        comparedThree(m)
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        const gen = realCompare.gen
        m.v.chooseSong(0)
        compare(realCompare.gen, gen, "the same song changes nothing")
        verify(m.v.blindIntro)
        m.v.chooseSong(1)
        verify(m.v.blindAgain)
        tryVerify(() => m.v.cmpPrep)
        compare(m.list.panel.header.text, "COMPARING")
        tryVerify(() => m.v.cmpReady, 60000, "ready with the new song: " + realCompare.error)
        tryVerify(() => m.v.blindIntro)
        verify(!m.v.blindAgain)
        compare(realCompare.song, "Ballad")
        compare(realCompare.blindRound, 0)
        compare(m.list.panel.header.text, "BLIND TEST")
        compare(m.list.panel.blind.songLine.text, "Song: Ballad   \u203a  another song")
    }

    // ---- The window's flag -------------------------------------------------------------------------------
    function part(root, name) {
        const found = findChild(root, name)
        verify(found !== null, name)
        return found
    }
    function test_flag_of_a_test_from_here() {
        const w = makeWindow()
        const m = openPage(w)
        comparedThree(m)
        m.v.blindStart()
        tryVerify(() => w.blindTest)
        const bar = m.page.transport
        verify(!part(bar, "positionText").visible)
        verify(!part(bar, "durationText").visible)
        w.screen = "wall"
        tryCompare(w, "blindTest", false, 2000, "one started here hides only on the record page")
        w.screen = "nowplaying"
        tryCompare(w, "blindTest", true)
    }
    function test_flag_of_a_phones_test() {
        const w = makeWindow()
        const m = openPage(w)
        const pick = (i, label) => ({ dir: keyOf(i), wayKind: "", wayKey: "", label: label, name: label, format: label })
        m.v.cmpShowRows = true
        compare(realCompare.start([pick(1, "Hi-res 2019"), pick(2, "CD 2019")], keyOf(1), 0, 0, -1, "Aria", "remote",
                                  "phone", "Anna", true), "")
        tryVerify(() => m.v.cmpReady, 60000, "ready: " + realCompare.error)
        m.v.cmpShowRows = true
        verify(realCompare.blindStart())
        tryVerify(() => w.blindTest)
        verify(!m.v.cmpShowRows, "the rows fold on its record's page")
        compare(findChild(m.list, "versionLine"), null)
        compare(m.list.panel.header.text, "BLIND TEST  \u00b7  FROM ANNA")
        for (const screen of ["wall", "settings", "nowplaying"]) {
            w.screen = screen
            wait(0)
            verify(w.blindTest, screen)
        }
        w.screen = "wall"
        const strip = part(w.contentItem, "remoteCmpStrip")
        tryVerify(() => strip.visible)
        compare(part(strip, "remoteCmpText").text, "Blind test from Anna")
        verify(realCompare.blindBegin())
        tryCompare(part(strip, "remoteCmpText"), "text", "Blind test from Anna · round 1 of 6")
        for (const bar of [part(w.contentItem, "positionText")])
            verify(!bar.visible)
        w.screen = "nowplaying"
    }

    // ---- Nothing in the window tells the versions apart -----------------------------------------------
    // Every object under the window's content item and its overlay, visible or not, with the popups
    // (menus, tool tips) open or closed: its path and the texts a listener or a screen reader gets.
    function walk(obj, path, out, seen) {
        if (!obj || seen.has(obj))
            return
        seen.add(obj)
        const said = []
        const add = (k, v) => {
            if (v !== undefined && v !== null && typeof v !== "function" && typeof v !== "object" && String(v) !== "")
                said.push(k + "=" + String(v))
        }
        add("text", obj.text)
        if (obj.Accessible) {
            add("name", obj.Accessible.name)
            add("description", obj.Accessible.description)
        }
        if (obj.ToolTip)
            add("tip", obj.ToolTip.text)
        if (said.length > 0)
            out.push({ path: path, obj: obj, said: said })
        const kids = []
        for (const k of ["data", "contentData", "contentChildren"]) {
            const list = obj[k]
            for (let i = 0; list && i < list.length; ++i)
                kids.push(list[i])
        }
        for (const k of ["contentItem", "background", "popupItem"]) {
            if (obj[k] && typeof obj[k] === "object")
                kids.push(obj[k])
        }
        for (let i = 0; i < kids.length; ++i)
            walk(kids[i], path + "/" + (kids[i].objectName !== undefined && kids[i].objectName !== "" ? kids[i].objectName : i),
                 out, seen)
    }
    function snapshot(w) {
        const out = []
        const seen = new Set()
        walk(w.contentItem, "c", out, seen)
        walk(w.overlay, "o", out, seen)
        return out
    }
    function inside(obj, root) {
        for (let o = obj; o; o = o.parent) {
            if (o === root)
                return true
        }
        return false
    }
    // The forms a version could be told by: its pick's name, label and format, its folder as stored,
    // in full, as the window shows folders and its last part, its badge and its loudness figures.
    function tellTales(m) {
        const words = []
        for (const p of realCompare.picks)
            words.push(String(p.name), String(p.label), String(p.format), String(p.dir), String(paths.full(p.dir)),
                       String(m.page.window.folderDisplay(p.dir)), String(paths.leaf(p.dir)))
        for (const g of m.v.groups) {
            for (const r of g.rows) {
                words.push(String(r.badge))
                const f = r.loud.first
                for (const x of [f.lufs, f.peak])
                    words.push(m.v.num1(x))
            }
        }
        return words.filter(t => t !== "" && t !== "undefined")
    }
    // A word stands alone: "CD" is told by "CD 2019", not by "the CDs".
    function mentions(s, t) {
        const esc = t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
        const before = /^\w/.test(t) ? "(^|\\W)" : ""
        const after = /\w$/.test(t) ? "($|\\W)" : ""
        return new RegExp(before + esc + after).test(s)
    }
    function checkNothingNamed(m, snap, step) {
        const words = tellTales(m)
        for (const e of snap) {
            if (!inside(e.obj, m.list))
                continue
            for (const s of e.said) {
                for (const t of words)
                    verify(!mentions(s, t), step + ": " + e.path + " says " + s + " (" + t + ")")
            }
        }
    }
    // The rest of the window may differ between two states of one stage only in the time texts.
    function outsideOf(m, snap) {
        const out = {}
        for (const e of snap) {
            if (inside(e.obj, m.list) || e.obj.objectName === "positionText" || e.obj.objectName === "durationText")
                continue
            out[e.path] = e.said.join(" | ")
        }
        return out
    }
    function sameOutside(a, b, step) {
        for (const k in a)
            compare(b[k], a[k], step + ": " + k)
        for (const k in b)
            verify(a[k] !== undefined, step + ": " + k + " appeared: " + b[k])
    }
    function test_nothing_tells_the_versions_apart() {
        const w = makeWindow()
        const m = openPage(w)
        comparedThree(m)
        // The tiles' tool tips and the song menu are made before the test, as a listener would have them.
        m.v.cmpShowRows = true
        tryVerify(() => findChild(m.list, "versionLine") !== null)
        m.v.blindStart()
        tryVerify(() => m.v.blindIntro)
        waitForRendering(w.contentItem, 5000)
        checkNothingNamed(m, snapshot(w), "introduction")
        m.v.blindBegin()
        tryVerify(() => !m.v.blindIntro)
        // The bars' format line comes when the comparison's output opens, the same for every version;
        // the rounds are compared from then on.
        const fmt = findChild(findChild(w.contentItem, "npBar"), "formatText")
        tryVerify(() => fmt.text !== "", 20000, "the comparison's output is open")
        waitForRendering(w.contentItem, 5000)
        let before = snapshot(w)
        checkNothingNamed(m, before, "first round")
        const act = (what, call, round) => {
            call()
            tryVerify(() => realCompare.blindRound === round && m.v.blindRound === round, 5000, what)
            wait(0)
            waitForRendering(w.contentItem, 5000)
            const now = snapshot(w)
            checkNothingNamed(m, now, what)
            sameOutside(outsideOf(m, before), outsideOf(m, now), what)
            before = now
        }
        for (let round = 0; round < 5; ++round) {
            for (const k of [1, 2, 0])
                act("round " + (round + 1) + ", press " + (k + 1), () => m.v.blindPress(k), round)
            act("round " + (round + 1) + ", answer", () => m.v.blindAnswer(round % 2 === 1), round + 1)
        }
        // The last answer brings the result, where the names come back in the summary.
        m.v.blindAnswer(false)
        tryVerify(() => m.v.blindDone)
        tryVerify(() => m.list.panel.blind.summary.text.indexOf(realCompare.picks[0].label) >= 0)
    }
}
