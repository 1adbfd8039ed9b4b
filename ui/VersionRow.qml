import QtQuick
import QtQuick.Controls

// One row of the versions list: play button, what the version is, how it stands against the
// reference, its loudness on the list's common ruler, its star; a tap opens the details under it
// and the right button its menu. The row follows its key, so a new answer only changes its map:
// an open menu or a selection in the details stays as it is.
Item {
    id: row

    required property var vi
    property var r: null
    // The list's layout, shared by every row and the column head.
    required property var cols

    readonly property var win: vi.window
    readonly property bool sub: vi.isSub(r)
    readonly property string key: vi.rowKey(r)
    readonly property bool detOpen: key !== "|" && vi.detOpen === key
    readonly property var ld: r && r.loud ? r.loud : ({})
    readonly property var n: ld.album ? ld.album : (ld.first ? ld.first : null)
    readonly property bool whole: !!ld.album
    readonly property bool hasLufs: n !== null && vi.isNum(n.lufs)
    readonly property var prog: r ? vi.loudProgress[vi.str(r.dir) + "|" + vi.str(ld.sound)] : undefined
    readonly property bool hot: n !== null && vi.isNum(n.peak) && Number(n.peak) > 0 && !vi.lossy(r ? r.badge : "")
    readonly property var places: vi.pathsOf(r)
    // The same places as a text, so that an answer with the same places keeps the path lines.
    readonly property string placesSig: places.join("\n")
    readonly property var placesKept: placesSig === "" ? [] : placesSig.split("\n")
    readonly property bool several: vi.count > 1
    readonly property var rels: several ? vi.relOf(r) : []
    readonly property bool isRef: rels.length > 0 && rels[0].kind === "ref"
    readonly property bool here: !!r && r.here === true

    readonly property alias line: line
    readonly property alias playButton: playBtn
    readonly property alias star: starArea
    readonly property alias tick: tick
    readonly property alias details: det
    readonly property alias detailsText: detText
    readonly property alias rowMenu: rowMenu
    readonly property alias lufsCell: lufsText
    readonly property alias drCell: drText
    readonly property alias peakCell: peakText
    readonly property alias dot: dot
    readonly property alias relCell: relC
    readonly property alias ruler: rulC
    readonly property alias headText: headText
    readonly property alias notVersionLink: notVersion
    readonly property alias pathLines: pathLines
    // The menu's entries, taken when it opens: a new answer does not change an open menu.
    property var menuEntries: []

    width: cols.w
    height: line.height + (detOpen ? det.height + 8 : 0)

    function lufsWord() {
        if (hasLufs)
            return vi.num1(n.lufs)
        if (n !== null)
            return "-"
        if (prog !== undefined)
            return Math.round(Number(prog) * 100) + "%"
        if (ld.unsupported === true)
            return "n/a"
        return "-"
    }
    function lufsTip() {
        if (n !== null)
            return whole ? vi.tips.album : vi.tips.first
        if (prog !== undefined)
            return "Being measured now"
        if (ld.unsupported === true)
            return "Surround can't be measured yet"
        return "Not measured yet"
    }
    function xOf(v) {
        const span = vi.lufsHi - vi.lufsLo
        const f = span > 0 ? (Number(v) - vi.lufsLo) / span : 0
        return Math.max(0, Math.min(1, f)) * rulC.rw
    }
    // A location key becomes its folder's path; a path stays as it is.
    function fullPath(p) {
        return typeof paths !== "undefined" && paths ? paths.full(String(p)) : String(p)
    }
    function openMenu(x, y) {
        const out = []
        const many = row.places.length > 1
        row.places.forEach((p, i) => out.push({ text: "Copy path" + (many ? " " + (i + 1) : ""), act: "copy", p: p }))
        row.places.forEach((p, i) => out.push({ text: "Open folder" + (many ? " " + (i + 1) : ""), act: "open", p: p }))
        out.push({ text: "Copy details", act: "details", p: "" })
        menuEntries = out
        rowMenu.popup(line, x, y)
    }
    function act(e) {
        if (e.act === "copy")
            win.copyToClipboard(fullPath(e.p))
        else if (e.act === "open")
            win.openFolder(e.p)
        else
            win.copyToClipboard(rowDetailsNow)
    }
    // The details are taken when the menu opens, with the rows as they were then.
    property string rowDetailsNow: ""

    Rectangle {
        id: line
        objectName: "versionLine"
        width: row.width
        radius: 6
        color: lineHover.hovered ? Pal.ink33 : (row.here ? Pal.ink25 : "transparent")
        height: cols.narrow ? rulC.y + rulC.height + 8
                            : Math.max(verC.height, relC.visible ? relC.height : 0, 26) + 14

        HoverHandler {
            id: lineHover
            cursorShape: Qt.PointingHandCursor
        }
        MouseArea {
            id: lineArea
            objectName: "lineArea"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton) {
                    row.rowDetailsNow = row.vi.rowDetails(row.r)
                    row.openMenu(mouse.x, mouse.y)
                    return
                }
                row.vi.detOpen = row.detOpen ? "" : row.key
            }
        }

        // Play
        Rectangle {
            id: playBtn
            objectName: "playButton"
            readonly property int size: row.sub ? 22 : 26
            x: 6
            y: (line.height - size) / 2
            width: size
            height: size
            radius: size / 2
            color: playArea.containsMouse ? row.win.gold : Pal.ink33
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "▶"
                color: playArea.containsMouse ? Pal.ink17 : row.win.gold
                font.pixelSize: row.sub ? Sz.t9 : Sz.t11
            }
            MouseArea {
                id: playArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: row.vi.openVersion(row.r ? row.r.dir : "", true, row.r)
            }
            ToolTip.visible: playArea.containsMouse
            ToolTip.text: row.vi.isPlayingRow(row.r) ? qsTr("Playing now")
                        : row.vi.playingHere() !== "" ? qsTr("Continue in this version, from the same moment")
                        : qsTr("Play this version")
        }

        // What the version is
        Column {
            id: verC
            objectName: "versionCell"
            x: 44 + (row.sub ? 14 : 0)
            y: cols.narrow ? 7 : (line.height - height) / 2
            width: Math.max(0, (cols.narrow ? cols.wNarrow : cols.wVer) - (row.sub ? 14 : 0))
            spacing: 1

            Flow {
                width: verC.width
                spacing: 6
                Text {
                    id: headText
                    objectName: "headText"
                    width: Math.min(implicitWidth, verC.width)
                    textFormat: Text.PlainText
                    text: row.sub ? (row.r && row.r.sound ? String(row.r.sound) : "another sound on this disc")
                                  : row.vi.formatHead(row.r)
                    color: row.win.parchment
                    opacity: row.sub ? 0.85 : 1
                    font.family: row.win.body
                    font.pixelSize: row.sub ? Sz.t14 : Sz.t16
                    elide: Text.ElideRight
                }
                VersionMark {
                    objectName: "thisAlbumMark"
                    win: row.win
                    visible: !row.sub && !!row.r && String(row.r.dir) === String(row.win.npPath)
                    word: "THIS ALBUM"
                    border: Pal.gold23
                    ink: row.win.gold
                }
                VersionMark {
                    objectName: "playsMark"
                    win: row.win
                    visible: !!row.r && row.r.byDefault === true && row.several
                    word: "PLAYS"
                    border: Pal.ink64
                    ink: row.win.dim
                    tip: "Plays when you choose the album"
                         + (row.r && row.r.defaultWhy ? ": " + String(row.r.defaultWhy) : "")
                }
            }
            Text {
                objectName: "tellLine"
                visible: !row.sub && !!row.r && row.vi.str(row.r.tell) !== ""
                width: verC.width
                textFormat: Text.PlainText
                text: row.r ? row.vi.str(row.r.tell) : ""
                color: row.win.dim
                opacity: 0.8
                font.family: row.win.body
                font.pixelSize: Sz.t12
                elide: Text.ElideMiddle
            }
            Text {
                objectName: "smallLine"
                visible: !row.sub && text !== ""
                width: verC.width
                textFormat: Text.PlainText
                text: row.vi.formatSmall(row.r)
                color: row.win.dim
                font.family: row.win.mono
                font.pixelSize: Sz.t11
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "cantPlay"
                visible: !!row.r && row.r.playable === false
                width: verC.width
                textFormat: Text.PlainText
                text: "Quenlet can't play this one yet"
                color: row.win.dim
                font.family: row.win.body
                font.pixelSize: Sz.t12
                font.italic: true
                wrapMode: Text.WordWrap
            }
        }

        // How it stands against the reference
        Column {
            id: relC
            objectName: "relationCell"
            visible: row.several
            x: cols.narrow ? 44 : 44 + cols.wVer + 10
            y: cols.narrow ? verC.y + verC.height + 4 : (line.height - height) / 2
            width: cols.narrow ? cols.wNarrow : cols.wRel
            spacing: 1
            Repeater {
                model: row.rels
                Column {
                    required property var modelData
                    required property int index
                    width: relC.width
                    spacing: 1
                    Row {
                        spacing: 7
                        Rectangle {
                            visible: index === 0
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: row.vi.relColor(modelData.kind, true)
                        }
                        Text {
                            objectName: "relLabel"
                            width: Math.max(0, relC.width - 15)
                            textFormat: Text.PlainText
                            text: row.vi.str(modelData.label)
                            color: index === 0 ? row.vi.relColor(modelData.kind, false) : row.win.dim
                            font.family: row.win.body
                            font.pixelSize: index === 0 ? Sz.t14 : Sz.t13
                            wrapMode: Text.WordWrap
                        }
                    }
                    Text {
                        visible: text !== ""
                        x: 15
                        width: Math.max(0, relC.width - 15)
                        textFormat: Text.PlainText
                        text: row.vi.str(modelData.detail)
                        color: row.win.dim
                        font.family: row.win.body
                        font.pixelSize: Sz.t12
                        wrapMode: Text.WordWrap
                    }
                }
            }
            Text {
                objectName: "firstSongLine"
                visible: row.n !== null && !row.whole
                x: 15
                width: Math.max(0, relC.width - 15)
                textFormat: Text.PlainText
                text: "numbers from the first song"
                color: Pal.gold23
                font.family: row.win.body
                font.pixelSize: Sz.t12
                font.italic: true
                wrapMode: Text.WordWrap
            }
        }

        // The ruler, on the list's common scale
        Item {
            id: rulC
            objectName: "ruler"
            readonly property real rw: Math.max(0, width - 54)
            x: cols.narrow ? 44 : cols.rulX
            y: !cols.narrow ? (line.height - height) / 2
               : relC.visible ? relC.y + relC.height + 6 : verC.y + verC.height + 10
            width: cols.narrow ? cols.rulNarrow : cols.wRul
            height: 18

            Rectangle {
                y: 8
                width: rulC.rw
                height: 2
                color: Pal.ink51
            }
            Repeater {
                objectName: "ticks"
                model: Math.max(0, row.vi.lufsHi - row.vi.lufsLo + 1)
                Rectangle {
                    required property int index
                    x: row.xOf(row.vi.lufsLo + index)
                    y: 5
                    width: 1
                    height: 8
                    color: Pal.ink64
                }
            }
            Rectangle {
                objectName: "refLine"
                visible: row.vi.lufsRef !== null && row.vi.lufsRef !== undefined
                x: visible ? row.xOf(row.vi.lufsRef) : 0
                width: 1
                height: 18
                color: Pal.gold23
            }
            Rectangle {
                id: dot
                objectName: "dot"
                readonly property bool filled: row.whole && !row.isRef
                visible: row.hasLufs
                x: visible ? row.xOf(row.n.lufs) - 6 : 0
                y: 3
                width: 12
                height: 12
                radius: 6
                border.width: 2
                border.color: row.whole ? row.win.gold : Pal.gold23
                color: filled ? row.win.gold : "transparent"
                HoverHandler {
                    id: dotHover
                }
                ToolTip.visible: dotHover.hovered
                ToolTip.text: (row.whole ? row.vi.tips.album : row.vi.tips.first) + "\n\n" + row.vi.tips.lufs
            }
            Text {
                id: lufsText
                objectName: "lufsCell"
                x: rulC.width - 50
                width: 50
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                textFormat: Text.PlainText
                text: row.lufsWord()
                color: row.n !== null ? row.win.parchment : row.win.dim
                font.family: row.win.mono
                font.pixelSize: Sz.t12
                font.italic: row.n !== null && !row.whole
                HoverHandler {
                    id: lufsHover
                }
                ToolTip.visible: lufsHover.hovered
                ToolTip.text: row.lufsTip()
            }
        }
        Text {
            id: drText
            objectName: "drCell"
            x: rulC.x + rulC.width + 10
            y: rulC.y + (rulC.height - height) / 2
            width: 44
            horizontalAlignment: Text.AlignRight
            textFormat: Text.PlainText
            text: row.n !== null && row.vi.isNum(row.n.dr) ? String(Math.round(Number(row.n.dr))) : "-"
            color: row.n !== null ? row.win.parchment : row.win.dim
            font.family: row.win.mono
            font.pixelSize: Sz.t12
            HoverHandler {
                id: drHover
            }
            ToolTip.visible: drHover.hovered
            ToolTip.text: row.vi.tips.dr
        }
        Text {
            id: peakText
            objectName: "peakCell"
            x: rulC.x + rulC.width + 64
            y: rulC.y + (rulC.height - height) / 2
            width: 52
            horizontalAlignment: Text.AlignRight
            textFormat: Text.PlainText
            text: row.n !== null && row.vi.isNum(row.n.peak) ? row.vi.num1(row.n.peak) : "-"
            color: row.hot ? Pal.red14 : (row.n !== null ? row.win.parchment : row.win.dim)
            font.family: row.win.mono
            font.pixelSize: Sz.t12
            HoverHandler {
                id: peakHover
            }
            ToolTip.visible: peakHover.hovered
            ToolTip.text: row.vi.tips.tp
        }

        // The compare tick: up to three versions, A, B and C in the order they were ticked
        Item {
            id: tick
            objectName: "compareTick"
            readonly property int at: row.vi.pickIndex(row.r)
            visible: row.several && row.vi.playableForCompare(row.r)
            x: line.width - 36 - width
            y: (line.height - height) / 2
            width: 30
            height: 34
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: tick.at >= 0 ? "\u2611" : "\u2610"
                color: tick.at >= 0 || tickMouse.containsMouse ? row.win.gold : row.win.dim
                font.family: row.win.body
                font.pixelSize: Sz.t18
            }
            MouseArea {
                id: tickMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: row.vi.togglePick(row.r)
            }
            ToolTip.visible: tickMouse.containsMouse
            ToolTip.text: tick.at >= 0 ? "In the comparison as " + "ABC".charAt(tick.at) + ", tap to take it out"
                                       : "Compare this version (up to three)"
        }

        // The star: one version that always plays
        Item {
            id: starArea
            objectName: "star"
            readonly property bool on: !!row.r && row.r.starred === true
            visible: row.several && !(row.sub && row.vi.str(row.r ? row.r.wayKey : "") === "")
            x: line.width - 2 - width
            y: (line.height - height) / 2
            width: 34
            height: 34
            Text {
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: starArea.on ? "★" : "☆"
                color: starArea.on || starMouse.containsMouse ? row.win.gold : row.win.dim
                font.pixelSize: Sz.t18
            }
            MouseArea {
                id: starMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: row.vi.toggleStar(row.r)
            }
            ToolTip.visible: starMouse.containsMouse
            ToolTip.text: on ? "Always played. Tap to undo" : "Always play this version"
        }
    }

    // The details under the row
    Rectangle {
        visible: row.detOpen
        x: 38
        y: det.y
        width: 2
        height: det.height
        color: Pal.ink51
    }
    Column {
        id: det
        objectName: "details"
        visible: row.detOpen
        x: 50
        y: line.height + 4
        width: Math.max(0, row.width - 60)
        spacing: 4

        TextEdit {
            id: detText
            objectName: "detailsText"
            width: det.width
            readOnly: true
            selectByMouse: true
            persistentSelection: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: row.detOpen ? row.vi.rowDetailsText(row.r) : ""
            color: row.win.dim
            selectionColor: Pal.gold23
            selectedTextColor: row.win.parchment
            font.family: row.win.body
            font.pixelSize: Sz.t14
        }
        Repeater {
            id: pathLines
            model: row.detOpen ? row.placesKept : []
            Row {
                id: pathLine
                required property string modelData
                required property int index
                readonly property bool own: modelData === String(row.win.npPath)
                spacing: 8
                Rectangle {
                    objectName: "pathPlay"
                    width: 20
                    height: 20
                    radius: 10
                    color: pathPlayArea.containsMouse ? row.win.gold : Pal.ink33
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: "▶"
                        color: pathPlayArea.containsMouse ? Pal.ink17 : row.win.gold
                        font.pixelSize: Sz.t9
                    }
                    MouseArea {
                        id: pathPlayArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: row.vi.openVersion(pathLine.modelData, true, pathLine.index === 0 ? row.r : undefined)
                    }
                }
                TextEdit {
                    objectName: "pathText"
                    width: Math.max(0, det.width - 120)
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: true
                    wrapMode: TextEdit.WrapAnywhere
                    textFormat: TextEdit.PlainText
                    text: (pathLine.index > 0 ? (row.r && row.r.sameBy === "copy" ? "same files · " : "same sound · ") : "")
                          + (pathLine.own ? "this album · " : "") + row.win.folderDisplay(pathLine.modelData)
                    color: row.win.dim
                    selectionColor: Pal.gold23
                    selectedTextColor: row.win.parchment
                    font.family: row.win.mono
                    font.pixelSize: Sz.t11
                }
                Text {
                    objectName: "openLink"
                    visible: !pathLine.own
                    textFormat: Text.PlainText
                    text: "open ›"
                    color: openArea.containsMouse ? row.win.parchment : row.win.gold
                    font.family: row.win.body
                    font.pixelSize: Sz.t13
                    MouseArea {
                        id: openArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: row.vi.openVersion(pathLine.modelData, false, undefined)
                    }
                }
            }
        }
        Text {
            id: notVersion
            objectName: "notVersion"
            visible: row.several && !row.sub && row.vi.firstRowOf(row.r)
            textFormat: Text.PlainText
            text: "Not a version, different songs ›"
            color: notArea.containsMouse ? row.win.gold : row.win.dim
            font.family: row.win.body
            font.pixelSize: Sz.t13
            MouseArea {
                id: notArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (row.vi.lib && row.r)
                        row.vi.lib.setNotAVersion(String(row.r.dir), true)
                }
            }
            ToolTip.visible: notArea.containsMouse
            ToolTip.text: "Take this folder out of the versions of this album. The others stay together"
        }
    }

    QeMenu {
        id: rowMenu
        objectName: "rowMenu"
        Instantiator {
            model: row.menuEntries
            delegate: QeMenuItem {
                required property var modelData
                text: modelData.text
                onTriggered: row.act(modelData)
            }
            onObjectAdded: function (i, o) { rowMenu.insertItem(i, o) }
            onObjectRemoved: function (i, o) { rowMenu.removeItem(o) }
        }
    }
}
