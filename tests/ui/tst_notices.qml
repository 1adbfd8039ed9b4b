import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The notices over the window: the save note (save failures and, once at start, the place note),
// the security line, the DoP question and the ended-badly bar with the report dialog. The library
// here opens with a folder move pending that it cannot make (tst_notices.pendingmove), so it has
// a place note at start. The engine, the album-database news and the problem reports are
// stand-ins that the tests set; the save failures are the real Library's.
TestCase {
    id: testCase
    name: "Notices"
    when: windowShown

    property var windows: []

    Component {
        id: engineStandIn
        QtObject {
            property bool playing: false
            property bool paused: false
            property double position: 0
            property double duration: 0
            property string formatInfo: ""
            property string fmtPath: ""
            property string fmtRate: ""
            property string currentDevice: "default"
            property string dopQuestion: ""
            property var answers: []
            signal trackFinished()
            signal trackFailed()
            signal outputLost()
            signal segmentAdvanced()
            signal deviceChanged()
            signal devicesListed(var devices)
            signal dopWantsPcm(string deviceId)
            function answerDop(a) { answers = answers.concat([a]) }
            function clearQueue() {}
            function stop() { playing = false; paused = false }
            function listDevicesLater() {}
            function showAllOutputs() { return false }
            function setShowAllOutputs(on) {}
        }
    }

    Component {
        id: newsStandIn
        QtObject {
            property bool uninterruptible: false
            property bool appInsecure: false
            property string appPage: ""
            property bool appFromPackage: false
            property string appLatest: ""
            property double offerBytes: 0
            property double offerPlainBytes: 0
            signal changed()
        }
    }

    Component {
        id: reportsStandIn
        QtObject {
            property bool endedBadly: true
            property int dismissed: 0
            signal changed()
            function dismissEndedBadly() {
                dismissed += 1
                if (endedBadly) {
                    endedBadly = false
                    changed()
                }
            }
        }
    }

    // Takes every press over the window below the notices: what it counts reached the window.
    Component {
        id: probe
        MouseArea {
            property int presses: 0
            anchors.fill: parent
            z: 500
            acceptedButtons: Qt.AllButtons
            onPressed: presses += 1
        }
    }

    SignalSpy {
        id: failures
        target: library
        signalName: "saveFailed"
    }

    function makeWindow(extra) {
        const e = engineStandIn.createObject(testCase)
        const objects = {
            engine: e, vizAvailable: false,
            pageStandIns: { Wall: Qt.resolvedUrl("pages/PageStandIn.qml"),
                            RecordPage: Qt.resolvedUrl("pages/PageStandIn.qml"),
                            ReportDialog: Qt.resolvedUrl("pages/ReportDialogStandIn.qml") }
        }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        return { w: w, e: e }
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
        failures.clear()
    }

    function part(w, name) {
        const found = findChild(w.contentItem, name)
        verify(found !== null, name + " not found")
        return found
    }

    function timer(w, name) {
        const found = findChild(w, name)
        verify(found !== null, name + " not found")
        return found
    }

    // The library could not make the folder move it found: its note shows once, at start, for
    // 15 s, in the save note's box.
    function test_placeNoteAtStart() {
        const note = String(library.placeNote)
        compare(note, "A folder you moved is no longer in your list, so nothing was changed.")
        const m = makeWindow()
        compare(m.w.saveNote, note)
        verify(part(m.w, "saveNoteBox").visible)
        const place = timer(m.w, "placeNoteTimer")
        compare(place.interval, 15000)
        verify(place.running)
        verify(!timer(m.w, "saveNoteTimer").running)
        place.triggered()
        compare(m.w.saveNote, "")
        verify(!part(m.w, "saveNoteBox").visible)
    }

    // A save failure while the place note shows replaces it; the place note's timer then leaves
    // the failure alone, and the failure's own timer empties the box.
    function test_failureOverPlaceNote() {
        const m = makeWindow()
        library.saveFailed("The playlist could not be saved.")
        compare(m.w.saveNote, "The playlist could not be saved.")
        const own = timer(m.w, "saveNoteTimer")
        compare(own.interval, 6000)
        verify(own.running)
        timer(m.w, "placeNoteTimer").triggered()
        compare(m.w.saveNote, "The playlist could not be saved.")
        own.triggered()
        compare(m.w.saveNote, "")
    }

    // A second failure replaces the first and starts the six seconds over.
    function test_secondFailureRestarts() {
        const m = makeWindow()
        const own = timer(m.w, "saveNoteTimer")
        library.saveFailed("first")
        own.stop()
        library.saveFailed("second")
        compare(m.w.saveNote, "second")
        verify(own.running, "the second failure restarts the timer")
        own.triggered()
        compare(m.w.saveNote, "")
    }

    // A refusal of the library itself reaches the box exactly as the library words it, and the
    // library's folders are as they were.
    function test_realRefusalShows() {
        const m = makeWindow()
        const before = library.folders.slice()
        library.addFolder("/")
        compare(failures.count, 1)
        const said = String(failures.signalArguments[0][0])
        verify(said !== "")
        compare(m.w.saveNote, said)
        compare(library.folders, before)
        verify(part(m.w, "saveNoteBox").visible)
    }

    // A tap empties the box at once and lets the press reach the window under it; the timers run on.
    function test_tapEmpties() {
        const m = makeWindow()
        const under = probe.createObject(m.w.contentItem)
        library.saveFailed("could not save")
        const box = part(m.w, "saveNoteBox")
        waitForRendering(box)
        mouseClick(box)
        compare(m.w.saveNote, "")
        verify(timer(m.w, "saveNoteTimer").running)
        compare(under.presses, 1, "the note stops nothing under it")
    }

    // Line breaks give lines of their own, centred; a long text wraps inside the window less 48.
    function test_boxShape_data() {
        return [
            { tag: "two lines", text: "Your music on USB is now on USB2.\nAnother folder moved too.", lines: 2 },
            { tag: "one long line", text: "word ".repeat(120).trim(), lines: -1 },
            { tag: "short", text: "Not saved.", lines: 1 },
        ]
    }
    function test_boxShape(data) {
        const m = makeWindow()
        m.w.visibility = Window.Windowed
        m.w.width = 900
        library.saveFailed(data.text)
        const box = part(m.w, "saveNoteBox")
        const text = part(m.w, "saveNoteText")
        tryVerify(() => box.width > 0 && text.lineCount > 0)
        verify(box.width <= m.w.width - 48)
        tryCompare(box.parent, "width", 900)
        compare(text.width, box.width - 32)
        compare(text.horizontalAlignment, Text.AlignHCenter)
        if (data.lines > 0)
            compare(text.lineCount, data.lines)
        else
            verify(text.lineCount > 2, "a long text wraps")
        compare(box.height, text.implicitHeight + 20)
        compare(box.parent.height - (box.y + box.height), 96)
        fuzzyCompare(box.x + box.width / 2, box.parent.width / 2, 1)
    }

    function test_securityLine_data() {
        return [
            { tag: "no problem", news: { appInsecure: false }, shown: false },
            { tag: "no page: sentence and close only", news: { appInsecure: true, appPage: "" }, shown: true, link: "" },
            { tag: "a newer version", news: { appInsecure: true, appPage: "https://example.invalid/get", appLatest: "2.4.1" },
              shown: true, link: "Get 2.4.1 ›" },
            { tag: "from a package", news: { appInsecure: true, appPage: "https://example.invalid/get", appFromPackage: true },
              shown: true, link: "Update it with your package manager ›" },
        ]
    }
    function test_securityLine(data) {
        const news = newsStandIn.createObject(testCase, data.news)
        const m = makeWindow({ mbdl: news })
        const line = part(m.w, "securityLine")
        compare(line.visible, data.shown)
        if (!data.shown)
            return
        compare(line.y, m.w.chromeTop + 12)
        const link = part(m.w, "securityLink")
        compare(link.visible, data.link !== "")
        if (data.link !== "")
            compare(link.text, data.link)
    }

    // Closed, the line stays closed for the run whatever the news does; a new start shows it again.
    function test_securityLineClosedForTheRun() {
        const news = newsStandIn.createObject(testCase, { appInsecure: true })
        const m = makeWindow({ mbdl: news })
        const line = part(m.w, "securityLine")
        waitForRendering(line)
        mouseClick(part(m.w, "securityClose"))
        verify(m.w.securityLineClosed)
        verify(!line.visible)
        news.appInsecure = false
        news.changed()
        news.appInsecure = true
        news.changed()
        verify(!line.visible)
        const again = makeWindow({ mbdl: news })
        verify(part(again.w, "securityLine").visible)
    }

    function test_dopQuestionShows_data() {
        return [
            { tag: "DoP playing", q: "Topping D90", path: "DoP", playing: true, paused: false, shown: true },
            { tag: "DoP paused", q: "Topping D90", path: "DoP", playing: false, paused: true, shown: true },
            { tag: "stopped", q: "Topping D90", path: "DoP", playing: false, paused: false, shown: false },
            { tag: "converted to PCM", q: "Topping D90", path: "DSD→PCM", playing: true, paused: false, shown: false },
            { tag: "native DSD", q: "Topping D90", path: "Native DSD", playing: true, paused: false, shown: false },
            { tag: "no question", q: "", path: "DoP", playing: true, paused: false, shown: false },
        ]
    }
    function test_dopQuestionShows(data) {
        const m = makeWindow()
        m.e.dopQuestion = data.q
        m.e.fmtPath = data.path
        m.e.playing = data.playing
        m.e.paused = data.paused
        compare(part(m.w, "dopAskBar").visible, data.shown)
    }

    // The question follows the engine: hidden while the music stops or leaves DoP, back while DoP
    // plays on and the question is still open.
    function test_dopQuestionFollowsTheEngine() {
        const m = makeWindow()
        const bar = part(m.w, "dopAskBar")
        m.e.dopQuestion = "your DAC"
        m.e.fmtPath = "DoP"
        m.e.playing = true
        verify(bar.visible)
        compare(part(m.w, "dopWhy").text, "your DAC is getting this DSD record as DoP. If you hear only a faint "
                + "hiss or nothing, answer No and it will play as PCM. Your answer decides how this DAC plays DSD.")
        m.e.fmtPath = "PCM"
        verify(!bar.visible)
        m.e.fmtPath = "DoP"
        verify(bar.visible)
        m.e.playing = false
        verify(!bar.visible)
        m.e.paused = true
        verify(bar.visible)
        m.e.dopQuestion = ""
        verify(!bar.visible)
    }

    function test_dopAnswers_data() {
        return [ { tag: "Yes", answer: 1 }, { tag: "No", answer: 0 } ]
    }
    function test_dopAnswers(data) {
        const m = makeWindow()
        m.e.dopQuestion = "Topping D90"
        m.e.fmtPath = "DoP"
        m.e.playing = true
        const word = part(m.w, "dop" + data.tag)
        waitForRendering(word)
        mouseClick(word)
        compare(m.e.answers, [data.answer])
    }

    // A press on an empty part of either bar reaches nothing under it; the DoP question lies over
    // the ended-badly bar at the same place, and both over the security line.
    function test_barsKeepTheirPresses() {
        const news = newsStandIn.createObject(testCase, { appInsecure: true })
        const reports = reportsStandIn.createObject(testCase)
        const m = makeWindow({ mbdl: news, problemReport: reports })
        const under = probe.createObject(m.w.contentItem)
        const ended = part(m.w, "endedBadlyBar")
        const dop = part(m.w, "dopAskBar")
        verify(ended.visible)
        waitForRendering(ended)
        mousePress(ended, 4, 4)
        mouseRelease(ended, 4, 4)
        compare(under.presses, 0)
        m.e.dopQuestion = "your DAC"
        m.e.fmtPath = "DoP"
        m.e.playing = true
        verify(dop.visible)
        compare(dop.y, ended.y)
        compare(dop.y, 54)
        mousePress(dop, 4, dop.height - 4, Qt.RightButton)
        mouseRelease(dop, 4, dop.height - 4, Qt.RightButton)
        compare(under.presses, 0)
        compare(reports.dismissed, 0)
        verify(dop.z > ended.z)
        const line = part(m.w, "securityLine")
        verify(line.y < ended.y && line.y + line.height > ended.y, "the line's lower part lies under the bars")
        compare(line.z, ended.z)
    }

    function test_endedBadly_data() {
        return [
            { tag: "Not now", button: "endedNotNow", opened: 0 },
            { tag: "Send…", button: "endedSend", opened: 1 },
        ]
    }
    function test_endedBadly(data) {
        const reports = reportsStandIn.createObject(testCase)
        const m = makeWindow({ problemReport: reports })
        const bar = part(m.w, "endedBadlyBar")
        verify(bar.visible)
        compare(bar.y, 54)
        const button = part(m.w, data.button)
        waitForRendering(button)
        mouseClick(button)
        compare(reports.dismissed, 1)
        verify(!bar.visible)
        verify(m.w.reportDialog !== null)
        compare(m.w.reportDialog.host, m.w)
        compare(m.w.reportDialog.opened, data.opened)
        if (data.opened > 0)
            compare(m.w.reportDialog.barShownAtOpen, [false], "the bar hides before the dialog opens")
    }

    // Without a problem-report object the bar never shows; without a dialog, openReport does nothing.
    function test_noReportsNoDialog() {
        const e = engineStandIn.createObject(testCase)
        const w = shellTest.createWindow({ engine: e, vizAvailable: false,
                                           pageStandIns: { Wall: Qt.resolvedUrl("pages/PageStandIn.qml"),
                                                           RecordPage: Qt.resolvedUrl("pages/PageStandIn.qml"),
                                                           ReportDialog: Qt.resolvedUrl("pages/NoSuchPage.qml") } })
        verify(w !== null)
        windows.push(w)
        verify(!part(w, "endedBadlyBar").visible)
        compare(w.reportDialog, null)
        w.openReport()
    }

    // The real engine on the test DAC that takes no DSD: a DSF goes out as DoP and the engine asks;
    // the bar's answer reaches it and is kept for that output. After a No the window plays on as PCM.
    function test_dopQuestionWithTheRealEngine_data() {
        return [
            { tag: "Yes", mode: "dop", after: "DoP" },
            { tag: "No", mode: "pcm", after: "DSD→PCM" },
        ]
    }
    function test_dopQuestionWithTheRealEngine(data) {
        const file = shellTest.scratch() + "/ask-" + data.tag + ".dsf"
        verify(shellTest.writeDsf(file, 6.0, 3072000))
        engine.setDsdMode("dac32", "auto")
        engine.setDevice("dac32")
        const w = shellTest.createWindow({ vizAvailable: false,
                                           pageStandIns: { Wall: Qt.resolvedUrl("pages/PageStandIn.qml"),
                                                           RecordPage: Qt.resolvedUrl("pages/PageStandIn.qml") } })
        verify(w !== null)
        windows.push(w)
        try {
            w.playFrom([{ title: "Ask", path: file, dsd: true }], 0, "pl:dsd")
            const bar = part(w, "dopAskBar")
            tryVerify(() => bar.visible, 10000, "the question shows while DoP plays")
            compare(engine.dopQuestion, "Test DAC 32")
            compare(part(w, "dopWhy").text.indexOf("Test DAC 32 is getting this DSD record as DoP."), 0)
            const word = part(w, "dop" + data.tag)
            waitForRendering(word)
            mouseClick(word)
            compare(engine.dopQuestion, "")
            verify(!bar.visible)
            compare(engine.dsdMode("dac32"), data.mode)
            tryCompare(engine, "fmtPath", data.after, 10000)
        } finally {
            engine.stop()
            engine.setDsdMode("dac32", "auto")
            engine.setDevice("default")
        }
    }
}
