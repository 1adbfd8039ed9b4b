import QtQuick
import QtQuick.Controls

// One open playlist in the wall's place: its name, its count, the bar of bulk actions while rows
// are selected, and its tracks. The view owns no playlist data: the window keeps the queue and the
// selection, and every action is a call to it.
Item {
    id: plView

    required property var window
    property real bottomInset: 0
    // Assigned by reload only: a binding would hand the list a new model, and so its top, on every
    // change of any playlist.
    property var tracks: []

    readonly property string queueKey: "pl:" + window.openPlaylist

    anchors.fill: parent
    visible: window.openPlaylist !== ""

    function reload(keepPlace) {
        const was = plFlick.contentY
        const name = window.openPlaylist
        tracks = name !== "" ? window.playlistTracks(name) : []
        plFlick.forceLayout()
        if (keepPlace) {
            const end = Math.max(0, plFlick.contentHeight - plFlick.height)
            plFlick.contentY = Math.max(0, Math.min(was, end))
        } else {
            plFlick.contentY = 0
        }
    }

    // Found by arithmetic alone: every row is 52 pixels high, so no row has to be laid out.
    function scrollToNp() {
        const end = Math.max(0, plFlick.contentHeight - plFlick.height)
        const target = window.npIndex * 52 - 0.35 * plFlick.height
        plFlick.contentY = Math.max(0, Math.min(target, end))
    }

    function textOf(v) {
        return v === undefined || v === null ? "" : String(v)
    }

    function secondLine(t) {
        const artist = textOf(t ? t.artist : undefined)
        const album = textOf(t ? t.albumTitle : undefined)
        return album !== "" ? artist + "  ·  " + album : artist
    }

    function clockOf(t) {
        const stored = textOf(t ? t.time : undefined)
        return stored === "" ? "" : library.trackClock(stored)
    }

    Component.onCompleted: reload(false)

    Connections {
        target: library
        function onPlaylistsChanged() { plView.reload(true) }
    }
    Connections {
        target: plView.window
        function onOpenPlaylistChanged() { plView.reload(false) }
    }

    Text {
        id: plTitle
        objectName: "plTitle"
        x: 40
        y: 40
        textFormat: Text.PlainText
        text: plView.window.openPlaylist
        color: plView.window.parchment
        font.family: plView.window.body
        font.pixelSize: Sz.t38
        font.weight: Font.Medium
    }

    Text {
        id: plCount
        objectName: "plCount"
        x: plTitle.x
        y: plTitle.y + plTitle.height + 4
        textFormat: Text.PlainText
        text: plView.tracks.length + (plView.tracks.length === 1 ? " track" : " tracks")
        color: plView.window.dim
        font.family: plView.window.body
        font.pixelSize: Sz.t14
    }

    Row {
        id: selBar
        objectName: "selBar"
        anchors.right: parent.right
        anchors.rightMargin: 40
        y: 52
        spacing: 16
        visible: plView.window.plSel.length > 0

        Text {
            objectName: "selCount"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: plView.window.plSel.length + " selected"
            color: plView.window.dim
            font.family: plView.window.body
            font.pixelSize: Sz.t14
        }

        Rectangle {
            id: removePill
            objectName: "removePill"
            anchors.verticalCenter: parent.verticalCenter
            width: removeLabel.implicitWidth + 30
            height: 34
            radius: 17
            color: removeHover.hovered ? Pal.red11 : "transparent"
            border.width: 1
            border.color: Pal.red11
            Text {
                id: removeLabel
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "Remove"
                color: removeHover.hovered ? Pal.red20 : Pal.red17
                font.family: plView.window.body
                font.pixelSize: Sz.t14
            }
            HoverHandler { id: removeHover }
            TapHandler { onTapped: plView.window.plSelRemove() }
        }

        Text {
            objectName: "selAll"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "All"
            color: allHover.hovered ? plView.window.parchment : plView.window.dim
            font.family: plView.window.body
            font.pixelSize: Sz.t14
            HoverHandler { id: allHover }
            TapHandler { onTapped: plView.window.plSelAll() }
        }

        Text {
            objectName: "selClear"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Clear"
            color: clearHover.hovered ? plView.window.parchment : plView.window.dim
            font.family: plView.window.body
            font.pixelSize: Sz.t14
            HoverHandler { id: clearHover }
            TapHandler { onTapped: plView.window.plSelClear() }
        }
    }

    ListView {
        id: plFlick
        objectName: "plFlick"
        x: 0
        y: plTitle.y + plTitle.height + 46
        width: parent.width
        height: Math.max(0, parent.height - y - plView.bottomInset)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        model: plView.tracks
        ScrollBar.vertical: QeScrollBar {}
        footer: Item { width: 1; height: 40 }

        delegate: Rectangle {
            id: trkRow
            objectName: "trkRow"
            required property int index
            required property var modelData

            readonly property bool current: plView.window.npKey === plView.queueKey
                                            && plView.window.npIndex === index
            readonly property bool sounding: current && typeof engine !== "undefined" && engine !== null
                                             && engine.playing === true
            readonly property bool selected: plView.window.plSel.indexOf(index) >= 0
            readonly property bool hovered: rowHover.hovered

            x: 40
            width: ListView.view.width - 80
            height: 52
            radius: 6
            color: selected ? Pal.ink36 : (rowHover.hovered ? Pal.ink14 : "transparent")

            HoverHandler { id: rowHover }

            MouseArea {
                objectName: "rowClick"
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton
                onClicked: function (mouse) {
                    const w = plView.window
                    const i = trkRow.index
                    // Shift first: Shift with Control still makes a range.
                    if (mouse.modifiers & Qt.ShiftModifier) {
                        w.plSelRange(i)
                    } else if (mouse.modifiers & Qt.ControlModifier) {
                        w.plSelToggle(i)
                    } else {
                        w.plSelClear()
                        w.plAnchor = i
                        w.npAlbum = w.trackAlbum(trkRow.modelData)
                        w.playFrom(plView.tracks, i, plView.queueKey)
                    }
                }
            }

            Text {
                id: trkNum
                objectName: "trkNum"
                x: 12
                width: 24
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                textFormat: Text.PlainText
                text: trkRow.sounding ? "▶" : String(trkRow.index + 1)
                color: trkRow.current ? plView.window.gold : Pal.gold15
                font.family: plView.window.mono
                font.pixelSize: Sz.t12
            }

            Column {
                x: trkNum.x + trkNum.width + 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    objectName: "trkTitle"
                    textFormat: Text.PlainText
                    text: {
                        const t = plView.textOf(trkRow.modelData ? trkRow.modelData.title : undefined)
                        return t !== "" ? t : "-"
                    }
                    color: trkRow.current ? plView.window.gold : plView.window.parchment
                    font.family: plView.window.body
                    font.pixelSize: Sz.t16
                }
                Text {
                    objectName: "trkSub"
                    textFormat: Text.PlainText
                    text: plView.secondLine(trkRow.modelData)
                    color: plView.window.dim
                    font.family: plView.window.body
                    font.pixelSize: Sz.t12
                }
            }

            Row {
                objectName: "trkRight"
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 16
                Text {
                    objectName: "trkTime"
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: plView.clockOf(trkRow.modelData)
                    color: plView.window.dim
                    font.family: plView.window.mono
                    font.pixelSize: Sz.t12
                }
                Text {
                    objectName: "trkRemove"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: rowHover.hovered
                    textFormat: Text.PlainText
                    text: "×"
                    color: plView.window.dim
                    font.pixelSize: Sz.t17
                    // Above the row's own click area: a click here removes and never plays.
                    MouseArea {
                        objectName: "trkRemoveClick"
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: plView.window.plRemove([trkRow.index])
                    }
                }
            }
        }
    }

    Text {
        objectName: "plEmpty"
        x: plFlick.x + 40
        y: plFlick.y
        topPadding: 24
        visible: plView.tracks.length === 0
        textFormat: Text.PlainText
        text: "Empty. Add tracks with the + on a track or album."
        color: plView.window.dim
        font.family: plView.window.body
        font.pixelSize: Sz.t15
    }

    // Only the wheel: clicks and hovering reach the rows beneath.
    MouseArea {
        objectName: "plWheel"
        x: plFlick.x
        y: plFlick.y
        width: plFlick.width
        height: plFlick.height
        acceptedButtons: Qt.NoButton
        onWheel: function (ev) {
            const end = Math.max(0, plFlick.contentHeight - plFlick.height)
            const next = plFlick.contentY - plView.window.wheelPx(ev, false)
            plFlick.contentY = Math.max(0, Math.min(next, end))
            ev.accepted = true
        }
    }
}
