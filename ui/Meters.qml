import QtQuick

// Two analogue level meters behind one warmly lit window, scaled in dBFS (-36..0). The levels
// arrive with the liveliness and the settling already applied; the needles add no smoothing.
Item {
    id: mt

    property real levelL: 0
    property real levelR: 0
    property string markFont: ""
    property string bodyFont: ""
    readonly property real sweep: 48
    readonly property var marks: [-30, -20, -10, -6, -3, 0]

    // Degrees from straight up, clockwise positive, of a value on the -36..0 dB scale.
    function angleOf(db) {
        return -sweep + (db + 36) / 36 * 2 * sweep
    }

    // The needle's angle for a level of 0..1 (clamped).
    function needleAngle(level) {
        return -sweep + Math.max(0, Math.min(1, level)) * 2 * sweep
    }

    Rectangle {
        anchors.fill: parent
        color: Pal.bezel
    }

    Rectangle {
        id: glassWindow
        objectName: "meterWindow"
        x: 0.05 * mt.width
        y: 0.12 * mt.height
        width: 0.90 * mt.width
        height: 0.60 * mt.height
        radius: 0.03 * Math.min(width, height)
        clip: true
        gradient: Gradient {
            GradientStop { position: 0; color: Pal.meterGlow2 }
            GradientStop { position: 0.45; color: Pal.meterGlow1 }
            GradientStop { position: 1; color: Pal.meterGlow2 }
        }

        Row {
            anchors.fill: parent
            Repeater {
                model: 2
                Item {
                    id: dial
                    required property int index
                    readonly property bool isRight: index === 1
                    readonly property real cx: width / 2
                    readonly property real cy: 0.94 * height
                    readonly property real scaleR: Math.min(0.62 * height, 0.38 * width / Math.sin(48 * Math.PI / 180))
                    readonly property real level: isRight ? mt.levelR : mt.levelL
                    objectName: isRight ? "dialR" : "dialL"
                    width: glassWindow.width / 2
                    height: glassWindow.height

                    Canvas {
                        id: scale
                        anchors.fill: parent
                        onWidthChanged: requestPaint()
                        onHeightChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            const R = dial.scaleR
                            if (R <= 0)
                                return
                            const cx = dial.cx, cy = dial.cy
                            const rad = deg => (deg - 90) * Math.PI / 180
                            const ink = String(Pal.meterInk), red = String(Pal.meterRed)
                            ctx.lineWidth = Math.max(1.5, 0.010 * R)
                            ctx.strokeStyle = ink
                            ctx.beginPath()
                            ctx.arc(cx, cy, R, rad(-48), rad(mt.angleOf(-6)))
                            ctx.stroke()
                            ctx.lineWidth = Math.max(3, 0.028 * R)
                            ctx.strokeStyle = red
                            ctx.beginPath()
                            ctx.arc(cx, cy, 1.012 * R, rad(mt.angleOf(-6)), rad(48))
                            ctx.stroke()
                            for (let db = -36; db <= 0; db += 2) {
                                const numbered = mt.marks.indexOf(db) >= 0
                                const a = rad(mt.angleOf(db))
                                const outer = numbered ? 1.07 * R : 1.035 * R
                                ctx.lineWidth = numbered ? Math.max(1, 0.010 * R) : Math.max(1, 0.006 * R)
                                ctx.strokeStyle = db >= -6 ? red : ink
                                ctx.beginPath()
                                ctx.moveTo(cx + R * Math.cos(a), cy + R * Math.sin(a))
                                ctx.lineTo(cx + outer * Math.cos(a), cy + outer * Math.sin(a))
                                ctx.stroke()
                            }
                            const size = Math.round(0.075 * R)
                            const family = mt.bodyFont !== "" ? "\"" + mt.bodyFont + "\"" : "sans-serif"
                            ctx.font = size + "px " + family
                            ctx.textAlign = "center"
                            ctx.textBaseline = "middle"
                            for (const db of mt.marks) {
                                const a = rad(mt.angleOf(db))
                                ctx.fillStyle = db >= -6 ? red : ink
                                ctx.fillText(db === 0 ? "0" : String(db).replace("-", "\u2212"),
                                             cx + 1.13 * R * Math.cos(a), cy + 1.13 * R * Math.sin(a))
                            }
                            ctx.fillStyle = ink
                            ctx.fillText("dB", cx + 0.42 * R, cy - 0.55 * R)
                            // Sized by the dial's frame too: on a wide, low screen the word would
                            // otherwise reach the window's top edge.
                            const nameSize = Math.round(Math.min(0.11 * R, 0.075 * height))
                            ctx.font = nameSize + "px " + family
                            ctx.fillText(dial.isRight ? "RIGHT" : "LEFT", cx, 0.13 * height)
                        }
                    }

                    Item {
                        objectName: "needle"
                        x: dial.cx
                        y: dial.cy
                        width: 0
                        height: 0
                        rotation: mt.needleAngle(dial.level)
                        Rectangle {
                            readonly property real thick: Math.max(2, 0.010 * dial.scaleR)
                            x: -thick / 2
                            y: -1.04 * dial.scaleR
                            width: thick
                            height: 1.04 * dial.scaleR
                            color: Pal.meterNeedle
                            antialiasing: true
                        }
                    }
                    Rectangle {
                        width: 0.07 * dial.scaleR
                        height: width
                        radius: width / 2
                        x: dial.cx - width / 2
                        y: dial.cy - height / 2
                        color: Pal.meterNeedle
                        antialiasing: true
                    }
                }
            }
        }

        // Depth behind the glass.
        Rectangle {
            width: parent.width
            height: 0.18 * parent.height
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.35) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            width: Math.max(2, 0.004 * parent.width)
            height: parent.height
            x: (parent.width - width) / 2
            color: Pal.bezel
            opacity: 0.6
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        y: glassWindow.y + glassWindow.height + 0.08 * mt.height
        spacing: 0.08 * mt.width

        Repeater {
            model: ["L", "mark", "R"]
            Column {
                id: cell
                required property string modelData
                readonly property bool lamp: modelData !== "mark"
                readonly property real level: modelData === "R" ? mt.levelR : mt.levelL
                readonly property real textSize: lamp ? 0.030 * mt.height : 0.050 * mt.height
                spacing: 0.018 * mt.height
                Rectangle {
                    objectName: cell.lamp ? "lamp" + cell.modelData : ""
                    visible: cell.lamp
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 0.022 * mt.height
                    height: width
                    radius: width / 2
                    color: cell.level > 0.92 ? Pal.lampOn : Pal.lampOff
                }
                Text {
                    id: cellText
                    objectName: cell.lamp ? "" : "meterMark"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // The fourth letter sits on the column's centre line: the spacing added after
                    // the last letter and unequal widths would push a plainly centred word aside.
                    anchors.horizontalCenterOffset: cell.lamp ? 0
                        : contentWidth / 2 - (firstThree.advanceWidth + 3 * 0.3 * Math.max(1, cell.textSize)
                                              + fourth.advanceWidth / 2)
                    textFormat: Text.PlainText
                    text: cell.lamp ? "PEAK" : "QUENLET"
                    font.family: cell.lamp ? mt.bodyFont : mt.markFont
                    font.pixelSize: Math.max(1, cell.textSize)
                    font.letterSpacing: 0.3 * Math.max(1, cell.textSize)
                    color: cell.lamp ? Pal.meterGlow2 : Pal.meterGlow1
                    opacity: cell.lamp ? 0.7 : 0.85
                    TextMetrics {
                        id: firstThree
                        font.family: cellText.font.family
                        font.pixelSize: cellText.font.pixelSize
                        text: "QUE"
                    }
                    TextMetrics {
                        id: fourth
                        font.family: cellText.font.family
                        font.pixelSize: cellText.font.pixelSize
                        text: "N"
                    }
                }
            }
        }
    }
}
