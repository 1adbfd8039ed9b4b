import QtQuick
import QtQuick.Controls

// The which-album door (only when the identification has something to say) and the button row:
// Radio, Play all, the output chip, the DoP hint, Add to playlist and Details.
Column {
    id: rb

    // The record page: its window, data items, format card and which-album sheet.
    required property var page
    readonly property var window: page.window
    readonly property var edition: page.editionInfo
    readonly property var versions: page.versionsInfo
    readonly property var card: page.fmtCard
    readonly property var remoteObj: window && window.remoteObj ? window.remoteObj : null

    readonly property alias whichDoor: whichDoor
    readonly property alias npButtons: npButtons
    readonly property alias outChip: outChip
    readonly property alias radioBtn: radioBtn
    readonly property alias playAllBtn: playAllBtn
    readonly property alias dopBtn: dopBtn
    readonly property alias addBtn: addBtn
    readonly property alias detailsBtn: detailsBtn
    readonly property alias whichText: whichText
    readonly property alias whichGo: whichGo
    readonly property alias whichUndo: whichUndo

    spacing: page.compact ? 9 : 14

    // A window call that a later part of the program brings (the station's): absent, it does nothing.
    function windowCall(name, args) {
        if (window && typeof window[name] === "function")
            return window[name].apply(window, args ? args : [])
        return undefined
    }

    function doorText() {
        const info = edition.info ? edition.info : ({})
        if (edition.chosen === "-")
            return "You left this album unknown"
        if (whichDoor.chose)
            return "You chose this edition"
        if (edition.state_ === "maybe") {
            let t = "Not sure which album this is"
            const title = info.guessTitle ? String(info.guessTitle) : ""
            if (title !== "") {
                t += "  ·  best guess: " + title + " - " + (info.guessArtist ? String(info.guessArtist) : "")
                if (info.guessYear !== undefined && info.guessYear !== null && String(info.guessYear) !== "")
                    t += " · " + info.guessYear
            }
            return t
        }
        return "This album couldn't be identified"
    }

    function radioTip() {
        if (window.radioEnding && npButtons.pageIsNow)
            return "The radio stops after this song. Press to keep it on"
        if (window.radioOn)
            return "The radio is on. Press to stop it after this song"
        return npButtons.pageIsNow ? "A station from your own records, starting from this track"
                                   : "A station from your own records, starting from this album"
    }

    function pressRadio() {
        if (window.radioOn && !window.radioEnding)
            windowCall("radioStopAfterThis")
        else if (npButtons.pageIsNow)
            windowCall("radioFromNow")
        else
            windowCall("startRadio", [window.album.path, "", 0])
    }

    function pressAdd() {
        if (!page.addOverlay)
            return
        if (npButtons.pageIsNow)
            page.addOverlay.openFor([window.npList[window.npIndex]])
        else
            page.addOverlay.openFor(window.enrichAlbum(window.albumWithTracks(window.album)))
    }

    function pressDop() {
        engine.setDsdMode(engine.currentDevice, "pcm")
        window.replayAtSamePlace()
    }

    // The outlined button of the row, with an optional drawn glyph and a word.
    component PillButton: Rectangle {
        id: pill
        property string glyph: ""
        property string label: ""
        property string tip: ""
        property bool on: false
        property bool iconOnly: false
        property bool muted: false
        readonly property bool glyphOnly: iconOnly && glyph !== ""
        readonly property string tipText: glyphOnly ? (tip === "" ? label : label + "\n" + tip) : tip
        readonly property bool hovered: pillHover.hovered
        readonly property color ink: hovered ? rb.window.gold : rb.window.parchment
        signal clicked()

        height: 34
        radius: 17
        width: glyphOnly ? 34 : content.implicitWidth + 30
        opacity: muted ? 0.4 : 1
        color: hovered ? Pal.ink40 : "transparent"
        border.width: 1
        border.color: hovered || on ? rb.window.gold : Pal.ink56

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            Canvas {
                id: glyphCanvas
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                visible: pill.glyph !== ""
                readonly property color ink: pill.ink
                // The glyph changes with the compact layout: Details takes its mark then.
                readonly property string kind: pill.glyph
                onInkChanged: requestPaint()
                onKindChanged: requestPaint()
                onPaint: {
                    const c = getContext("2d")
                    c.reset()
                    c.strokeStyle = ink
                    c.fillStyle = ink
                    c.lineWidth = 1.4
                    if (pill.glyph === "radio") {
                        c.beginPath(); c.arc(8, 8, 1.8, 0, 2 * Math.PI); c.fill()
                        for (const [r, a] of [[4.6, 0.75], [7.2, 0.7]]) {
                            c.beginPath(); c.arc(8, 8, r, -a, a); c.stroke()
                            c.beginPath(); c.arc(8, 8, r, Math.PI - a, Math.PI + a); c.stroke()
                        }
                    } else if (pill.glyph === "info") {
                        c.beginPath(); c.arc(8, 8, 6.8, 0, 2 * Math.PI); c.stroke()
                        c.beginPath(); c.arc(8, 4.9, 1.1, 0, 2 * Math.PI); c.fill()
                        c.beginPath(); c.moveTo(8, 7.2); c.lineTo(8, 11.8); c.stroke()
                    } else if (pill.glyph === "add") {
                        c.beginPath()
                        c.moveTo(1, 3.5); c.lineTo(10, 3.5)
                        c.moveTo(1, 7.5); c.lineTo(10, 7.5)
                        c.moveTo(1, 11.5); c.lineTo(7, 11.5)
                        c.moveTo(12.5, 8.5); c.lineTo(12.5, 15)
                        c.moveTo(9.25, 11.75); c.lineTo(15.75, 11.75)
                        c.stroke()
                    }
                }
            }
            Text {
                objectName: "pillWord"
                anchors.verticalCenter: parent.verticalCenter
                visible: !pill.glyphOnly
                text: pill.label
                textFormat: Text.PlainText
                color: pill.hovered || pill.on ? rb.window.gold : rb.window.parchment
                font.family: rb.window.body
                font.pixelSize: Sz.t13
            }
        }
        HoverHandler {
            id: pillHover
            cursorShape: pill.muted ? Qt.ArrowCursor : Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: {
                if (!pill.muted)
                    pill.clicked()
            }
        }
        ToolTip.visible: pillHover.hovered && tipText !== ""
        ToolTip.delay: glyphOnly ? 250 : 600
        ToolTip.text: tipText
    }

    Flow {
        id: whichDoor
        objectName: "whichDoor"
        width: rb.width
        spacing: 12
        readonly property bool chose: rb.edition.chosen !== ""
        visible: rb.edition.state_ === "maybe" || rb.edition.state_ === "none" || chose
        height: visible ? implicitHeight : 0

        TextMetrics {
            id: whichTm
            font: whichText.font
            text: whichText.text
        }
        Text {
            id: whichText
            objectName: "whichText"
            // Measured on one line, never from the wrapped text's own width (a binding loop).
            width: Math.min(Math.ceil(whichTm.advanceWidth) + 1, whichDoor.width)
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: rb.doorText()
            color: rb.window.dim
            font.family: rb.window.mono
            font.pixelSize: Sz.t13
        }
        Text {
            id: whichGo
            objectName: "whichGo"
            textFormat: Text.PlainText
            text: whichDoor.chose ? "Change ›" : "Which album is this? ›"
            color: goHover.hovered ? rb.window.parchment : rb.window.gold
            font.family: rb.window.mono
            font.pixelSize: Sz.t13
            HoverHandler {
                id: goHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: rb.page.openWhichSheet()
            }
        }
        Text {
            id: whichUndo
            objectName: "whichUndo"
            visible: whichDoor.chose
            textFormat: Text.PlainText
            text: "Undo"
            color: undoHover.hovered ? rb.window.parchment : rb.window.dim
            font.family: rb.window.mono
            font.pixelSize: Sz.t13
            HoverHandler {
                id: undoHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: rb.page.later("chooseEdition", [rb.edition.askedFor, ""])
            }
        }
    }

    Flow {
        id: npButtons
        objectName: "npButtons"
        width: rb.width
        spacing: 10

        readonly property bool pageIsNow: {
            const w = rb.window
            if (!(w.npIndex >= 0) || !w.npAlbum || !w.album)
                return false
            if (w.album === w.npAlbum)
                return true
            return !!w.album.path && String(w.album.path) !== "" && w.album.path === w.npAlbum.path
        }
        readonly property bool pageIsRecord: !!rb.window.album && !!rb.window.album.path
                                             && String(rb.window.album.path) !== "" && rb.window.album.synthetic !== true

        PillButton {
            id: radioBtn
            objectName: "radioBtn"
            visible: !(rb.remoteObj && rb.remoteObj.phoneActive === true)
                     && (npButtons.pageIsNow || npButtons.pageIsRecord)
            glyph: "radio"
            label: "Radio"
            iconOnly: rb.page.compact
            on: rb.window.radioOn === true && rb.window.radioEnding !== true
            tip: rb.radioTip()
            onClicked: rb.pressRadio()
        }
        PillButton {
            id: playAllBtn
            objectName: "playAllBtn"
            readonly property var dd: rb.versions.data && rb.versions.data.discDirs ? rb.versions.data.discDirs : []
            visible: dd.length > 1 && rb.versions.box === null && npButtons.pageIsRecord
            label: "Play all " + dd.length + " CDs"
            tip: "Every CD of this album, in order"
            onClicked: rb.window.playBox(dd, rb.window.album.path)
        }
        OutputPicker {
            id: outChip
            objectName: "outChip"
            window: rb.window
            chip: true
            badgeColor: Pal.green02
            badge: rb.card && rb.card.live && !rb.card.quiet && engine.statusLevel === 0 ? "Bit-perfect" : ""
        }
        PillButton {
            id: dopBtn
            objectName: "dopBtn"
            visible: !!rb.card && rb.card.live && engine.fmtPath === "DoP" && engine.dopFirstTime
            label: "Doesn't sound right? Play as PCM"
            tip: "This DAC will get DSD as PCM from now on. You can change it in Settings, Output."
            onClicked: rb.pressDop()
        }
        PillButton {
            id: addBtn
            objectName: "addBtn"
            visible: npButtons.pageIsNow || npButtons.pageIsRecord
            glyph: "add"
            label: "Add to playlist"
            iconOnly: rb.page.compact
            tip: npButtons.pageIsNow ? "Add the track that is playing" : "Add this album"
            onClicked: rb.pressAdd()
        }
        PillButton {
            id: detailsBtn
            objectName: "detailsBtn"
            glyph: rb.page.compact ? "info" : ""
            label: rb.page.compact ? "Details" : (rb.page.details ? "Details ⌃" : "Details ›")
            iconOnly: rb.page.compact
            on: rb.page.details && !rb.versions.cmpOpen
            muted: rb.versions.cmpOpen
            tip: rb.versions.cmpOpen ? "Hidden while you compare, so you cannot tell which version is playing" : ""
            onClicked: rb.page.details = !rb.page.details
        }
    }
}
