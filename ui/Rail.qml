import QtQuick

// The column on the window's left: the four places at the top and Settings at the foot. It keeps
// nothing of its own; every lit word and every dimmed one follows the window's state.
Rectangle {
    id: rail

    required property var window

    readonly property string active: window.screen === "nowplaying" ? "playing"
                                   : window.screen === "settings" ? "settings"
                                   : String(window.libraryPlaceName).toLowerCase()
    readonly property var phonePlayback: window.phoneOut === true && window.remoteObj
                                         && window.remoteObj.phonePlayback ? window.remoteObj.phonePlayback : null
    readonly property bool hasRecord: titled(window.npAlbum) || titled(window.album)
                                      || (phonePlayback !== null && textOf(phonePlayback.dir) !== "")

    width: Sz.railWidth
    color: Pal.ink01

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }
    function titled(a) { return !!a && textOf(a.title) !== "" }

    function goPlaying() {
        const w = window
        if (w.phoneOut === true && w.remoteObj) {
            const p = w.remoteObj.phonePlayback || {}
            const dir = textOf(p.dir)
            // A phone playing a playlist names no record: the desktop's own record is shown.
            if (dir !== "" && !textOf(p.queue).startsWith("pl:")) {
                const a = w.remoteObj.albumForDir(dir)
                if (a && textOf(a.path) !== "") {
                    w.phoneShown = dir + "#" + p.index
                    w.openAlbum(a, p.index)
                    return
                }
            }
        }
        if (!hasRecord)
            return
        const np = w.npAlbum
        if (titled(np) && (!w.album || textOf(w.album.path) !== textOf(np.path))) {
            w.album = np
            w.pageIndex = 0
        }
        w.screen = "nowplaying"
    }

    function goPlace(tab) {
        const w = window
        w.trail = []
        w.openPlaylist = ""
        w.artistFilter = ""
        w.shelfFilter = ""
        w.recentWall = false
        w.severalWall = false
        w.clearSearch()
        // The composers word of the Artists place stays as it was last left.
        w.libraryTab = tab === "artists" && w.composersView ? "composers" : tab
        w.screen = "wall"
    }

    function goPlaylists() {
        const w = window
        w.trail = []
        w.libraryTab = "playlists"
        w.screen = "wall"
    }

    component RailItem: Rectangle {
        id: item

        property string label: ""
        property string icon: ""
        property bool on: false
        property bool dimmed: false
        property bool small: false
        readonly property bool hovered: hover.hovered && !dimmed
        readonly property color ink: on ? rail.window.gold
                                   : dimmed ? Pal.gold03
                                   : hovered ? rail.window.parchment
                                   : small ? rail.window.dim : Pal.paper08
        signal clicked()

        height: small ? 42 : 48
        radius: 10
        border.width: 1
        border.color: on ? Pal.gold10 : "transparent"
        color: on || hovered ? Pal.ink40 : "transparent"

        onInkChanged: glyph.requestPaint()

        Canvas {
            id: glyph
            objectName: "glyph"
            x: 16
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            onPaint: {
                const c = getContext("2d")
                c.reset()
                c.strokeStyle = item.ink
                c.fillStyle = item.ink
                c.lineWidth = 1.6
                c.lineCap = "round"
                c.lineJoin = "round"
                rail.drawGlyph(c, item.icon)
            }
        }

        Text {
            objectName: "word"
            anchors.left: glyph.right
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: item.label
            color: item.ink
            font.family: rail.window.body
            font.pixelSize: Sz.rail
        }

        HoverHandler {
            id: hover
            cursorShape: item.dimmed ? Qt.ArrowCursor : Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: {
                if (!item.dimmed)
                    item.clicked()
            }
        }
    }

    function drawGlyph(c, icon) {
        switch (icon) {
        case "playing":
            c.beginPath()
            c.arc(10, 10, 8, 0, 2 * Math.PI)
            c.stroke()
            c.beginPath()
            c.moveTo(8.2, 6.4)
            c.lineTo(13.6, 10)
            c.lineTo(8.2, 13.6)
            c.closePath()
            c.fill()
            break
        case "genres":
            c.beginPath()
            c.rect(6, 2.5, 11.5, 11.5)
            c.stroke()
            c.beginPath()
            c.moveTo(2.5, 6)
            c.lineTo(2.5, 17.5)
            c.lineTo(14, 17.5)
            c.stroke()
            break
        case "artists":
            c.beginPath()
            c.arc(10, 6.8, 3.6, 0, 2 * Math.PI)
            c.stroke()
            c.beginPath()
            c.moveTo(3, 18)
            c.bezierCurveTo(3.6, 13, 6.5, 11.6, 10, 11.6)
            c.bezierCurveTo(13.5, 11.6, 16.4, 13, 17, 18)
            c.stroke()
            break
        case "playlists":
            c.beginPath()
            c.moveTo(3, 5)
            c.lineTo(13, 5)
            c.moveTo(3, 9.5)
            c.lineTo(13, 9.5)
            c.moveTo(3, 14)
            c.lineTo(9, 14)
            c.stroke()
            c.beginPath()
            c.moveTo(15, 16)
            c.lineTo(15, 8.5)
            c.lineTo(18, 9.5)
            c.stroke()
            c.beginPath()
            c.arc(13.4, 16, 1.7, 0, 2 * Math.PI)
            c.fill()
            break
        default:
            c.beginPath()
            c.arc(10, 10, 2.8, 0, 2 * Math.PI)
            c.stroke()
            for (let k = 0; k < 8; ++k) {
                const a = k * Math.PI / 4
                c.beginPath()
                c.moveTo(10 + 5.4 * Math.cos(a), 10 + 5.4 * Math.sin(a))
                c.lineTo(10 + 8 * Math.cos(a), 10 + 8 * Math.sin(a))
                c.stroke()
            }
        }
    }

    Column {
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 22
        anchors.leftMargin: 14
        anchors.rightMargin: 15
        spacing: 6

        RailItem {
            objectName: "railPlaying"
            width: parent.width
            label: "Playing"
            icon: "playing"
            on: rail.active === "playing"
            dimmed: !rail.hasRecord
            onClicked: rail.goPlaying()
        }
        RailItem {
            objectName: "railGenres"
            width: parent.width
            label: "Genres"
            icon: "genres"
            on: rail.active === "genres"
            onClicked: rail.goPlace("genres")
        }
        RailItem {
            objectName: "railArtists"
            width: parent.width
            label: "Artists"
            icon: "artists"
            on: rail.active === "artists"
            onClicked: rail.goPlace("artists")
        }
        RailItem {
            objectName: "railPlaylists"
            width: parent.width
            label: "Playlists"
            icon: "playlists"
            on: rail.active === "playlists"
            onClicked: rail.goPlaylists()
        }
    }

    RailItem {
        objectName: "railSettings"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottomMargin: 14
        anchors.leftMargin: 14
        anchors.rightMargin: 15
        label: "Settings"
        icon: "settings"
        small: true
        on: rail.active === "settings"
        onClicked: rail.window.screen = "settings"
    }

    // The edge line along the right side.
    Rectangle {
        objectName: "railEdge"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        width: 1
        color: Pal.ink40
    }
}
