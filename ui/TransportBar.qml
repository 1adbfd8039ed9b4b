import QtQuick

// The one transport bar: the wall's mini bar and the record page's bar. It describes this
// machine's engine, or the phone or television while one holds the output; only the controls
// travel, never the sound.
Rectangle {
    id: bar

    required property var window
    property bool formatInRow: false
    readonly property bool phoneOut: window.phoneOut === true
    readonly property var remoteObj: window.remoteObj
    readonly property var compareObj: window.compareObj
    readonly property var pp: remoteObj && remoteObj.phonePlayback ? remoteObj.phonePlayback : ({})
    readonly property real ppPos: Number(pp.posMs || 0)
    readonly property real ppDur: Number(pp.durMs || 0)
    readonly property string ppTrack: pp.trackTitle ? String(pp.trackTitle) : (pp.title ? String(pp.title) : "")
    readonly property int stripH: remoteCmpStrip.shown ? 30 : 0

    height: 100 + stripH
    color: Pal.ink08

    function noteText() {
        const w = window
        if (w.failNote !== "")
            return "⚠ " + w.failNote
        if (w.versionNote !== "")
            return "↻ " + w.versionNote
        return "◉ " + (w.radioNote !== "" ? w.radioNote : (w.radioWhy !== "" ? w.radioWhy : "radio"))
    }

    function compareMessage() {
        const c = compareObj
        if (!c)
            return ""
        const owner = c.ownerName ? String(c.ownerName) : ""
        if (c.blindOn === true) {
            let m = "Blind test from " + owner
            if (c.blindDone === true)
                m += " · result"
            else if (c.blindIntro !== true)
                m += " · round " + (Number(c.blindRound) + 1) + " of " + Number(c.blindRounds)
            return m
        }
        let m = "Comparing " + (c.picks ? c.picks.length : 0) + " versions from " + owner
        if (c.song)
            m += " · " + String(c.song)
        if (c.phase === "preparing")
            m += " · getting ready…"
        else if (c.phase === "ended")
            m += " · " + String(c.endWhy || "")
        else if (c.phase === "error")
            m += " · could not start"
        return m
    }

    function formatText() {
        if (phoneOut || !(engine.playing || engine.paused) || !engine.formatInfo)
            return ""
        const info = String(engine.formatInfo)
        const at = info.indexOf(" · ")
        const name = at >= 0 ? info.substring(0, at) : info
        return engine.fmtRate ? name + "  ·  " + engine.fmtRate : name
    }

    // Where no control takes the press: open the page of the record that plays.
    function goToPlaying() {
        const w = window
        const np = w.npAlbum
        if (!np || !np.title)
            return
        if (w.screen !== "wall" && w.screen !== "nowplaying")
            return
        if (w.screen === "nowplaying" && w.album && String(w.album.path || "") === String(np.path || ""))
            return
        w.album = np
        w.pageIndex = 0
        w.screen = "nowplaying"
    }

    function answerQuestion(yes) {
        const w = window
        w.radioAfterAsked = true
        w.radioAfterEnd = yes
        const dir = w.radioAskDir
        const title = w.radioAskTitle
        const index = w.radioAskIndex
        w.radioAskDir = ""
        w.radioAskHover = false
        if (yes)
            w.continueRadio(dir, title, index)
    }

    MouseArea {
        objectName: "barTap"
        anchors.fill: parent
        onClicked: bar.goToPlaying()
    }

    Rectangle {
        width: parent.width
        height: 1
        color: Pal.ink53
    }

    Rectangle {
        id: remoteCmpStrip
        objectName: "remoteCmpStrip"
        readonly property var c: bar.compareObj
        readonly property bool shown: !!c && c.phase !== undefined && c.phase !== "idle" && c.ownerKind === "remote"
                                      && !(bar.window.screen === "nowplaying" && bar.window.npPath === String(c.pageDir || ""))
        property bool rcsHov: rcsMouse.containsMouse
        visible: shown
        width: parent.width
        height: 30
        color: Pal.ink17
        Rectangle {
            width: parent.width
            height: 1
            color: Pal.ink51
        }
        Text {
            objectName: "remoteCmpText"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, rcsStop.x - 16 - x)
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: remoteCmpStrip.shown ? bar.compareMessage() : ""
            color: bar.window.gold
            font.family: bar.window.body
            font.pixelSize: Sz.t14
        }
        Text {
            id: rcsStop
            objectName: "rcsStop"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Stop ›"
            color: remoteCmpStrip.rcsHov ? bar.window.parchment : bar.window.dim
            font.family: bar.window.body
            font.pixelSize: Sz.t14
            MouseArea {
                id: rcsMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.compareObj.stop()
            }
        }
    }

    Rectangle {
        id: track
        objectName: "seekLine"
        readonly property real frac: {
            let f = 0
            if (bar.phoneOut)
                f = bar.ppDur > 0 ? bar.ppPos / bar.ppDur : 0
            else
                f = engine.duration > 0 ? engine.position / engine.duration : 0
            return Math.max(0, Math.min(1, f))
        }
        x: 32
        y: 16 + bar.stripH
        width: bar.width - 64
        height: 3
        radius: 1.5
        color: Pal.ink62

        Rectangle {
            objectName: "played"
            width: track.width * track.frac
            height: parent.height
            radius: 1.5
            color: bar.window.gold
        }
        Rectangle {
            objectName: "knob"
            x: track.width * track.frac - 6
            y: -4.5
            width: 12
            height: 12
            radius: 6
            color: bar.window.gold
        }
        // Reacts to a click only: a press released inside it. The knob keeps moving with playback.
        MouseArea {
            objectName: "seekStrip"
            width: parent.width
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            enabled: bar.phoneOut ? bar.ppDur > 0 : engine.duration > 0
            onClicked: mouse => {
                // The last pixel is the full length, the first the start.
                const f = Math.max(0, Math.min(1, mouse.x / Math.max(1, width - 1)))
                if (bar.phoneOut) {
                    if (bar.ppDur > 0)
                        bar.remoteObj.phoneCommand("seek", f * bar.ppDur)
                } else if (engine.duration > 0) {
                    engine.seek(Math.floor(f * engine.duration))
                }
            }
        }
    }

    Text {
        objectName: "positionText"
        x: track.x
        y: track.y + track.height + 8
        visible: !bar.window.blindTest
        textFormat: Text.PlainText
        text: bar.window.fmt(bar.phoneOut ? bar.ppPos : engine.position)
        color: bar.window.dim
        font.family: bar.window.mono
        font.pixelSize: Sz.t12
    }
    Text {
        objectName: "durationText"
        x: track.x + track.width - width
        y: track.y + track.height + 8
        visible: !bar.window.blindTest
        textFormat: Text.PlainText
        text: bar.window.fmt(bar.phoneOut ? bar.ppDur : engine.duration)
        color: bar.window.dim
        font.family: bar.window.mono
        font.pixelSize: Sz.t12
    }

    Text {
        id: phoneLine
        objectName: "phoneLine"
        readonly property real most: Math.max(0, bar.width / 2 - 140)
        x: track.x + track.width - width
        y: track.y + track.height + 28
        visible: bar.phoneOut && bar.ppTrack !== ""
        width: Math.min(implicitWidth, most)
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: "▸ " + (bar.pp.device ? String(bar.pp.device) : "Remote")
              + (bar.remoteObj && bar.remoteObj.phonePlaying === true ? " is playing: " : ", paused: ") + bar.ppTrack
        color: bar.window.gold
        font.family: bar.window.mono
        font.pixelSize: Sz.t12
    }

    Text {
        objectName: "noteLine"
        x: track.x
        y: track.y + track.height + 28
        visible: bar.window.radioOn === true || bar.window.radioNote !== "" || bar.window.failNote !== ""
                 || bar.window.versionNote !== ""
        width: Math.min(implicitWidth, phoneLine.most)
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: visible ? bar.noteText() : ""
        color: bar.window.gold
        font.family: bar.window.mono
        font.pixelSize: Sz.t12
    }

    // The end-of-music question: the countdown stands still while the pointer is over it.
    Row {
        id: question
        objectName: "keepGoing"
        x: track.x
        y: track.y + track.height + 24
        spacing: 14
        visible: bar.window.radioAskDir !== ""
        readonly property bool over: askHover.hovered
        onOverChanged: if (visible) bar.window.radioAskHover = over
        HoverHandler { id: askHover }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Shall I keep going with your own music?"
            color: bar.window.gold
            font.family: bar.window.body
            font.pixelSize: Sz.t13
        }
        Repeater {
            model: ["yes", "no"]
            delegate: Rectangle {
                required property string modelData
                readonly property bool yes: modelData === "yes"
                objectName: "ask-" + modelData
                anchors.verticalCenter: parent.verticalCenter
                width: askLabel.implicitWidth + 22
                height: 24
                radius: 12
                color: yes ? bar.window.gold : "transparent"
                border.width: 1
                border.color: yes ? bar.window.gold : Pal.ink68
                Text {
                    id: askLabel
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: parent.yes ? (bar.window.radioAskCount > 0 ? "Yes · " + bar.window.radioAskCount : "Yes") : "No"
                    color: parent.yes ? Pal.ink17 : bar.window.parchment
                    font.family: bar.window.body
                    font.pixelSize: Sz.t13
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.answerQuestion(parent.yes)
                }
            }
        }
    }

    OutputPicker {
        objectName: "barPicker"
        visible: !bar.formatInRow
        window: bar.window
        compact: true
        // In a narrow window the label is cut before it reaches the play buttons.
        maxWidth: Math.min(300, track.x + track.width - (buttonRow.x + buttonRow.width) - 24)
        x: track.x + track.width - width
        y: bar.height - 20 - height
    }

    Text {
        objectName: "formatText"
        readonly property string shown: bar.formatText()
        visible: bar.formatInRow && shown !== ""
        // Like the picker: in a narrow window the line is cut before it reaches the play buttons.
        width: Math.max(0, Math.min(implicitWidth, track.x + track.width - (buttonRow.x + buttonRow.width) - 24))
        x: track.x + track.width - width
        y: bar.height - 30 - height
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: shown
        color: bar.window.dim
        font.family: bar.window.mono
        font.pixelSize: Sz.t12
    }

    Row {
        id: buttonRow
        objectName: "buttons"
        anchors.horizontalCenter: parent.horizontalCenter
        y: bar.height - 18 - height
        spacing: 30

        Item {
            objectName: "prevButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 20
            Canvas {
                anchors.fill: parent
                readonly property color ink: Pal.paper15
                onInkChanged: requestPaint()
                onPaint: {
                    const g = getContext("2d")
                    g.reset()
                    g.fillStyle = ink
                    g.beginPath(); g.moveTo(13, 1); g.lineTo(13, 19); g.lineTo(2, 10); g.closePath(); g.fill()
                    g.beginPath(); g.moveTo(26, 1); g.lineTo(26, 19); g.lineTo(15, 10); g.closePath(); g.fill()
                }
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: bar.phoneOut ? bar.remoteObj.phoneCommand("prev", 0) : bar.window.playPrev()
            }
        }

        Rectangle {
            id: playButton
            objectName: "playButton"
            readonly property bool showsPause: bar.phoneOut ? (bar.remoteObj && bar.remoteObj.phonePlaying === true)
                                                            : engine.playing
            anchors.verticalCenter: parent.verticalCenter
            width: 54
            height: 54
            radius: 27
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.lighter(bar.window.gold, 1.25) }
                GradientStop { position: 1.0; color: Qt.darker(bar.window.gold, 1.15) }
            }
            Row {
                anchors.centerIn: parent
                spacing: 6
                visible: playButton.showsPause
                Rectangle { width: 5; height: 19; radius: 1; color: Pal.ink17 }
                Rectangle { width: 5; height: 19; radius: 1; color: Pal.ink17 }
            }
            Canvas {
                width: 20
                height: 22
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 2
                visible: !playButton.showsPause
                readonly property color ink: Pal.ink17
                onInkChanged: requestPaint()
                onPaint: {
                    const g = getContext("2d")
                    g.reset()
                    g.fillStyle = ink
                    g.beginPath(); g.moveTo(1, 1); g.lineTo(1, 21); g.lineTo(19, 11); g.closePath(); g.fill()
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    if (bar.phoneOut && bar.ppTrack !== "")
                        bar.remoteObj.phoneCommand("playPause", 0)
                    else
                        bar.window.togglePlay()
                }
            }
        }

        Item {
            objectName: "nextButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 20
            Canvas {
                anchors.fill: parent
                readonly property color ink: Pal.paper15
                onInkChanged: requestPaint()
                onPaint: {
                    const g = getContext("2d")
                    g.reset()
                    g.fillStyle = ink
                    g.beginPath(); g.moveTo(2, 1); g.lineTo(2, 19); g.lineTo(13, 10); g.closePath(); g.fill()
                    g.beginPath(); g.moveTo(15, 1); g.lineTo(15, 19); g.lineTo(26, 10); g.closePath(); g.fill()
                }
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: bar.phoneOut ? bar.remoteObj.phoneCommand("next", 0) : bar.window.skipNext()
            }
        }
    }
}
