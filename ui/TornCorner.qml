import QtQuick

// The mark of a record that is not all here: the bottom-right corner seems torn away and a short
// red word sits in the gap. The face (canvas and word) exists only while the mark shows, so a
// healthy record costs one item and an idle Loader.
Item {
    id: torn

    property real leg: 0.56
    property color behind: Pal.ink05
    property string label: "NOT ALL HERE"
    property real labelSize: 9
    property string labelFamily: ""

    // Fixed jags: a tear that changed on each paint would draw the eye for the wrong reason.
    readonly property var jag: [0.0, 0.55, -0.35, 0.75, -0.15, 0.95, -0.55, 0.25, 0.0]

    function edgePoints(w, h) {
        const L = w * leg
        const pts = []
        for (let i = 0; i <= 8; ++i) {
            const t = i / 8
            const d = jag[i] * 0.055 * L
            pts.push({ x: w - L + L * t + d * 0.707, y: h - L * t + d * 0.707 })
        }
        return pts
    }

    Loader {
        id: faceLoader
        objectName: "tornFaceLoader"
        anchors.fill: parent
        active: torn.visible
        sourceComponent: tornFace
    }

    Component {
        id: tornFace
        Item {
            Canvas {
                id: tornCanvas
                objectName: "tornCanvas"
                anchors.fill: parent
                renderStrategy: Canvas.Cooperative
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                Component.onCompleted: requestPaint()
                onPaint: {
                    const w = width, h = height
                    if (w <= 0 || h <= 0)
                        return
                    const L = w * torn.leg
                    const ctx = getContext("2d")
                    ctx.reset()
                    const pts = torn.edgePoints(w, h)

                    const shade = ctx.createLinearGradient(w - 0.55 * L, h - 0.55 * L, w, h)
                    shade.addColorStop(0.0, "rgba(0,0,0,0.0)")
                    shade.addColorStop(1.0, "rgba(0,0,0,0.42)")
                    ctx.beginPath()
                    ctx.moveTo(w - 1.25 * L, h)
                    ctx.lineTo(w, h - 1.25 * L)
                    ctx.lineTo(w, h)
                    ctx.closePath()
                    ctx.fillStyle = shade
                    ctx.fill()

                    ctx.beginPath()
                    ctx.moveTo(pts[0].x, pts[0].y)
                    for (let i = 1; i <= 8; ++i)
                        ctx.lineTo(pts[i].x, pts[i].y)
                    ctx.lineTo(w, h)
                    ctx.closePath()
                    ctx.fillStyle = torn.behind
                    ctx.fill()

                    ctx.beginPath()
                    ctx.moveTo(pts[0].x, pts[0].y)
                    for (let j = 1; j <= 8; ++j)
                        ctx.lineTo(pts[j].x, pts[j].y)
                    ctx.strokeStyle = Pal.gold21
                    ctx.lineWidth = Math.max(1, 0.007 * w)
                    ctx.stroke()
                }
            }
            Text {
                objectName: "tornLabel"
                textFormat: Text.PlainText
                text: torn.label
                color: Pal.red14
                font.family: torn.labelFamily
                font.pixelSize: torn.labelSize
                font.letterSpacing: 0.09 * torn.labelSize
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 0.6 * torn.labelSize
                anchors.bottomMargin: 0.45 * torn.labelSize
            }
        }
    }
}
