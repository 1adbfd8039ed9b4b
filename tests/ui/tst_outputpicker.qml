import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The device list and the output picker: one cache that changes only on a real difference (so a
// refresh that asks for a listing never loops), the filter of "other" outputs, the phones and
// televisions as rows, and what a chosen row does. The engine records the requests it is given.
TestCase {
    id: testCase
    name: "OutputPicker"
    when: windowShown

    property var windows: []

    readonly property var outputs: [
        { id: "default", name: "System default (Shared)", category: "primary", route: "Desk speakers", note: "" },
        { id: "hw:DAC", name: "USB DAC", category: "primary", route: "", note: "" },
        { id: "hdmi:0", name: "Living-room TV", category: "other", route: "", note: "HDMI · plays on that screen's own speakers" }
    ]

    Component {
        id: recorder
        QtObject {
            property var calls: []
            property int listings: 0
            property bool playing: false
            property bool paused: false
            property double position: 0
            property double duration: 0
            property string formatInfo: ""
            property string fmtPath: ""
            property string fmtRate: ""
            property string currentDevice: "default"
            property bool volumeKeysSet: false
            property bool showAll: false
            signal trackFinished()
            signal trackFailed()
            signal outputLost()
            signal segmentAdvanced()
            signal deviceChanged()
            signal devicesListed(var devices)
            signal dopWantsPcm(string deviceId)
            function note(name, args) { calls = calls.concat([[name].concat(args)]) }
            function play(p, s, e) { note("play", [p, s, e]); playing = true; paused = false }
            function queueNext(p, s, e) { note("queueNext", [p, s, e]) }
            function clearQueue() { note("clearQueue", []) }
            function pause() { note("pause", []); if (playing) { playing = false; paused = true } }
            function seek(ms) { note("seek", [ms]); position = ms }
            function setDevice(id) { note("setDevice", [id]); currentDevice = id; deviceChanged() }
            function listDevicesLater() { listings += 1 }
            function showAllOutputs() { return showAll }
            function setShowAllOutputs(on) { note("setShowAllOutputs", [on]) }
        }
    }

    Component {
        id: remoteStandIn
        QtObject {
            property var phonePlayback: ({})
            property bool phonePlaying: false
            property bool phoneActive: false
            property bool phoneReachable: true
            property var remoteOutputs: []
            property var calls: []
            function selectRemoteOutput(k) { calls = calls.concat([["selectRemoteOutput", k]]) }
            function selectLocalOutput() { calls = calls.concat([["selectLocalOutput"]]) }
            function phoneSetOutput(where) { calls = calls.concat([["phoneSetOutput", where]]) }
            function phoneCommand(c, ms) {}
        }
    }

    function makeWindow(extra) {
        const rec = recorder.createObject(testCase)
        // The record page's bar holds a picker of its own; a stand-in page leaves the mini bar's alone.
        const objects = { engine: rec, vizAvailable: false,
                          pageStandIns: { RecordPage: Qt.resolvedUrl("pages/PageStandIn.qml") } }
        for (const k in extra || {})
            objects[k] = extra[k]
        const w = shellTest.createWindow(objects)
        verify(w !== null)
        windows.push(w)
        const picker = findChild(w, "barPicker")
        verify(picker !== null)
        return { w: w, e: rec, p: picker }
    }

    function cleanup() {
        for (const w of windows) {
            w.placed = false
            w.destroy()
        }
        windows = []
    }

    function ids(picker) {
        return picker.model.map(r => String(r.id))
    }

    function test_cacheNeverLoops() {
        const m = makeWindow()
        compare(m.p.model.length, 0, "before the first answer there are no device rows")
        const asked = m.e.listings
        verify(asked >= 1, "a picker asks for a listing when it is made")
        const changes = signalSpy.createObject(testCase, { target: m.w, signalName: "deviceCacheChanged" })
        m.e.devicesListed(JSON.parse(JSON.stringify(outputs)))
        compare(changes.count, 1)
        compare(ids(m.p), ["default", "hw:DAC"], "outputs of category other stay hidden")
        compare(m.e.listings, asked + 1, "the changed cache refreshed the picker, which asked once more")
        m.e.devicesListed(JSON.parse(JSON.stringify(outputs)))
        compare(changes.count, 1, "the same outputs change nothing")
        compare(m.e.listings, asked + 1, "and ask for no further listing")
        compare(m.p.currentIndex, 0)
        compare(m.p.contentItem.text, "System default (Shared)  →  Desk speakers")
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }

    function test_showAllOutputs() {
        const m = makeWindow()
        m.e.devicesListed(outputs)
        compare(m.w.visibleDevices(true).length, 3)
        compare(m.w.visibleDevices(false).length, 2)
        m.w.showAllOutputs = true
        compare(ids(m.p), ["default", "hw:DAC", "hdmi:0"])
        compare(m.e.calls, [["setShowAllOutputs", true]])
    }

    function test_chooseAnOutput_data() {
        return [
            { tag: "nothing plays", playing: false, paused: false, want: [["setDevice", "hw:DAC"]] },
            { tag: "playing", playing: true, paused: false,
              want: [["setDevice", "hw:DAC"], ["play", "/m/A/1.flac", 0, -1], ["clearQueue"], ["seek", 73000]] },
            { tag: "paused", playing: false, paused: true,
              want: [["setDevice", "hw:DAC"], ["play", "/m/A/1.flac", 0, -1], ["clearQueue"], ["seek", 73000], ["pause"]] }
        ]
    }

    function test_chooseAnOutput(data) {
        const m = makeWindow()
        m.e.devicesListed(outputs)
        m.w.npList = [{ title: "1", path: "/m/A/1.flac" }]
        m.w.npIndex = 0
        m.w.npKey = "/m/A"
        m.e.playing = data.playing
        m.e.paused = data.paused
        m.e.position = 73000
        m.p.activated(1)
        compare(m.e.calls, data.want)
        compare(m.p.selectedId, "hw:DAC")
        compare(m.p.currentIndex, 1)
        compare(m.p.contentItem.text, "USB DAC", "the route is named only for the shared output")
    }

    function test_fallBackToDefault() {
        const m = makeWindow()
        m.e.devicesListed(outputs)
        m.p.activated(1)
        compare(m.p.currentIndex, 1)
        m.e.currentDevice = "default"
        m.e.deviceChanged()
        compare(m.p.selectedId, "default")
        compare(m.p.currentIndex, 0)
    }

    function test_remoteRows() {
        const r = remoteStandIn.createObject(testCase)
        r.remoteOutputs = [{ id: "phone:a:b", name: "Ann's phone", selected: false },
                           { id: "tv", name: "Den TV", selected: true }]
        const m = makeWindow({ remote: r })
        m.e.devicesListed(outputs)
        compare(ids(m.p), ["quenlet:remote:phone:a:b", "quenlet:remote:tv", "default", "hw:DAC"])
        compare(m.p.model[0].name, "Ann's phone, Quenlet Remote")
        compare(m.p.currentIndex, 1, "the device that holds the output is lit")
        m.p.activated(0)
        compare(r.calls, [["selectRemoteOutput", "phone:a:b"], ["phoneSetOutput", "phone"]],
                "a key with colons is passed whole, before the output moves")
        compare(m.e.calls, [], "the engine's output stays as it was")
        compare(m.e.currentDevice, "default")
    }

    function test_backFromThePhone() {
        const r = remoteStandIn.createObject(testCase)
        const m = makeWindow({ remote: r })
        m.e.devicesListed(outputs)
        m.w.npList = [{ title: "1", path: "/m/A/1.flac" }]
        m.w.npIndex = 0
        m.w.npKey = "/m/A"
        m.w.phoneOut = true
        r.phonePlayback = { device: "Den TV" }
        compare(m.p.contentItem.text, "▸ Den TV, playing there")
        r.phonePlayback = {}
        compare(m.p.contentItem.text, "▸ Remote, playing there")
        m.p.activated(1)
        compare(m.e.calls, [["setDevice", "hw:DAC"]], "the local queue does not restart")
        compare(r.calls, [["phoneSetOutput", "desktop"], ["selectLocalOutput"]])
    }

    function test_phoneReportsRefreshOnlyOnChange() {
        const r = remoteStandIn.createObject(testCase)
        const m = makeWindow({ remote: r })
        const asked = m.e.listings
        r.phonePlayback = { posMs: 1000 }
        r.phonePlayback = { posMs: 2000 }
        compare(m.e.listings, asked, "a report that changes no output refreshes nothing")
        r.remoteOutputs = [{ id: "tv", name: "Den TV", selected: false }]
        r.phonePlayback = { posMs: 3000 }
        compare(m.e.listings, asked + 1, "a new device refreshes")
        r.phoneReachable = false
        r.phonePlayback = { posMs: 4000 }
        compare(m.e.listings, asked + 2, "so does a phone that went out of reach")
        compare(ids(m.p), ["quenlet:remote:tv"])
    }

    function test_levelNote_data() {
        return [
            { tag: "shared output", dev: "default", playing: false, keys: false,
              text: "Your computer's volume keys set the level here. Below full volume the sound is no longer bit-perfect." },
            { tag: "a DAC under the system volume", dev: "hw:DAC", playing: true, keys: true,
              text: "Your computer's volume keys still set the level on this output." },
            { tag: "a DAC at full level", dev: "hw:DAC", playing: true, keys: false,
              text: "Plays at full level. Turn the knob on your DAC or amplifier. With no knob, choose System default and use your computer's volume keys." }
        ]
    }

    function test_levelNote(data) {
        const m = makeWindow()
        m.e.devicesListed(outputs)
        m.e.currentDevice = data.dev
        m.e.deviceChanged()
        m.e.playing = data.playing
        m.e.volumeKeysSet = data.keys
        m.p.popup.open()
        const note = findChild(m.p.popup.contentItem, "levelNote")
        verify(note !== null)
        compare(note.text, data.text)
        verify(note.visible)
        m.w.phoneOut = true
        verify(!note.visible, "hidden while a remote device sounds")
        m.p.popup.close()
    }

    // The three looks on the real engine and the test sound system's outputs.
    function test_looksOnTheRealEngine() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        windows.push(w)
        engine.setDevice("default")
        tryVerify(() => w.deviceCache.length > 0, 20000, "the engine's listing reached the cache")
        compare(w.deviceCache[0].id, "default")
        const holder = findChild(w, "npBar")
        w.npCued = true   // the bar shows, and with it what it holds
        verify(holder.visible)
        const component = Qt.createComponent("qrc:/QuenletUi/OutputPicker.qml")
        compare(component.status, Component.Ready, component.errorString())
        const chip = component.createObject(holder, { window: w, chip: true, badge: "Bit-perfect" })
        const full = component.createObject(holder, { window: w })
        const compact = findChild(w, "barPicker")
        for (const p of [chip, full, compact])
            tryVerify(() => p.currentIndex === 0 && p.model.length === w.deviceCache.length)
        const route = w.deviceCache[0].route
        verify(route !== "", "the shared output names where it goes")
        compare(chip.contentItem.text, "System default (Shared)", "the chip never adds the route")
        compare(compact.contentItem.text, "System default (Shared)  →  " + route)
        compare(full.contentItem.text, "System default (Shared)  →  " + route)
        verify(!chip.indicator.visible && !compact.indicator.visible)
        verify(full.indicator.visible)
        verify(findChild(chip, "outGlyph").visible)
        verify(!findChild(full, "outGlyph").visible)
        verify(chip.width <= 420 && compact.width <= 300)
        compare(full.width, holder.width)
        chip.destroy()
        full.destroy()
    }

    // The mini bar's picker stands right of the play buttons: in a narrow window its label is cut
    // instead of running under them; in a wide one it keeps its own width.
    function test_barPickerLeavesTheButtonsFree_data() {
        return [{ tag: "narrow", width: 880, cut: true }, { tag: "wide", width: 1280, cut: false }]
    }

    function test_barPickerLeavesTheButtonsFree(data) {
        const m = makeWindow()
        m.w.visibility = Window.Windowed
        m.w.width = data.width
        tryCompare(m.w.contentItem, "width", data.width)
        m.e.devicesListed(JSON.parse(JSON.stringify(outputs)))
        m.w.npCued = true
        const bar = findChild(m.w, "npBar")
        tryCompare(bar, "width", data.width - Sz.railWidth)
        tryVerify(() => m.p.contentItem.text === "System default (Shared)  →  Desk speakers")
        const buttons = findChild(bar, "buttons")
        verify(m.p.x >= buttons.x + buttons.width + 24, "the label starts " + m.p.x + ", the buttons end "
               + (buttons.x + buttons.width))
        const own = Math.min(300, m.p.contentItem.implicitWidth + 44)
        if (data.cut)
            verify(m.p.width < own && m.p.contentItem.truncated)
        else
            compare(m.p.width, own)
        m.w.visibility = Window.Maximized
    }
}
