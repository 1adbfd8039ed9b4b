import QtQuick
import QtQuick.Controls

// Under the table: what to pick next, the parts both picks hold, the start button, and while the
// page's own comparison runs, its box. Every value comes from the page, which holds the picks and
// reads the application's one comparison session.
Column {
    id: block

    required property var page
    readonly property var win: page.window
    readonly property var session: page.session
    readonly property var shared: page.sharedPartsNow
    readonly property bool picking: page.comparable && !page.cmpLive

    readonly property alias line: line
    readonly property alias chips: chips
    readonly property alias button: button
    readonly property alias box: cmpBox
    readonly property alias levelMenu: levelMenu

    objectName: "workCompare"
    spacing: 6

    Text {
        id: line
        objectName: "cmpLine"
        visible: block.picking
        width: block.width
        topPadding: 4
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: {
            const p = block.page
            if (p.pickA === null)
                return "Pick two performances with the circles to compare them, part by part."
            if (p.pickB === null)
                return p.aHasMate ? "Pick one more." : "None of the others has a part of this one."
            return block.shared.length === 0 ? "These two have no part in common." : "Choose the part:"
        }
        color: block.win.dim
        font.family: block.win.body
        font.pixelSize: Sz.t13
    }

    Flow {
        id: chips
        objectName: "cmpChips"
        visible: block.picking && block.shared.length > 1
        width: block.width
        spacing: 8
        Repeater {
            model: chips.visible ? block.shared : []
            delegate: Rectangle {
                id: chip
                required property int modelData
                readonly property bool chosen: block.page.partCol === modelData
                objectName: "cmpChip"
                width: chipText.implicitWidth + 20
                height: 30
                radius: 15
                color: chosen ? Pal.ink40 : "transparent"
                border.width: 1
                border.color: chosen ? block.win.gold : chipHover.hovered ? block.win.parchment : Pal.ink61
                Text {
                    id: chipText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: block.page.partLabel(chip.modelData)
                    color: chip.chosen ? block.win.gold : block.win.parchment
                    font.family: block.win.body
                    font.pixelSize: Sz.t13
                }
                HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: block.page.partCol = chip.modelData }
            }
        }
    }

    Rectangle {
        id: button
        objectName: "cmpStart"
        readonly property bool can: block.page.canStart
        readonly property alias text: buttonText.text
        visible: block.picking && block.page.pickA !== null && block.page.pickB !== null && block.shared.length > 0
        width: Math.min(block.width, buttonText.implicitWidth + 28)
        height: 38
        radius: 8
        color: can ? Pal.ink40 : "transparent"
        border.width: 1
        border.color: can ? block.win.gold : Pal.ink61
        Text {
            id: buttonText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: {
                const p = block.page
                if (button.can)
                    return "Compare \u201c" + p.partTitle + "\u201d  \u203a"
                if (p.tooApart)
                    return "Too different in length to compare (" + p.timeOf(p.secsOf(p.pickA, p.partCol)) + " and "
                           + p.timeOf(p.secsOf(p.pickB, p.partCol)) + ")"
                return "This part is missing in one of them"
            }
            color: button.can ? block.win.gold : block.win.dim
            font.family: block.win.body
            font.pixelSize: Sz.t15
        }
        HoverHandler { cursorShape: button.can ? Qt.PointingHandCursor : Qt.ArrowCursor }
        TapHandler { onTapped: block.page.startCompare() }
    }

    // The box opens under a table of many rows, often below the list's lower edge (and the
    // transport bar that comes with the sound makes the list shorter): the list is scrolled so that
    // the whole box shows, its top first when it is taller than the list.
    function bringIntoView() {
        if (!cmpBox.visible)
            return
        let view = block.parent
        while (view && (view.contentY === undefined || view.contentItem === undefined))
            view = view.parent
        if (!view)
            return
        const top = cmpBox.mapToItem(view.contentItem, 0, 0).y
        const bottom = top + cmpBox.height
        let want = Math.min(Math.max(view.contentY, bottom + 12 - view.height), top - 12)
        want = Math.max(view.originY - view.topMargin,
                        Math.min(view.originY + view.contentHeight + view.bottomMargin - view.height, want))
        if (Math.abs(want - view.contentY) > 1)
            view.contentY = want
    }
    Connections {
        target: block.page
        function onHeightChanged() {
            if (cmpBox.visible)
                Qt.callLater(block.bringIntoView)
        }
    }

    Rectangle {
        id: cmpBox
        objectName: "cmpBox"
        readonly property string phase: block.page.cmpPhase
        readonly property bool ready: block.page.cmpLive && !!block.session && block.session.ready === true
        readonly property bool ended: phase === "ended"
        visible: block.page.cmpLive
        onVisibleChanged: if (visible) Qt.callLater(block.bringIntoView)
        onHeightChanged: if (visible) Qt.callLater(block.bringIntoView)
        width: Math.min(block.width, 760)
        height: visible ? content.height + 32 : 0
        radius: 10
        color: Pal.ink17
        border.width: 1
        border.color: Pal.ink61

        Column {
            id: content
            x: 20
            y: 16
            width: cmpBox.width - 40
            spacing: 12

            Item {
                width: content.width
                height: 24
                Text {
                    objectName: "cmpHead"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, stop.x - 16)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: "Compare \u00b7 " + (block.page.cmpSong !== "" ? block.page.cmpSong : block.page.partTitle)
                    color: block.win.parchment
                    font.family: block.win.body
                    font.pixelSize: Sz.t17
                }
                Text {
                    id: stop
                    objectName: "cmpStop"
                    x: parent.width - width
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "Stop \u2715"
                    color: stopHover.hovered ? block.win.parchment : block.win.dim
                    font.family: block.win.body
                    font.pixelSize: Sz.t14
                    HoverHandler { id: stopHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: block.page.stopCompare() }
                }
            }

            Text {
                objectName: "cmpPreparing"
                visible: cmpBox.phase === "preparing"
                width: content.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: "Getting both ready\u2026 listening for where the same bars fall in each."
                color: block.win.dim
                font.family: block.win.body
                font.pixelSize: Sz.t14
            }

            Text {
                objectName: "cmpError"
                visible: cmpBox.phase === "error"
                width: content.width
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: block.session && block.session.error ? String(block.session.error) : ""
                color: block.page.slow
                font.family: block.win.body
                font.pixelSize: Sz.t14
            }

            Row {
                objectName: "cmpTiles"
                visible: cmpBox.ready
                spacing: 12
                Repeater {
                    model: cmpBox.ready && block.session.picks ? block.session.picks : []
                    delegate: Rectangle {
                        id: tile
                        required property var modelData
                        required property int index
                        readonly property color tone: index === 0 ? Pal.gold23 : Pal.blue02
                        readonly property bool selected: block.page.cmpSelected === index
                        objectName: "cmpTile"
                        width: (content.width - 12) / 2
                        height: 64
                        radius: 8
                        color: Pal.ink40
                        border.width: selected ? 2 : 1
                        border.color: selected ? tone : Pal.ink61
                        Text {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: String.fromCharCode(65 + tile.index)
                            color: tile.tone
                            font.family: block.win.body
                            font.pixelSize: Sz.abLetter
                        }
                        Column {
                            x: 48
                            width: tile.width - 60
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                objectName: "cmpTileName"
                                width: parent.width
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: tile.modelData && tile.modelData.name ? String(tile.modelData.name) : ""
                                color: block.win.parchment
                                font.family: block.win.body
                                font.pixelSize: Sz.t15
                            }
                            Text {
                                objectName: "cmpTileTime"
                                width: parent.width
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: {
                                    const p = block.page
                                    const r = tile.index === 0 ? p.pickA : p.pickB
                                    if (r === null)
                                        return ""
                                    return p.timeOf(p.secsOf(r, p.partCol)) + (tile.selected ? "  \u00b7  playing" : "")
                                }
                                color: block.win.dim
                                font.family: block.win.mono
                                font.pixelSize: Sz.t12
                            }
                        }
                        HoverHandler { cursorShape: Qt.PointingHandCursor }
                        TapHandler { onTapped: block.session.press(tile.index) }
                    }
                }
            }

            Rectangle {
                objectName: "cmpBar"
                visible: cmpBox.ready
                width: content.width
                height: 4
                radius: 2
                color: Pal.ink61
                Rectangle {
                    objectName: "cmpBarFill"
                    readonly property var eng: block.page.player
                    readonly property real dur: eng ? Number(eng.duration) : 0
                    height: 4
                    radius: 2
                    color: block.win.gold
                    width: dur > 0 ? parent.width * Math.min(1, Number(eng.position) / dur) : 0
                    visible: width > 0
                }
            }

            Item {
                visible: cmpBox.ready
                width: content.width
                height: 22
                Text {
                    objectName: "cmpHint"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, levelText.x - 16)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: cmpBox.ended ? "Finished." : "1 / 2 or \u2190 \u2192 switch at the same bar  \u00b7  Space pauses"
                    color: block.win.dim
                    font.family: block.win.body
                    font.pixelSize: Sz.t13
                }
                Text {
                    id: levelText
                    objectName: "cmpLevel"
                    x: parent.width - width
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: cmpBox.ended ? "Play again \u203a"
                          : (block.page.levelNames[block.page.cmpLevel] !== undefined
                             ? block.page.levelNames[block.page.cmpLevel] : "") + "  \u2304"
                    color: levelArea.containsMouse ? block.win.gold : block.win.parchment
                    font.family: block.win.body
                    font.pixelSize: Sz.t13
                    MouseArea {
                        id: levelArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (cmpBox.ended) {
                                block.session.playAgain()
                                return
                            }
                            levelMenu.refusals = [0, 1, 2, 3].map(l => block.session.refused(l) === true)
                            levelMenu.popup()
                        }
                    }
                }
            }
        }
    }

    QeMenu {
        id: levelMenu
        objectName: "cmpLevelMenu"
        property var refusals: [false, false, false, false]
        QeMenuItem {
            text: block.page.levelNames[0]
            enabled: !levelMenu.refusals[0]
            onTriggered: block.session.setLevel(0)
        }
        QeMenuItem {
            text: block.page.levelNames[1]
            enabled: !levelMenu.refusals[1]
            onTriggered: block.session.setLevel(1)
        }
        QeMenuItem {
            text: block.page.levelNames[2]
            enabled: !levelMenu.refusals[2]
            onTriggered: block.session.setLevel(2)
        }
        QeMenuItem {
            text: block.page.levelNames[3]
            enabled: !levelMenu.refusals[3]
            onTriggered: block.session.setLevel(3)
        }
    }
}
