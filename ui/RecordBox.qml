import QtQuick
import QtQuick.Controls

// The CDs of the box the record on the page belongs to, as contents rather than versions: a tile
// opens a CD's page, ▶ plays it from its start, and the line under the grid keeps the CDs apart
// on the wall or gathers them into the box again.
Column {
    id: boxGrid

    required property var page
    readonly property var win: page.window
    readonly property var info: page.versionsInfo
    readonly property var box: info.box
    readonly property var cds: box && box.cds ? box.cds : []
    readonly property bool cdsApart: info.data && info.data.cdsApart === true
    readonly property int columns: Math.max(1, Math.floor((width + 8) / (250 + 8)))
    readonly property real tileWidth: (width - (columns - 1) * 8) / columns

    visible: info.boxOpen === true && box !== null && box !== undefined
    width: parent ? parent.width : 0
    height: visible ? implicitHeight : 0
    spacing: 10
    bottomPadding: 22

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }

    function numberOf(cd) {
        return "CD " + textOf(cd.n) + (cd.last !== undefined && cd.last !== null ? "–" + cd.last : "")
    }

    function openTile(cd) {
        if (cd.here === true)
            return
        const a = library.albumByDir(textOf(cd.dir))
        if (a && a.title)
            win.openAlbum(a)
    }

    function openOwn(cd) {
        const a = library.albumByDir(textOf(cd.ownDir))
        if (a && a.title)
            win.openAlbumShowing(a, true)
    }

    // Opening the record rebuilds this grid: the window is taken before.
    function playCd(cd) {
        const w = win
        const a = library.albumByDir(textOf(cd.dir))
        if (!a || !a.title)
            return
        w.openAlbum(a)
        w.playTrack(0)
    }

    function toggleApart() {
        page.later("setCdsApart", [win.npPath, !cdsApart])
    }

    Flow {
        objectName: "tiles"
        width: boxGrid.width
        spacing: 8

        Repeater {
            model: boxGrid.cds
            Rectangle {
                id: tile
                required property var modelData
                required property int index
                readonly property var cd: modelData ? modelData : ({})
                readonly property bool here: cd.here === true
                objectName: "tile" + index
                width: boxGrid.tileWidth
                height: 54
                radius: 8
                border.width: 1
                border.color: here ? boxGrid.win.gold : Pal.ink33
                color: here || tileArea.containsMouse ? Pal.ink25 : Pal.ink20

                // Below the second line's and ▶'s own press areas, so those never reach it.
                MouseArea {
                    id: tileArea
                    objectName: "tileArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: boxGrid.openTile(tile.cd)
                }
                Text {
                    objectName: "cdNumber"
                    x: 8
                    width: 34
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    wrapMode: Text.NoWrap
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 7
                    text: boxGrid.numberOf(tile.cd)
                    color: boxGrid.win.dim
                    font.family: boxGrid.win.mono
                    font.pixelSize: Sz.t9
                }
                Image {
                    x: 44
                    width: 40
                    height: 40
                    anchors.verticalCenter: parent.verticalCenter
                    source: boxGrid.textOf(tile.cd.cover)
                    sourceSize: Qt.size(80, 80)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: true
                    onStatusChanged: {
                        if (status === Image.Error)
                            library.coverUnreadable(String(source))
                    }
                }
                Column {
                    x: 94
                    width: Math.max(0, tile.width - 94 - 40)
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        objectName: "cdTitle"
                        width: parent.width
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: boxGrid.textOf(tile.cd.title)
                        color: boxGrid.win.parchment
                        font.family: boxGrid.win.body
                        font.pixelSize: Sz.t13
                    }
                    Text {
                        id: second
                        objectName: "cdSecond"
                        readonly property bool own: tile.cd.alsoOwn === true
                        textFormat: Text.PlainText
                        text: own ? "also on its own ›" : boxGrid.textOf(tile.cd.year)
                        color: own ? (ownArea.containsMouse ? Pal.shine01 : boxGrid.win.gold) : boxGrid.win.dim
                        font.family: boxGrid.win.body
                        font.pixelSize: Sz.t11
                        MouseArea {
                            id: ownArea
                            objectName: "ownArea"
                            anchors.fill: parent
                            enabled: second.own
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: boxGrid.openOwn(tile.cd)
                        }
                    }
                }
                Rectangle {
                    id: playDisc
                    objectName: "playCd"
                    x: parent.width - 10 - width
                    width: 24
                    height: 24
                    radius: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: playArea.containsMouse ? boxGrid.win.gold : Pal.ink33
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: "▶"
                        color: playArea.containsMouse ? Pal.ink17 : boxGrid.win.gold
                        font.pixelSize: Sz.t9
                    }
                    MouseArea {
                        id: playArea
                        objectName: "playArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: boxGrid.playCd(tile.cd)
                        ToolTip.visible: containsMouse
                        ToolTip.text: "Play this CD"
                    }
                }
            }
        }
    }

    Text {
        objectName: "apartLine"
        textFormat: Text.PlainText
        text: boxGrid.cdsApart ? "Each CD has its own tile on the wall · Gather into the box again ›"
                               : "Show the CDs separately on the wall ›"
        color: apartArea.containsMouse ? boxGrid.win.gold : boxGrid.win.dim
        font.family: boxGrid.win.body
        font.pixelSize: Sz.t13
        MouseArea {
            id: apartArea
            objectName: "apartArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: boxGrid.toggleApart()
        }
    }
}
