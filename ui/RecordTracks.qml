import QtQuick
import QtQuick.Controls

// The tracks of the record on the page: one block per track (disc rule, work heading, row and the
// slot of its performances panel), or the lines shown when the record has no tracks. It keeps no
// data of its own: everything follows the window's record and play state and the page's works.
Column {
    id: tracks

    // The record page, for its window, its works item and its add overlay.
    required property var page
    readonly property var win: page.window
    readonly property var album: win.album ? win.album : ({})
    readonly property var list: album.tracklist ? album.tracklist : []
    readonly property bool synthetic: album.synthetic === true
    readonly property string recordPath: album.path ? String(album.path) : ""
    readonly property var works: page.worksInfo
    readonly property var gone: win.albumGone ? win.albumGone : null
    readonly property alias trackMenu: trackMenu

    width: parent ? parent.width : 0

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }

    function isNewDisc(i) {
        const t = list[i]
        if (!t || t.disc === undefined || t.disc === null)
            return false
        const prev = i > 0 ? list[i - 1] : undefined
        return i === 0 || !prev || prev.disc !== t.disc
    }

    function shownNo(i) {
        const t = list[i]
        if (!t || t.disc === undefined || t.disc === null)
            return i + 1
        let n = 0
        for (let k = 0; k <= i; ++k)
            if (list[k] && list[k].disc === t.disc)
                n += 1
        return n
    }

    // Two digits keep a booklet's look; above 99 the whole number shows rather than a wrong one.
    function numberText(n) {
        return n < 10 ? "0" + n : String(n)
    }

    function isLit(i) {
        void win.npKey
        void win.npIndex
        if (!win.phoneOut && win.albumKey(album) === win.npKey && win.npKey !== "" && i === win.npIndex)
            return true
        return typeof win.phoneRowSounding === "function" && win.phoneRowSounding(recordPath, i) === true
    }

    function othersOf(i, lit) {
        if (!lit || win.npWorkFor === undefined || textOf(win.npWorkFor) !== recordPath + "|" + i)
            return 0
        const w = win.npWork
        return w && w.others ? Number(w.others) : 0
    }

    function radioEnabled(t) {
        return textOf(t && t.radioDir) !== "" || (recordPath !== "" && !synthetic)
    }

    function startRadioFrom(i) {
        const t = list[i]
        if (!t)
            return
        if (textOf(t.radioDir) !== "")
            win.startRadio(String(t.radioDir), textOf(t.title), Number(t.radioTrackIndex || 0))
        else
            win.startRadio(recordPath, textOf(t.title), i)
    }

    // The composer's page on the wall, on its works, with every other filter cleared.
    function openComposer(composer) {
        const artist = works.artistTarget(composer)
        if (!artist)
            return
        win.trail = []
        win.openPlaylist = ""
        win.searchQuery = ""
        win.shelfFilter = ""
        win.recentWall = false
        win.severalWall = false
        win.openWorksFirst = true
        win.artistFilter = artist
        win.artistsFrom = "artists"
        win.artistFromPlaying = artist
        win.libraryTab = "albums"
        win.screen = "wall"
    }

    property int menuIndex: -1
    QeMenu {
        id: trackMenu
        objectName: "trackMenu"
        QeMenuItem {
            objectName: "menuPlay"
            text: "Play"
            onTriggered: tracks.win.playTrack(tracks.menuIndex)
        }
        QeMenuItem {
            objectName: "menuRadio"
            text: "Start radio from here"
            enabled: tracks.radioEnabled(tracks.list[tracks.menuIndex])
            onTriggered: tracks.startRadioFrom(tracks.menuIndex)
        }
    }

    Repeater {
        id: blocks
        objectName: "trackBlocks"
        model: tracks.list

        Column {
            id: block
            required property int index
            required property var modelData
            readonly property var t: modelData ? modelData : ({})
            readonly property bool newDisc: tracks.isNewDisc(index)
            readonly property int shownNo: tracks.shownNo(index)
            readonly property bool isPlaying: tracks.isLit(index)
            readonly property bool noPath: tracks.textOf(t.path) === ""
            readonly property bool nah: tracks.page.isNahTrack(t.path)
            readonly property int others: tracks.othersOf(index, isPlaying)
            readonly property var head: tracks.works.heads ? tracks.works.heads[String(index)] : undefined
            readonly property var movement: tracks.works.movements ? tracks.works.movements[String(index)] : undefined
            readonly property bool perfsOpen: tracks.works.perfsIndex === index
            width: tracks.width
            objectName: "track" + index

            Item {
                objectName: "discRule"
                visible: block.newDisc
                width: parent.width
                height: visible ? 30 : 0
                Row {
                    id: ruleRow
                    x: 16
                    width: parent.width - 32
                    height: discLabel.implicitHeight
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    spacing: 10
                    Text {
                        id: discLabel
                        objectName: "discLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: "CD " + tracks.textOf(block.t.disc)
                              + (tracks.textOf(block.t.discTitle) !== "" ? " · " + block.t.discTitle : "")
                        color: tracks.win.gold
                        font.family: tracks.win.mono
                        font.pixelSize: Sz.t11
                        font.letterSpacing: 3
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, ruleRow.width - 60 - discLabel.width - ruleRow.spacing)
                        height: 1
                        color: Pal.ink56
                    }
                }
            }

            Item {
                objectName: "workHead"
                visible: block.head !== undefined && block.head !== null
                width: parent.width
                height: visible ? headText.height + 18 : 0
                Column {
                    id: headText
                    x: 16
                    width: Math.max(0, composer.x - 16 - x)
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6
                    spacing: 2
                    Text {
                        objectName: "workTitle"
                        width: parent.width
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: block.head ? tracks.textOf(block.head.title) : ""
                        color: tracks.win.parchment
                        font.family: tracks.win.body
                        font.pixelSize: Sz.t17
                    }
                    Text {
                        width: parent.width
                        visible: text !== ""
                        textFormat: Text.PlainText
                        text: block.head ? tracks.textOf(block.head.catno) : ""
                        color: tracks.win.dim
                        font.family: tracks.win.body
                        font.pixelSize: Sz.t13
                    }
                }
                Text {
                    id: composer
                    objectName: "workComposer"
                    x: parent.width - 16 - width
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 8
                    textFormat: Text.PlainText
                    text: block.head ? tracks.textOf(block.head.composer) : ""
                    color: composerArea.containsMouse ? tracks.win.gold : tracks.win.dim
                    font.underline: composerArea.containsMouse
                    font.family: tracks.win.body
                    font.pixelSize: Sz.t13
                    MouseArea {
                        id: composerArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tracks.openComposer(composer.text)
                    }
                }
            }

            Rectangle {
                id: row
                objectName: "row"
                width: parent.width
                height: Math.max(44, title.contentHeight + 20)
                radius: 6
                color: block.isPlaying ? Pal.ink39 : rowArea.containsMouse ? Pal.ink13 : "transparent"
                readonly property alias hovered: rowArea.containsMouse
                readonly property real markX: tracks.synthetic ? 16 : 52

                // The whole row, both buttons; it acts only on a press that began and ended here,
                // so the click that closes a popup over the list never plays what lay beneath.
                MouseArea {
                    id: rowArea
                    objectName: "rowArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: mouse => {
                        if (mouse.button === Qt.RightButton) {
                            tracks.menuIndex = block.index
                            trackMenu.popup(row, mouse.x, mouse.y)
                        } else {
                            tracks.win.playTrack(block.index)
                        }
                    }
                }

                Text {
                    objectName: "number"
                    visible: !tracks.synthetic
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: tracks.numberText(block.shownNo)
                    color: block.isPlaying ? tracks.win.gold : Pal.gold12
                    font.family: tracks.win.mono
                    font.pixelSize: Sz.t12
                }
                Text {
                    objectName: "nahMark"
                    visible: block.nah
                    x: row.markX
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "✕"
                    color: Pal.red14
                    font.family: tracks.win.mono
                    font.pixelSize: Sz.t13
                }
                Text {
                    id: title
                    objectName: "title"
                    x: row.markX + (block.nah ? 22 : 0)
                    width: Math.max(0, (block.others > 0 ? perfs.x - 10 : add.x - 22) - x)
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    text: block.movement !== undefined && block.movement !== null
                          ? String(block.movement) : tracks.textOf(block.t.title)
                    color: block.noPath || block.nah ? tracks.win.dim
                         : block.isPlaying ? Pal.paper14 : tracks.win.parchment
                    font.family: tracks.win.body
                    font.pixelSize: Sz.t17
                }
                Text {
                    id: perfs
                    objectName: "perfs"
                    visible: block.others > 0
                    x: add.x - 12 - width
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: (block.perfsOpen ? "▾" : "▸") + " " + block.others
                    color: perfsArea.containsMouse ? Pal.paper14 : tracks.win.gold
                    font.family: tracks.win.body
                    font.pixelSize: Sz.t14
                    MouseArea {
                        id: perfsArea
                        objectName: "perfsArea"
                        anchors.fill: parent
                        anchors.margins: -6
                        enabled: perfs.visible
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tracks.works.togglePerfs(block.index)
                        ToolTip.visible: containsMouse
                        ToolTip.text: "Other performances of this part"
                    }
                }
                Text {
                    id: add
                    objectName: "add"
                    // Keeps its place while hidden, so the title does not move on hover.
                    opacity: row.hovered || addArea.containsMouse ? 1 : 0
                    x: duration.x - 12 - width
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "+"
                    color: tracks.win.gold
                    font.pixelSize: Sz.t16
                    MouseArea {
                        id: addArea
                        objectName: "addArea"
                        anchors.fill: parent
                        anchors.margins: -5
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            const o = tracks.page.addOverlay
                            if (o && typeof o.openFor === "function")
                                o.openFor([tracks.win.enrichTrack(block.t, tracks.album)])
                        }
                    }
                }
                Text {
                    id: duration
                    objectName: "duration"
                    x: parent.width - 16 - width
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: library.trackClock(tracks.textOf(block.t.time))
                    color: tracks.win.dim
                    font.family: tracks.win.mono
                    font.pixelSize: Sz.t13
                }
            }

            // The performances panel of this track, while it is open; no height while empty.
            Loader {
                id: perfsSlot
                objectName: "perfsSlot"
                readonly property bool perfMode: true
                width: parent.width
                height: item ? item.implicitHeight : 0
                active: block.perfsOpen
                sourceComponent: RecordWorksList {
                    page: tracks.page
                    perfMode: perfsSlot.perfMode
                    width: perfsSlot.width
                }
            }
        }
    }

    Text {
        objectName: "noTracks"
        visible: tracks.list.length === 0 && tracks.gone === null
        x: 4
        topPadding: 12
        textFormat: Text.PlainText
        text: "Track listing not available."
        color: tracks.win.dim
        font.family: tracks.win.body
        font.pixelSize: Sz.t14
    }

    Column {
        objectName: "goneLines"
        visible: tracks.gone !== null
        x: 4
        topPadding: 12
        spacing: 6
        readonly property var under: tracks.gone && tracks.gone.under ? tracks.gone.under : []
        Text {
            objectName: "goneHead"
            width: tracks.width - 8
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            readonly property int n: parent.under.length
            text: n > 0 ? "This folder is now " + n + (n === 1 ? " album:" : " albums:")
                        : "This album is no longer in your library."
            color: tracks.win.parchment
            font.family: tracks.win.body
            font.pixelSize: Sz.t14
        }
        Repeater {
            model: parent.under
            Text {
                required property var modelData
                objectName: "goneAlbum"
                textFormat: Text.PlainText
                text: tracks.textOf(modelData.title)
                      + (tracks.textOf(modelData.artist) !== "" ? "  ·  " + modelData.artist : "") + "  ›"
                color: goneArea.containsMouse ? tracks.win.gold : tracks.win.dim
                font.family: tracks.win.body
                font.pixelSize: Sz.t14
                MouseArea {
                    id: goneArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: tracks.win.openAlbum(modelData)
                }
            }
        }
    }
}
