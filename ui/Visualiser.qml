import QtQuick

// The visualiser face: a full-bleed moving picture driven by the analysis of what plays and
// coloured from the record's front cover. Ten scenes: six shader scenes drawn through a feedback
// stack, then the turning disc, two analysers and the meters. The host passes the record and
// whether its window is on screen; the analysis, the palette and the transport are read directly.
Item {
    id: vizFace

    // Set by the host.
    property string sleeve: ""
    property string discArt: ""
    property string title: ""
    property string artist: ""
    property string bodyFont: ""
    property string markFont: ""
    property string fallbackBase: Pal.ink46
    property string fallbackAccent: Pal.gold22
    property bool onShow: true
    // The host binds this while it uses Left and Right itself, so two shortcuts never share a key
    // (two equal shortcuts are ambiguous and neither fires).
    property bool arrowsTaken: false

    readonly property bool analysing: onShow && typeof engine !== "undefined" && engine !== null
                                      && engine.playing === true
    property bool holding: false
    property real settle: analysing ? 1 : 0
    Behavior on settle { NumberAnimation { duration: 900; easing.type: Easing.OutCubic } }

    // The last accepted frame, liveliness gain applied. Never cleared: the picture settles from it.
    property vector4d v0: Qt.vector4d(0, 0, 0, 0)
    property vector4d v1: Qt.vector4d(0, 0, 0, 0)
    property vector4d v2: Qt.vector4d(0, 0, 0, 0)
    property vector4d v3: Qt.vector4d(0, 0, 0, 0)
    property real lvl: 0
    property var bandsNow: []
    property real meterHeldL: 0
    property real meterHeldR: 0
    property real calm: 0.35
    Behavior on calm { NumberAnimation { duration: 2500 } }
    readonly property real pace: 0.40
    readonly property real beatPace: 0.60
    readonly property real easeFloor: 0.35
    property real pulse: 0

    readonly property var liveGain: [0.45, 0.7, 1.0, 1.4, 1.9]
    readonly property var liveSpeed: [0.7, 0.85, 1.0, 1.15, 1.3]
    property int live: clampInt(library.uiInt("vizLive", 3), 1, 5)
    readonly property real gain: liveGain[live - 1]
    readonly property real speed: liveSpeed[live - 1]
    readonly property int hintTimes: 8

    readonly property var scenes: [
        "qrc:/shaders/viz_ring.frag.qsb", "qrc:/shaders/viz_horizon.frag.qsb",
        "qrc:/shaders/viz_veil.frag.qsb", "qrc:/shaders/viz_ferro.frag.qsb",
        "qrc:/shaders/viz_tunnel.frag.qsb", "qrc:/shaders/viz_flight.frag.qsb"
    ]
    readonly property var itemScenes: ["disc", "deck", "glass", "meters"]
    readonly property int sceneCount: scenes.length + itemScenes.length
    property int sceneNow: 0
    property int scenePrev: 0
    property real fade: 1
    readonly property int shaderIn: isShader(sceneNow) ? sceneNow : (isShader(scenePrev) ? scenePrev : 0)
    readonly property int shaderOut: isShader(scenePrev) ? scenePrev : shaderIn
    readonly property real shaderShow: isShader(sceneNow)
                                       ? (isShader(scenePrev) ? 1 : fade)
                                       : (isShader(scenePrev) ? 1 - fade : 0)
    readonly property bool keysOn: visible && onShow

    // What drives the shader scenes (the uniform block) and the meters.
    readonly property real sceneLevel: lvl * settle
    readonly property real scenePulse: Math.min(1, pulse * settle * beatPace * gain)
    readonly property real sceneEase: (easeFloor + (1 - easeFloor) * calm) * pace * speed
    readonly property real sceneAspect: height > 0 ? width / height : 1
    readonly property var palette: typeof coverPalette !== "undefined" && coverPalette !== null
                                   && coverPalette.colours && coverPalette.colours.length >= 4
                                   ? coverPalette.colours : ["black", "black", "black", "black"]
    // The liveliness as a shift of the meters' 36 dB scale.
    readonly property real meterShift: 20 * Math.log10(gain) / 36
    readonly property real levelL: meterLevel(meterHeldL)
    readonly property real levelR: meterLevel(meterHeldR)

    function clampInt(n, lo, hi) {
        const v = Math.round(Number(n))
        return isNaN(v) ? lo : Math.max(lo, Math.min(hi, v))
    }

    function meterLevel(m) {
        return Math.max(0, Math.min(1, m + (m > 0.01 ? meterShift : 0))) * settle
    }

    // Each instance gives back exactly what it took: two faces overlap while a host swaps them.
    function wantAnalysis(on) {
        if (on === holding)
            return
        holding = on
        if (typeof spectrum === "undefined" || spectrum === null)
            return
        if (on)
            spectrum.retainUi()
        else
            spectrum.releaseUi()
    }

    function askPalette() {
        if (typeof coverPalette !== "undefined" && coverPalette !== null)
            coverPalette.request(sleeve, fallbackBase, fallbackAccent)
    }

    function setLive(n) {
        const step = Math.max(1, Math.min(5, n))
        if (step !== live) {
            live = step
            library.setUiVar("vizLive", step)
        }
        liveMark.show()
    }

    function isShader(i) { return i < scenes.length }

    function itemName(i) { return isShader(i) ? "" : itemScenes[i - scenes.length] }

    function itemShow(name) {
        return (itemName(sceneNow) === name ? fade : 0) + (itemName(scenePrev) === name ? 1 - fade : 0)
    }

    function goToScene(s) {
        s = ((s % sceneCount) + sceneCount) % sceneCount
        if (s === sceneNow)
            return
        library.setUiVar("vizScene", s)
        scenePrev = sceneNow
        sceneNow = s
        fade = 0
        crossFade.restart()
    }

    // One analysis frame: `a` carries active, bands, level, agitation, beat, meterL and meterR.
    // Frames while the analysis is off (its last frame of zeros) or short of 16 bands are ignored,
    // so the picture keeps the last good frame to settle from.
    function intake(a) {
        if (!a || a.active !== true)
            return
        const b = a.bands
        if (!b || b.length === undefined || b.length < 16)
            return
        const g = gain
        const c = []
        for (let i = 0; i < 16; ++i)
            c.push(Math.min(1, Number(b[i]) * g))
        v0 = Qt.vector4d(c[0], c[1], c[2], c[3])
        v1 = Qt.vector4d(c[4], c[5], c[6], c[7])
        v2 = Qt.vector4d(c[8], c[9], c[10], c[11])
        v3 = Qt.vector4d(c[12], c[13], c[14], c[15])
        lvl = Math.min(1, Number(a.level) * g)
        bandsNow = c
        calm = Number(a.agitation)
        meterHeldL = Number(a.meterL) || 0
        meterHeldR = Number(a.meterR) || 0
        // The beat's decay lives here, not in the analysis, so it survives a skipped frame.
        if (a.beat === true) {
            pulseFall.stop()
            pulse = 1
            pulseFall.start()
        }
    }

    // Set last on completion: changes made while the host fills in the inputs are not new asks.
    property bool started: false
    onAnalysingChanged: wantAnalysis(analysing)
    onSleeveChanged: if (started) askPalette()

    Component.onCompleted: {
        wantAnalysis(analysing)
        askPalette()
        sceneNow = clampInt(library.uiInt("vizScene", 0), 0, sceneCount - 1)
        scenePrev = sceneNow
        fade = 1
        const seen = library.uiInt("vizHints", 0)
        if (seen < hintTimes) {
            library.setUiVar("vizHints", seen + 1)
            hint.show()
        }
        started = true
    }
    Component.onDestruction: wantAnalysis(false)

    Connections {
        target: typeof spectrum !== "undefined" ? spectrum : null
        ignoreUnknownSignals: true
        function onUpdated() { vizFace.intake(spectrum) }
    }

    NumberAnimation {
        id: pulseFall
        target: vizFace
        property: "pulse"
        from: 1
        to: 0
        duration: 420
        easing.type: Easing.OutCubic
    }

    NumberAnimation {
        id: crossFade
        target: vizFace
        property: "fade"
        from: 0
        to: 1
        duration: 1600
        easing.type: Easing.InOutQuad
    }

    // The shader clock: runs only while there is something to show, and starts over from 0.
    Item {
        id: vizClock
        objectName: "vizClock"
        property real t
        readonly property bool running: vizFace.onShow && (vizFace.analysing || vizFace.settle > 0.005)
        NumberAnimation on t {
            from: 0
            to: 3600
            duration: 3600000
            loops: Animation.Infinite
            running: vizClock.running
        }
    }

    // The scene, drawn fresh each frame (two while two shader scenes cross-fade); never shown itself.
    Item {
        id: sceneLayers
        anchors.fill: parent
        visible: false
        Repeater {
            model: 2
            ShaderEffect {
                required property int index
                readonly property bool incoming: index === 1
                readonly property real inner: vizFace.shaderIn !== vizFace.shaderOut ? vizFace.fade : 1
                objectName: "vizLayer" + index
                anchors.fill: parent
                z: index
                fragmentShader: vizFace.scenes[incoming ? vizFace.shaderIn : vizFace.shaderOut]
                blending: incoming
                opacity: incoming ? inner : 1
                visible: incoming || inner < 0.999
                property real level: vizFace.sceneLevel
                property real pulse: vizFace.scenePulse
                property real time: vizClock.t
                property real ease: vizFace.sceneEase
                property vector4d b0: vizFace.v0.times(vizFace.settle)
                property vector4d b1: vizFace.v1.times(vizFace.settle)
                property vector4d b2: vizFace.v2.times(vizFace.settle)
                property vector4d b3: vizFace.v3.times(vizFace.settle)
                property color base: vizFace.palette[0]
                property color a1: vizFace.palette[1]
                property color a2: vizFace.palette[2]
                property color a3: vizFace.palette[3]
                property real aspect: vizFace.sceneAspect
            }
        }
    }

    ShaderEffectSource {
        id: sceneBuf
        objectName: "sceneBuf"
        anchors.fill: parent
        sourceItem: sceneLayers
        hideSource: true
        visible: false
        live: vizClock.running && vizFace.shaderShow > 0
    }

    // The only visible item of the stack: the scene over the last frame, pulled inward and faded.
    // It takes no opacity of its own, since frameBuf reads it back.
    ShaderEffect {
        id: composite
        objectName: "composite"
        anchors.fill: parent
        fragmentShader: "qrc:/shaders/viz_feedback.frag.qsb"
        blending: false
        visible: vizFace.shaderShow > 0
        property variant scene: sceneBuf
        property variant prev: frameBuf
        property real decay: 0.88
        property real zoom: 0.022
        property real swirl: 0.010
        property real level: vizFace.sceneLevel
        property real pulse: vizFace.pulse * vizFace.settle
        property real aspect: vizFace.sceneAspect
    }

    ShaderEffectSource {
        id: frameBuf
        objectName: "frameBuf"
        anchors.fill: parent
        sourceItem: composite
        recursive: true
        hideSource: false
        visible: false
        live: sceneBuf.live
    }

    DiscSpin {
        id: discScene
        objectName: "discScene"
        anchors.fill: parent
        opacity: vizFace.itemShow("disc")
        visible: opacity > 0
        discArt: vizFace.discArt
        title: vizFace.title
        artist: vizFace.artist
        bodyFont: vizFace.bodyFont
        ground: vizFace.fallbackBase
        running: visible
        held: tapper.pressed
    }

    Analyzer {
        id: deckScene
        objectName: "deckScene"
        anchors.fill: parent
        opacity: vizFace.itemShow("deck")
        visible: opacity > 0
        faceplate: true
        bands: vizFace.bandsNow
        settle: vizFace.settle
        markFont: vizFace.markFont
    }

    Analyzer {
        id: glassScene
        objectName: "glassScene"
        anchors.fill: parent
        opacity: vizFace.itemShow("glass")
        visible: opacity > 0
        faceplate: false
        bands: vizFace.bandsNow
        settle: vizFace.settle
        markFont: vizFace.markFont
    }

    Meters {
        id: meterScene
        objectName: "meterScene"
        anchors.fill: parent
        opacity: vizFace.itemShow("meters")
        visible: opacity > 0
        levelL: vizFace.levelL
        levelR: vizFace.levelR
        markFont: vizFace.markFont
        bodyFont: vizFace.bodyFont
    }

    TapHandler {
        id: tapper
        objectName: "tapper"
        onTapped: vizFace.goToScene(vizFace.sceneNow + 1)
    }

    Shortcut {
        sequence: "Right"
        enabled: vizFace.keysOn && !vizFace.arrowsTaken
        onActivated: vizFace.goToScene(vizFace.sceneNow + 1)
    }
    Shortcut {
        sequence: "Left"
        enabled: vizFace.keysOn && !vizFace.arrowsTaken
        onActivated: vizFace.goToScene(vizFace.sceneNow - 1)
    }
    Shortcut {
        sequence: "Up"
        enabled: vizFace.keysOn
        onActivated: vizFace.setLive(vizFace.live + 1)
    }
    Shortcut {
        sequence: "Down"
        enabled: vizFace.keysOn
        onActivated: vizFace.setLive(vizFace.live - 1)
    }

    Text {
        id: liveMark
        objectName: "liveMark"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: parent.height * 0.08
        textFormat: Text.PlainText
        text: "●".repeat(vizFace.live) + "○".repeat(5 - vizFace.live)
        color: Pal.paper07
        font.pixelSize: Sz.t18
        font.letterSpacing: 6
        opacity: 0
        Behavior on opacity { NumberAnimation { duration: 400 } }

        function show() {
            opacity = 1
            liveRest.restart()
        }
        Timer {
            id: liveRest
            interval: 1400
            onTriggered: liveMark.opacity = 0
        }
    }

    Rectangle {
        id: hint
        objectName: "hint"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(12, parent.height * 0.06)
        width: hintGrid.implicitWidth + 36
        height: hintGrid.implicitHeight + 24
        radius: 8
        color: Pal.veil05
        border.color: Pal.ink57
        border.width: 1
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 700 } }

        function show() {
            opacity = 1
            hintRest.restart()
        }
        Timer {
            id: hintRest
            interval: 8000
            onTriggered: hint.opacity = 0
        }

        Grid {
            id: hintGrid
            anchors.centerIn: parent
            columns: 2
            columnSpacing: 14
            rowSpacing: 6
            Repeater {
                model: ["← →", "change the scene", "↑ ↓", "livelier or calmer", "click", "the next scene"]
                Text {
                    required property string modelData
                    required property int index
                    textFormat: Text.PlainText
                    text: modelData
                    color: index % 2 === 0 ? Pal.paper06 : Pal.paper07
                    font.pixelSize: Sz.t14
                }
            }
        }
    }
}
