import QtQuick
import Qt5Compat.GraphicalEffects

// The record itself turning at 33 1/3: the disc's photograph cut to a circle on a light ground,
// or a drawn black disc with a gold label on the sleeve's colour. Takes no sound input.
Item {
    id: discRoot

    property string discArt: ""
    property string title: ""
    property string artist: ""
    property string ground: Pal.ink46
    property string bodyFont: ""
    property bool running: true
    property bool held: false

    // Disc scans are photographs shot on white: on a dark ground their circle reads as a hole.
    Rectangle {
        objectName: "discGround"
        anchors.fill: parent
        color: discRoot.discArt !== "" ? Pal.grey05 : discRoot.ground
    }

    Item {
        id: discSpin
        objectName: "discSpin"
        readonly property real side: 0.92 * Math.min(discRoot.width, discRoot.height)
        width: side
        height: side
        anchors.centerIn: parent

        Image {
            id: realDisc
            anchors.fill: parent
            source: discRoot.discArt
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 600
            sourceSize.height: 600
            asynchronous: true
            visible: false
        }
        Rectangle {
            id: discMask
            anchors.fill: parent
            radius: width / 2
            visible: false
        }
        OpacityMask {
            objectName: "discPhoto"
            anchors.fill: parent
            source: realDisc
            maskSource: discMask
            visible: discRoot.discArt !== ""
        }

        Canvas {
            id: vinyl
            objectName: "vinyl"
            anchors.fill: parent
            visible: discRoot.discArt === ""
            onWidthChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const w = width
                if (w <= 0)
                    return
                const c = w / 2
                const R = 0.485 * w
                let g = ctx.createRadialGradient(c, c, 0.15 * R, c, c, R)
                g.addColorStop(0, String(Pal.grey07))
                g.addColorStop(1, String(Pal.grey02))
                ctx.fillStyle = g
                ctx.beginPath()
                ctx.arc(c, c, R, 0, 2 * Math.PI)
                ctx.fill()
                // Grooves a fixed number of pixels apart: a larger face shows more of them.
                ctx.lineWidth = 1
                ctx.strokeStyle = "rgba(255,255,255,0.045)"
                for (let r = 0.42 * R; r < 0.99 * R; r += 2.2) {
                    ctx.beginPath()
                    ctx.arc(c, c, r, 0, 2 * Math.PI)
                    ctx.stroke()
                }
                const Rl = 0.40 * R
                g = ctx.createRadialGradient(c, 0.93 * c, 0.1 * Rl, c, c, Rl)
                g.addColorStop(0, String(Pal.shine01))
                g.addColorStop(1, String(Pal.shine02))
                ctx.fillStyle = g
                ctx.beginPath()
                ctx.arc(c, c, Rl, 0, 2 * Math.PI)
                ctx.fill()
                ctx.lineWidth = 1.5
                ctx.strokeStyle = "rgba(0,0,0,0.28)"
                ctx.beginPath()
                ctx.arc(c, c, Rl, 0, 2 * Math.PI)
                ctx.stroke()
                ctx.fillStyle = String(Pal.ink01)
                ctx.beginPath()
                ctx.arc(c, c, 0.013 * w, 0, 2 * Math.PI)
                ctx.fill()
            }
        }

        Column {
            objectName: "discLabel"
            anchors.centerIn: parent
            width: 0.30 * discSpin.side
            spacing: 1
            visible: discRoot.discArt === ""
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: "SIDE A · 33⅓ RPM"
                color: Pal.ink60
                font.family: discRoot.bodyFont
                font.pixelSize: Math.max(Sz.t8, 0.022 * discSpin.side)
            }
            Text {
                objectName: "discTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: discRoot.title
                color: Pal.ink52
                font.family: discRoot.bodyFont
                font.pixelSize: Math.max(Sz.t14, 0.036 * discSpin.side)
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Text {
                objectName: "discArtist"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: discRoot.artist.toUpperCase()
                color: Pal.ink69
                font.family: discRoot.bodyFont
                font.pixelSize: Math.max(Sz.t8, 0.022 * discSpin.side)
                font.letterSpacing: 1
                elide: Text.ElideRight
            }
        }

        // One clockwise turn every 1.8 s; pausing freezes the angle at once, with no slowing.
        NumberAnimation on rotation {
            id: turning
            from: 0
            to: 360
            duration: 1800
            loops: Animation.Infinite
            running: true
            paused: discRoot.held || !discRoot.running
        }
    }
}
