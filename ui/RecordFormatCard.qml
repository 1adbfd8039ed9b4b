import QtQuick

// The technical card behind Details: what the record's sound is, what happens to it on its way
// out, and which edition the library identified. Live from the engine while this machine sounds
// the page's record; otherwise from the record's own files, read in the background.
Rectangle {
    id: fmtCard

    required property var page
    readonly property var window: page.window
    readonly property var edition: page.editionInfo

    property var facts: ({})
    property int factsTicket: 0
    property string factsFor: ""

    readonly property bool live: {
        const w = window
        if (!w || w.phoneOut === true || engine.formatInfo === "" || !(engine.playing || engine.paused))
            return false
        if (!w.album || !w.npAlbum || !w.album.path || String(w.album.path) === "")
            return false
        return w.album.path === w.npAlbum.path
    }
    readonly property string bigLabel: {
        if (live) {
            const s = String(engine.formatInfo)
            const i = s.indexOf(" · ")
            return i < 0 ? s : s.substring(0, i)
        }
        const b = window && window.album && window.album.badge ? String(window.album.badge) : ""
        return b === "" ? "-" : b
    }
    readonly property string fmtName: bigLabel === "" || bigLabel === "-" || bigLabel.indexOf("kHz") >= 0 ? "" : bigLabel
    readonly property bool quiet: live && engine.fmtLossy && engine.statusLevel === 0
    // `signal` is a QML keyword, so the words go by this name.
    readonly property string signalText: {
        if (quiet)
            return "-"
        let word
        if (live)
            word = engine.statusLevel === 0 ? "Bit-perfect" : engine.statusLevel === 1 ? "Shared" : "Altered"
        else
            return window && window.phoneOut === true ? "Portable" : "Not playing"
        return engine.fmtPath !== "" ? word + " · " + engine.fmtPath : word
    }
    readonly property color signalColor: {
        if (live)
            return engine.statusLevel === 0 ? Pal.green02 : engine.statusLevel === 1 ? Pal.gold23 : Pal.red12
        return window && window.phoneOut === true ? Pal.gold23 : window.dim
    }
    readonly property real valueWidth: Math.max(60, width - 22 - (26 + fmtGrid.x) - widestLabel.implicitWidth - 22)
    readonly property alias fmtGrid: fmtGrid

    function text(v) {
        return v === undefined || v === null ? "" : String(v)
    }
    function dash(v) {
        const s = text(v)
        return s === "" ? "-" : s
    }
    readonly property string rateValue: dash(live ? engine.fmtRate : facts.rate)
    readonly property string encValue: {
        const e = live ? text(engine.fmtEnc) : text(facts.enc)
        if (fmtName !== "")
            return e === "" ? fmtName : fmtName + " · " + e
        return e === "" ? "-" : e
    }
    readonly property string chanValue: dash(live ? engine.fmtChan : facts.chan)
    readonly property var info: edition && edition.info ? edition.info : ({})
    readonly property bool notThisShown: !!edition && edition.state_ === "sure" && edition.chosen === ""

    function askFacts() {
        const a = window ? window.album : null
        const dir = a && a.path ? String(a.path) : ""
        if (dir === factsFor)
            return
        if (dir === "") {
            // Nothing on the page: the old record's facts go, and a late answer for it is dropped.
            factsFor = ""
            facts = ({})
            factsTicket += 1
            return
        }
        factsFor = dir
        facts = ({})
        const paths = []
        for (const t of (a.tracklist ? a.tracklist : [])) {
            if (t && t.path && !t.sacd && !t.dvda && !t.bluray)
                paths.push(String(t.path))
        }
        factsTicket += 1
        engine.requestFileFacts(paths, factsTicket)
    }

    Component.onCompleted: askFacts()

    Connections {
        target: fmtCard.window
        ignoreUnknownSignals: true
        function onAlbumChanged() { fmtCard.askFacts() }
    }
    Connections {
        target: engine
        ignoreUnknownSignals: true
        function onFileFactsReady(ticket, f) {
            if (ticket === fmtCard.factsTicket)
                fmtCard.facts = f ? f : ({})
        }
    }

    visible: page.details && !page.versionsInfo.cmpOpen
    height: visible ? Math.max(100, fmtGrid.implicitHeight + 30) : 0
    radius: 10
    gradient: Gradient {
        GradientStop { position: 0; color: Pal.ink31 }
        GradientStop { position: 1; color: Pal.ink16 }
    }
    border.width: 1
    border.color: Pal.ink51

    // A value of the card: plain, selectable and copyable.
    component FmtValue: TextEdit {
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        color: fmtCard.window.parchment
        selectionColor: fmtCard.window.gold
        selectedTextColor: Pal.ink17
        font.family: fmtCard.window.mono
        font.pixelSize: Sz.t13
        wrapMode: TextEdit.WordWrap
        width: fmtCard.valueWidth
    }
    component Label: Text {
        textFormat: Text.PlainText
        color: fmtCard.window.dim
        font.family: fmtCard.window.mono
        font.pixelSize: Sz.t11
        font.letterSpacing: 1
    }

    Row {
        anchors.fill: parent
        anchors.leftMargin: 26
        anchors.rightMargin: 22
        spacing: 26
        Grid {
            id: fmtGrid
            objectName: "fmtGrid"
            anchors.verticalCenter: parent.verticalCenter
            columns: 2
            columnSpacing: 22
            rowSpacing: 7

            Label { text: "SAMPLE RATE"; font.letterSpacing: 1.5 }
            FmtValue { objectName: "rateValue"; text: fmtCard.rateValue }
            Label { text: "ENCODING"; font.letterSpacing: 1.5 }
            FmtValue { objectName: "encValue"; text: fmtCard.encValue }
            Label { text: "CHANNELS"; font.letterSpacing: 1.5 }
            FmtValue { objectName: "chanValue"; text: fmtCard.chanValue }
            Label { text: "SIGNAL PATH"; font.letterSpacing: 1.5 }
            FmtValue {
                objectName: "signalValue"
                text: fmtCard.quiet ? "Nothing on the way changed the sound" : fmtCard.signalText
                color: fmtCard.quiet ? fmtCard.window.dim : fmtCard.signalColor
            }
            Label { text: "EDITION"; visible: fmtCard.edition.has }
            FmtValue {
                objectName: "editionValue"
                visible: fmtCard.edition.has
                text: fmtCard.edition.detail
                font.pixelSize: Sz.t11
            }
            Label { text: "YOUR DISC"; visible: fmtCard.edition.yours !== "" }
            FmtValue {
                objectName: "yoursValue"
                visible: fmtCard.edition.yours !== ""
                text: fmtCard.edition.yours
                color: Pal.gold23
                font.pixelSize: Sz.t11
            }
            Label { text: "BARCODE"; visible: fmtCard.edition.has && fmtCard.text(fmtCard.info.barcode) !== "" }
            FmtValue {
                objectName: "barcodeValue"
                visible: fmtCard.edition.has && fmtCard.text(fmtCard.info.barcode) !== ""
                text: fmtCard.text(fmtCard.info.barcode)
                font.pixelSize: Sz.t11
                wrapMode: TextEdit.WrapAnywhere
            }
            Label {
                id: widestLabel
                text: "IDENTIFIED BY"
                visible: fmtCard.edition.has && fmtCard.text(fmtCard.info.why) !== ""
            }
            FmtValue {
                objectName: "whyValue"
                visible: fmtCard.edition.has && fmtCard.text(fmtCard.info.why) !== ""
                text: fmtCard.text(fmtCard.info.why)
                color: Pal.gold12
                font.pixelSize: Sz.t11
            }
            Item { width: 1; height: 1; visible: fmtCard.notThisShown }
            Text {
                id: notThis
                objectName: "notThis"
                visible: fmtCard.notThisShown
                textFormat: Text.PlainText
                text: "Not this album? ›"
                wrapMode: Text.WordWrap
                // Measured on one line: a wrapping text's own width follows its width.
                width: Math.min(Math.ceil(notThisTm.advanceWidth) + 1, fmtCard.valueWidth)
                TextMetrics {
                    id: notThisTm
                    font: notThis.font
                    text: notThis.text
                }
                color: notThisHov.hovered ? fmtCard.window.parchment : fmtCard.window.gold
                font.family: fmtCard.window.mono
                font.pixelSize: Sz.t11
                HoverHandler {
                    id: notThisHov
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: fmtCard.page.openWhichSheet()
                }
            }
        }
    }
}
