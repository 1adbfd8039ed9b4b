import QtQuick

// A spectrum analyser after an old hi-fi display: 120 columns of square dots on dark glass, bars
// that rise at once and sink smoothly, peak dots that hold, fall, get thrown up, and sparks that
// leave the top of a hard-jumping bar. "deck" puts the glass in a brushed faceplate; "glass" is
// the glass alone. One tick per 16 ms; heights are fractions of the dot field, 1 the top row.
Item {
    id: az

    property bool faceplate: true
    property var bands: []
    property real settle: 1
    property bool running: visible
    property string markFont: ""

    readonly property int bars: 120
    readonly property int holdFrames: 10
    readonly property real gravity: 0.0018
    readonly property real kick: 0.6
    readonly property real sparkMin: 0.012
    readonly property real apexMin: 0.022
    readonly property real flyAway: 0.034
    readonly property int apexFrames: 60
    readonly property real kickMax: 0.05
    readonly property real sparkSlow: 0.995
    readonly property real sparkFloor: 0.004
    readonly property int sparkPool: 160
    readonly property int sparkCool: 6

    // Replaced whole at every tick, so the drawing follows once per tick.
    property var vals: []
    property var peaks: []
    property var holds: []
    property var vels: []
    property var cools: []
    property var sparkCol: []
    property var sparkY: []
    property var sparkV: []

    // The column's target before settling: bands interpolated linearly across the columns.
    function target(i) {
        const x = i * 15 / (bars - 1)
        const k = Math.floor(x)
        const f = x - k
        const b = bands || []
        const a = k < b.length ? Number(b[k]) : 0
        const c = k + 1 < b.length ? Number(b[k + 1]) : a
        return (a * (1 - f) + c * f) * settle
    }

    function tick() {
        const emptyPool = sparkCol.length === 0
        const sc = emptyPool ? new Array(sparkPool).fill(-1) : sparkCol.slice()
        const sy = emptyPool ? new Array(sparkPool).fill(0) : sparkY.slice()
        const sv = emptyPool ? new Array(sparkPool).fill(0) : sparkV.slice()
        for (let j = 0; j < sparkPool; ++j) {
            if (sc[j] === -1 || sc[j] === undefined)
                continue
            sy[j] += sv[j]
            sv[j] = Math.max(sparkFloor, sv[j] * sparkSlow)
            if (sy[j] > 1.02)
                sc[j] = -1
        }
        let free = 0
        const nv = new Array(bars), np = new Array(bars), nh = new Array(bars)
        const nvel = new Array(bars), nc = new Array(bars)
        for (let i = 0; i < bars; ++i) {
            const t = target(i)
            const was = vals[i] || 0
            const bar = t > was ? t : Math.max(t, 0.86 * was)
            let pk = peaks[i] || 0, hd = holds[i] || 0, vl = vels[i] || 0, cl = cools[i] || 0
            if (cl > 0)
                cl -= 1
            if (bar >= pk) {
                const fly = Math.min(kickMax, (bar - was) * kick)
                const rising = vl > 0
                pk = bar
                if (fly >= flyAway) {
                    if (cl === 0) {
                        while (free < sparkPool && sc[free] !== -1)
                            ++free
                        if (free < sparkPool) {
                            sc[free] = i
                            sy[free] = bar
                            sv[free] = fly
                            cl = sparkCool
                        }
                    }
                    // The dot stays on the bar while the spark leaves.
                    vl = 0
                    hd = holdFrames
                } else {
                    vl = rising ? Math.max(vl, fly) : fly
                    if (vl < sparkMin) {
                        vl = 0
                        hd = holdFrames
                    } else {
                        hd = vl >= apexMin ? apexFrames : 0
                    }
                }
            } else if (vl > 0) {
                pk += vl
                vl -= gravity
                if (pk >= 1) {
                    pk = 1
                    vl = 0
                }
                if (vl < 0)
                    vl = 0
            } else if (hd > 0) {
                hd -= 1
            } else {
                vl -= gravity
                pk += vl
                if (pk <= bar) {
                    pk = bar
                    vl = 0
                    hd = holdFrames
                }
            }
            nv[i] = bar
            np[i] = pk
            nh[i] = hd
            nvel[i] = vl
            nc[i] = cl
        }
        vals = nv
        peaks = np
        holds = nh
        vels = nvel
        cools = nc
        sparkCol = sc
        sparkY = sy
        sparkV = sv
    }

    Timer {
        interval: 16
        repeat: true
        running: az.running
        onTriggered: az.tick()
    }

    // The brushed aluminium faceplate of the "deck" look.
    Rectangle {
        objectName: "faceplate"
        anchors.fill: parent
        visible: az.faceplate
        gradient: Gradient {
            GradientStop { position: 0; color: Pal.alu01 }
            GradientStop { position: 0.45; color: Pal.alu02 }
            GradientStop { position: 1; color: Pal.alu03 }
        }

        Canvas {
            anchors.fill: parent
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                // The minimal standard generator, seeded alike on every painting: the same lines.
                let seed = 7
                const draw = () => {
                    seed = (seed * 16807) % 2147483647
                    return seed / 2147483647
                }
                for (let y = 0; y < height; ++y) {
                    const a = draw() * 0.10
                    ctx.fillStyle = draw() > 0.5 ? "rgba(255,255,255," + a + ")" : "rgba(0,0,0," + (0.6 * a) + ")"
                    ctx.fillRect(0, y, width, 1)
                }
            }
        }

        Row {
            id: brand
            objectName: "brand"
            readonly property real unit: 0.13 * az.height
            anchors.horizontalCenter: parent.horizontalCenter
            y: 0.10 * az.height
            height: unit
            spacing: unit * 0.25
            Image {
                width: brand.unit
                height: brand.unit
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/icons/quenlet-256.png"
                sourceSize.width: 256
                sourceSize.height: 256
                smooth: true
                mipmap: true
            }
            Item {
                width: mark.implicitWidth
                height: brand.unit
                // The light catching the lower edge of the engraving.
                Text {
                    x: 0
                    y: mark.y + Math.max(1, 0.02 * brand.unit)
                    textFormat: Text.PlainText
                    text: mark.text
                    font: mark.font
                    color: Pal.engraveLit
                    opacity: 0.8
                }
                Text {
                    id: mark
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "QUENLET"
                    font.family: az.markFont
                    font.pixelSize: Math.max(1, 0.72 * brand.unit)
                    font.letterSpacing: 0.16 * brand.unit
                    font.bold: true
                    color: Pal.engrave
                }
            }
        }
    }

    Rectangle {
        id: glass
        objectName: "glass"
        x: az.faceplate ? 0.06 * az.width : 0
        y: az.faceplate ? 0.30 * az.height : 0
        width: az.faceplate ? 0.88 * az.width : az.width
        height: az.faceplate ? 0.61 * az.height : az.height
        radius: az.faceplate ? 0.03 * Math.min(width, height) : 0
        color: Pal.lcd02
        border.color: Pal.lcdRim
        border.width: az.faceplate ? Math.max(1, 0.004 * width) : 0
        clip: true

        Item {
            id: field
            objectName: "field"
            readonly property real cell: 0.92 * glass.width / az.bars
            readonly property int rows: Math.max(4, Math.floor(0.84 * glass.height / Math.max(cell, 0.0001)))
            readonly property real dot: 0.78 * cell
            width: az.bars * cell
            height: rows * cell
            x: (glass.width - width) / 2
            y: glass.height - 0.07 * glass.height - height

            Canvas {
                anchors.fill: parent
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.fillStyle = "rgba(90,150,150,0.07)"
                    for (let c = 0; c < az.bars; ++c)
                        for (let r = 0; r < field.rows; ++r)
                            ctx.fillRect(c * field.cell, r * field.cell, field.dot, field.dot)
                }
            }

            Repeater {
                model: az.bars
                Item {
                    id: column
                    required property int index
                    readonly property int lit: Math.round(Math.min(1, az.vals[index] || 0) * field.rows)
                    readonly property int peakRow: Math.round(Math.min(1, az.peaks[index] || 0) * field.rows)
                    x: index * field.cell
                    width: field.dot
                    height: field.height
                    Rectangle {
                        objectName: "bar"
                        width: field.dot
                        height: column.lit * field.cell
                        y: field.height - height
                        color: Qt.hsva((0.78 + 0.72 * column.index / 119) % 1, 0.80, 1.0, 1)
                    }
                    Rectangle {
                        width: field.dot
                        height: field.dot
                        y: (field.rows - column.peakRow) * field.cell
                        visible: column.peakRow > column.lit
                        color: Pal.engraveLit
                    }
                }
            }

            Repeater {
                model: az.sparkPool
                Rectangle {
                    required property int index
                    readonly property int col: index < az.sparkCol.length ? az.sparkCol[index] : -1
                    readonly property int row: index < az.sparkY.length
                                               ? Math.round(Math.min(1, az.sparkY[index]) * field.rows) : 0
                    x: col * field.cell
                    y: (field.rows - row) * field.cell
                    width: field.dot
                    height: field.dot
                    visible: col >= 0 && row > 0 && row <= field.rows
                    color: Pal.engraveLit
                }
            }

            // The row gaps over the lit cells cut the bars into squares.
            Canvas {
                anchors.fill: parent
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.fillStyle = String(Pal.lcd02)
                    const gap = field.cell - field.dot
                    for (let r = 1; r <= field.rows; ++r)
                        ctx.fillRect(0, r * field.cell - gap, field.width, gap)
                }
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: glass.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.07) }
                GradientStop { position: 0.35; color: Qt.rgba(1, 1, 1, 0) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }

        Text {
            objectName: "glassMark"
            visible: !az.faceplate
            readonly property real size: Math.max(10, 0.035 * glass.height)
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 0.04 * glass.height
            anchors.rightMargin: 0.04 * glass.height
            textFormat: Text.PlainText
            text: "QUENLET"
            font.family: az.markFont
            font.pixelSize: size
            font.letterSpacing: 0.3 * size
            color: "white"
            opacity: 0.35
        }
    }
}
