import QtQuick
import QtQuick.Controls

// The comparison of this record's versions at the top of its versions list: the tiles A, B, C, the
// song, the loudness choice and the stop link. It keeps nothing of its own: every value comes from
// the page's versions item, which reads the application's one session, and every action is a call
// on that item. Its keys switch versions while a comparison of this record is ready.
Rectangle {
    id: panel
    objectName: "cmpPanel"

    required property var vi
    readonly property var win: vi.window
    readonly property int n: vi.cmpRows.length
    // Outside a blind test; the blind test's own forms come with it.
    readonly property bool named: !vi.blindOn
    // The blind test's rounds: numbered tiles, nothing else of the versions.
    readonly property bool rounds: vi.blindOn && !vi.blindIntro && !vi.blindDone
    readonly property bool ready: vi.cmpReady
    readonly property bool ended: vi.cmpEnded
    readonly property real inner: width - 36

    readonly property alias header: headLeft
    readonly property alias stopLink: stopLink
    readonly property alias songLine: songLine
    readonly property alias songMenu: songMenu
    readonly property alias grid: cmpGrid
    readonly property alias tiles: tileRepeater
    readonly property alias preparingLine: preparingLine
    readonly property alias errorLine: errorLine
    readonly property alias levelRow: levelRow
    readonly property alias levelButton: levelButton
    readonly property alias rateText: rateText
    readonly property alias allWord: allWordText
    readonly property alias reasonLine: reasonLine
    readonly property alias choices: choiceRepeater
    readonly property alias notes: notesText
    readonly property alias blind: blindItems
    readonly property alias blindLink: blindLink

    visible: vi.cmpOpen
    radius: 10
    color: Pal.ink25
    border.width: 1
    border.color: Pal.ink51
    height: visible ? content.height + 32 : 0

    function songEntries() {
        const tl = win && win.album && win.album.tracklist ? win.album.tracklist : []
        const out = []
        for (let i = 0; i < tl.length; ++i) {
            const title = tl[i] && tl[i].title ? String(tl[i].title) : ""
            const num = String((i + 1) % 100).padStart(2, "0")
            out.push({ t: i, text: num + "   " + title + (title !== "" && title === vi.cmpSong ? "   \u266a" : "") })
        }
        return out
    }
    // The blind test's head titles, and the round an ended playback leaves it in.
    function blindTitle() {
        if (vi.blindIntro)
            return "BLIND TEST"
        if (vi.blindDone)
            return "BLIND TEST  \u00b7  RESULT"
        return "BLIND TEST  \u00b7  ROUND " + (vi.blindRound + 1) + " OF " + vi.blindRounds
    }
    function roundSoFar() {
        return vi.blindOn && !vi.blindDone ? "Round " + (vi.blindRound + 1) + " of " + vi.blindRounds + " \u00b7 " : ""
    }
    // Opens the song menu under a song line: the panel's own, or the blind test's.
    function openSongMenu(under) {
        songMenu.entries = vi.cmpOpen ? songEntries() : []
        songMenu.popup(under, 0, under.height + 4)
    }
    function progressOf(i) {
        const p = vi.cmpProgress
        const v = i < p.length ? Number(p[i]) : 0
        return isFinite(v) ? Math.max(0, Math.min(1, v)) : 0
    }
    readonly property bool allPrepared: {
        if (n < 1)
            return false
        for (let i = 0; i < n; ++i) {
            if (progressOf(i) < 1)
                return false
        }
        return true
    }

    // ---- The keys ---------------------------------------------------------------------------------
    Shortcut {
        sequence: "Left"
        enabled: panel.vi.cmpKeys
        onActivated: panel.vi.cmpStep(-1)
    }
    Shortcut {
        sequence: "Right"
        enabled: panel.vi.cmpKeys
        onActivated: panel.vi.cmpStep(1)
    }
    Shortcut {
        sequence: "1"
        enabled: panel.vi.cmpKeys
        onActivated: panel.vi.cmpKey(0)
    }
    Shortcut {
        sequence: "2"
        enabled: panel.vi.cmpKeys
        onActivated: panel.vi.cmpKey(1)
    }
    Shortcut {
        sequence: "3"
        enabled: panel.vi.cmpKeys
        onActivated: panel.vi.cmpKey(2)
    }

    Column {
        id: content
        x: 18
        y: 16
        width: panel.inner
        spacing: 12

        // ---- Header -------------------------------------------------------------------------------
        Item {
            width: content.width
            height: Math.max(headLeft.implicitHeight, stopLink.implicitHeight)
            Text {
                id: headLeft
                objectName: "cmpHead"
                width: Math.max(0, stopLink.x - 16)
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                elide: Text.ElideRight
                text: panel.ended ? panel.roundSoFar() + panel.vi.cmpEndWhy + " \u00b7 Play again \u203a"
                                  : panel.named ? "COMPARING" + panel.vi.cmpFrom : panel.blindTitle() + panel.vi.cmpFrom
                color: panel.ended && headArea.containsMouse ? panel.win.parchment : panel.win.gold
                font.family: panel.ended ? panel.win.body : panel.win.mono
                font.pixelSize: panel.ended ? Sz.t15 : Sz.t11
                font.letterSpacing: panel.ended ? 0 : 2
                MouseArea {
                    id: headArea
                    anchors.fill: parent
                    enabled: panel.ended
                    hoverEnabled: true
                    cursorShape: panel.ended ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: panel.vi.cmpPlay(0)
                }
            }
            Text {
                id: stopLink
                objectName: "cmpStop"
                x: parent.width - width
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: !panel.named ? "Show the versions \u2715"
                                   : panel.vi.cmpPrep ? "Cancel \u2715" : panel.ended ? "Close \u2715" : "Stop comparing \u2715"
                color: stopArea.containsMouse ? panel.win.gold : panel.win.dim
                font.family: panel.win.body
                font.pixelSize: Sz.t14
                MouseArea {
                    id: stopArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (panel.named)
                            panel.vi.stopCompare()
                        else
                            panel.vi.blindStop()
                    }
                }
            }
        }

        // ---- The song -----------------------------------------------------------------------------
        Text {
            id: songLine
            objectName: "cmpSongLine"
            visible: panel.vi.cmpOpen && panel.named
            width: content.width
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: !panel.named ? "" : "Song: " + (panel.vi.cmpSong !== "" ? panel.vi.cmpSong : "-")
                                      + (panel.vi.canChangeSong ? "   \u203a  another song" : "")
            color: songArea.containsMouse && panel.vi.canChangeSong ? panel.win.parchment : panel.win.gold
            font.family: panel.win.body
            font.pixelSize: Sz.t14
            MouseArea {
                id: songArea
                anchors.fill: parent
                enabled: panel.vi.canChangeSong
                hoverEnabled: true
                cursorShape: panel.vi.canChangeSong ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: panel.openSongMenu(songLine)
            }
        }
        QeMenu {
            id: songMenu
            objectName: "songMenu"
            property var entries: []
            Instantiator {
                model: songMenu.entries
                delegate: QeMenuItem {
                    required property var modelData
                    text: modelData.text
                    onTriggered: panel.vi.chooseSong(modelData.t)
                }
                onObjectAdded: function (i, o) { songMenu.insertItem(i, o) }
                onObjectRemoved: function (i, o) { songMenu.removeItem(o) }
            }
        }

        // ---- The tiles ----------------------------------------------------------------------------
        Grid {
            id: cmpGrid
            objectName: "cmpGrid"
            readonly property int cols: panel.n > 0 && content.width >= 190 * panel.n ? panel.n : 1
            readonly property real tileW: (content.width - 12 * (cols - 1)) / cols
            columns: cols
            columnSpacing: 12
            rowSpacing: 8
            visible: panel.named || panel.rounds
            opacity: panel.ended ? 0.45 : 1
            Repeater {
                id: tileRepeater
                model: panel.n
                Rectangle {
                    id: tile
                    objectName: "cmpTile"
                    required property int index
                    readonly property bool on: panel.ready && (panel.named ? panel.vi.cmpSel === index
                                                                           : panel.vi.blindSel === index)
                    readonly property var info: panel.ready && panel.named ? panel.vi.cmpInfo(index) : ({})
                    readonly property bool exact: info.word === "Bit-perfect"
                    readonly property string soundLine: [exact ? "Bit-perfect" : "", panel.vi.str(info.short)]
                                                        .filter(t => t !== "").join(" \u00b7 ")
                    readonly property alias nameText: nameText
                    readonly property alias soundText: soundText
                    readonly property alias clockText: clockText
                    readonly property alias bar: bar
                    width: cmpGrid.tileW
                    height: (panel.named ? Math.max(letter.implicitHeight, texts.height) : letter.implicitHeight) + 20
                    radius: 8
                    color: on ? Pal.ink33 : Pal.ink17
                    border.width: on ? 2 : 1
                    border.color: on ? panel.win.gold : Pal.ink51
                    Text {
                        id: letter
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        // In a blind test a tile is its button's number, by position.
                        text: panel.named ? "ABC".charAt(tile.index) : String(tile.index + 1)
                        color: panel.win.gold
                        font.family: panel.win.body
                        font.pixelSize: Sz.t26
                    }
                    Column {
                        id: texts
                        visible: panel.named
                        x: letter.x + letter.implicitWidth + 12
                        width: Math.max(0, tile.width - x - 12)
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        // Two lines before the cut: names that share a label differ only at
                        // their end, the folder's name.
                        Text {
                            id: nameText
                            width: texts.width
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            text: panel.named ? panel.vi.cmpName(tile.index) : ""
                            color: panel.win.parchment
                            font.family: panel.win.body
                            font.pixelSize: Sz.t16
                        }
                        Text {
                            id: soundText
                            visible: panel.ready && text !== ""
                            width: texts.width
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            text: tile.soundLine
                            color: tile.exact ? Pal.green02 : panel.win.dim
                            font.family: panel.win.mono
                            font.pixelSize: Sz.t11
                        }
                        Text {
                            id: clockText
                            visible: panel.ready && panel.named && panel.vi.cmpByClock(tile.index)
                            textFormat: Text.PlainText
                            text: panel.named ? "by the clock" : ""
                            color: Pal.gold23
                            font.family: panel.win.mono
                            font.pixelSize: Sz.t11
                        }
                        Rectangle {
                            id: bar
                            visible: panel.vi.cmpPrep && panel.named
                            width: texts.width
                            height: 4
                            radius: 2
                            color: Pal.ink33
                            Rectangle {
                                width: parent.width * panel.progressOf(tile.index)
                                height: 4
                                radius: 2
                                color: panel.win.gold
                            }
                        }
                    }
                    MouseArea {
                        id: tileArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: panel.ready ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            if (!panel.ready)
                                return
                            if (panel.named)
                                panel.vi.cmpPress(tile.index)
                            else
                                panel.vi.blindPress(tile.index)
                        }
                    }
                    ToolTip.visible: panel.named && tileArea.containsMouse && tile.index < panel.vi.cmpRows.length
                    ToolTip.delay: 600
                    ToolTip.text: {
                        const r = panel.named && tile.index < panel.vi.cmpRows.length ? panel.vi.cmpRows[tile.index] : null
                        return r ? panel.vi.str(r.format) + "\n" + panel.win.folderDisplay(panel.vi.str(r.dir)) : ""
                    }
                }
            }
        }

        Text {
            id: preparingLine
            objectName: "cmpPreparing"
            visible: panel.vi.cmpPrep && panel.named
            width: content.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: panel.allPrepared ? "Lining them up to the note\u2026"
                                    : "Getting " + (panel.n === 3 ? "three" : "two") + " versions ready\u2026"
            color: panel.win.dim
            font.family: panel.win.body
            font.pixelSize: Sz.t14
            font.italic: true
        }
        Text {
            id: errorLine
            objectName: "cmpError"
            visible: panel.vi.cmpError !== ""
            width: content.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: panel.vi.cmpError
            color: Pal.red12
            font.family: panel.win.body
            font.pixelSize: Sz.t14
        }

        // ---- Loudness -----------------------------------------------------------------------------
        Item {
            id: levelRow
            objectName: "cmpLevelRow"
            visible: panel.ready && !panel.ended && panel.named
            width: content.width
            height: Math.max(levelLeft.height, rateRow.height)
            Row {
                id: levelLeft
                spacing: 10
                Text {
                    id: levelLabel
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "Loudness"
                    color: panel.win.parchment
                    font.family: panel.win.body
                    font.pixelSize: Sz.t16
                }
                Rectangle {
                    id: levelButton
                    objectName: "cmpLevelButton"
                    // In a narrow panel the choice's words are cut rather than run past its edge.
                    width: Math.max(0, Math.min(levelWord.implicitWidth + 24,
                                                levelRow.width - levelLabel.width - levelLeft.spacing))
                    height: levelWord.implicitHeight + 8
                    radius: 5
                    color: levelArea.containsMouse ? Pal.ink33 : Pal.ink17
                    border.width: 1
                    border.color: Pal.ink51
                    readonly property alias text: levelWord.text
                    Text {
                        id: levelWord
                        objectName: "cmpLevelWord"
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width - 24)
                        elide: Text.ElideMiddle
                        textFormat: Text.PlainText
                        text: (panel.vi.cmpLevelNames[panel.vi.cmpLevel] ? panel.vi.cmpLevelNames[panel.vi.cmpLevel].t : "")
                              + (panel.vi.cmpLevelOpen ? "  \u2303" : "  \u2304")
                        color: panel.win.parchment
                        font.family: panel.win.body
                        font.pixelSize: Sz.t15
                    }
                    MouseArea {
                        id: levelArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.vi.cmpLevelOpen = !panel.vi.cmpLevelOpen
                    }
                }
            }
            Row {
                id: rateRow
                x: parent.width - width
                anchors.verticalCenter: parent.verticalCenter
                visible: levelRow.width >= levelLeft.width + rateText.implicitWidth + allWordText.implicitWidth + 20
                Text {
                    id: rateText
                    objectName: "cmpRate"
                    textFormat: Text.PlainText
                    text: {
                        const rate = panel.vi.isNum(panel.vi.cmpResult.rate) ? Number(panel.vi.cmpResult.rate) : 0
                        return "All at " + String(rate / 1000) + " kHz" + (panel.vi.cmpAllWord() !== "" ? " \u00b7 " : "")
                    }
                    color: panel.win.dim
                    font.family: panel.win.mono
                    font.pixelSize: Sz.t12
                }
                Text {
                    id: allWordText
                    objectName: "cmpAllWord"
                    textFormat: Text.PlainText
                    text: panel.vi.cmpAllWord()
                    color: Pal.red12
                    font.family: panel.win.mono
                    font.pixelSize: Sz.t12
                }
            }
        }
        Text {
            id: reasonLine
            objectName: "cmpReason"
            visible: panel.ready && !panel.ended && panel.named && !panel.vi.cmpLevelOpen
            width: content.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: (panel.vi.cmpLevelWhy[panel.vi.cmpLevel] || "") + "  Other ways \u203a"
            color: panel.win.dim
            font.family: panel.win.body
            font.pixelSize: Sz.t13
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: panel.vi.cmpLevelOpen = true
            }
        }
        Column {
            objectName: "cmpChoices"
            visible: panel.ready && !panel.ended && panel.named && panel.vi.cmpLevelOpen
            spacing: 2
            Repeater {
                id: choiceRepeater
                model: 4
                Rectangle {
                    id: choice
                    objectName: "cmpChoice"
                    required property int index
                    readonly property bool refused: panel.vi.cmpRefused(index)
                    readonly property bool current: panel.vi.cmpLevel === index
                    readonly property alias nameText: choiceName
                    readonly property alias subText: choiceSub
                    width: Math.min(content.width, 520)
                    height: choiceText.height + 10
                    radius: 5
                    color: choiceArea.containsMouse && !refused ? Pal.ink33 : "transparent"
                    Column {
                        id: choiceText
                        x: 10
                        y: 5
                        width: choice.width - 20
                        Text {
                            id: choiceName
                            width: parent.width
                            textFormat: Text.PlainText
                            text: (choice.current ? "\u25cf  " : "\u25cb  ") + panel.vi.cmpLevelNames[choice.index].t
                            color: choice.refused ? Pal.ink64 : choice.current ? panel.win.gold : panel.win.parchment
                            font.family: panel.win.body
                            font.pixelSize: Sz.t14
                        }
                        Text {
                            id: choiceSub
                            x: 22
                            width: parent.width - 22
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            text: choice.refused ? "does not fit here: the quieter ones would go over 0 dBFS"
                                                 : panel.vi.cmpLevelNames[choice.index].s
                            color: choice.refused ? Pal.ink64 : panel.win.dim
                            font.family: panel.win.body
                            font.pixelSize: Sz.t12
                        }
                    }
                    MouseArea {
                        id: choiceArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: choice.refused ? Qt.ArrowCursor : Qt.PointingHandCursor
                        onClicked: {
                            if (choice.refused)
                                return
                            panel.vi.cmpSetLevel(choice.index)
                            panel.vi.cmpLevelOpen = false
                        }
                    }
                }
            }
        }
        Text {
            id: notesText
            objectName: "cmpNotes"
            readonly property string words: panel.ready && panel.named ? panel.vi.cmpNotes() : ""
            visible: words !== ""
            width: content.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: words
            color: panel.win.dim
            font.family: panel.win.body
            font.pixelSize: Sz.t13
        }

        // ---- The blind test ---------------------------------------------------------------------
        BlindTest {
            id: blindItems
            host: panel
            width: content.width
        }
        Text {
            id: blindLink
            objectName: "blindLink"
            visible: panel.ready && !panel.ended && panel.named
            textFormat: Text.PlainText
            text: "Blind test \u203a"
            color: blindLinkArea.containsMouse ? panel.win.parchment : panel.win.gold
            font.family: panel.win.body
            font.pixelSize: Sz.t15
            MouseArea {
                id: blindLinkArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: panel.vi.blindStart()
            }
        }
    }
}
