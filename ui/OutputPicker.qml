import QtQuick
import QtQuick.Controls

// Where the music comes out: this computer's outputs and the phones and televisions that can play.
// A picker decides nothing when it is made: it reads the engine's output and follows its changes,
// so any number of them agree.
ComboBox {
    id: devicePicker

    required property var window
    property bool compact: false
    // A compact picker never grows past this; its label is cut instead.
    property real maxWidth: 300
    property bool chip: false
    property string badge: ""
    property color badgeColor: window.dim
    readonly property bool bare: compact || chip
    property string selectedId: "default"
    readonly property string selRoute: {
        const rows = model || []
        for (let n = 0; n < rows.length; ++n) {
            if (String(rows[n].id) === selectedId)
                return rows[n].route ? String(rows[n].route) : ""
        }
        return ""
    }
    property bool hadPhone: false
    property int hadCount: 0
    property string hadSel: ""
    readonly property var remoteObj: window.remoteObj
    readonly property color labelColor: compact ? ((hovered || popup.visible) ? window.gold : window.dim) : window.parchment

    textRole: "name"
    valueRole: "id"
    model: []
    displayText: window.phoneOut
                 ? "▸ " + (remoteObj && remoteObj.phonePlayback && remoteObj.phonePlayback.device
                          ? String(remoteObj.phonePlayback.device) : "Remote") + ", playing there"
                 : (currentIndex >= 0 && currentIndex < model.length ? String(model[currentIndex].name) : "")
    width: chip ? Math.min(420, compactLabel.implicitWidth + chipBadge.width + 26)
                : compact ? Math.max(0, Math.min(maxWidth, compactLabel.implicitWidth + 44))
                          : (parent ? parent.width : 0)
    hoverEnabled: true

    function refresh() {
        window.askDevices()
        const devices = window.visibleDevices(window.showAllOutputs)
        const outs = remoteObj && remoteObj.remoteOutputs ? remoteObj.remoteOutputs : []
        const rows = []
        let wanted = selectedId
        let lit = ""
        for (let n = 0; n < outs.length; ++n) {
            const id = "quenlet:remote:" + String(outs[n].id)
            rows.push({ id: id, name: String(outs[n].name) + ", Quenlet Remote", route: "" })
            if (lit === "" && outs[n].selected === true)
                lit = id
        }
        for (let n = 0; n < devices.length; ++n)
            rows.push(devices[n])
        model = rows
        hadPhone = !!remoteObj && remoteObj.phoneReachable === true
        if (lit !== "")
            wanted = lit
        let at = -1
        for (let n = 0; n < rows.length; ++n) {
            if (String(rows[n].id) === wanted) {
                at = n
                break
            }
        }
        if (at >= 0)
            currentIndex = at
    }

    function choose(row) {
        const id = String(row.id)
        const prefix = "quenlet:remote:"
        if (id.startsWith(prefix)) {
            const key = id.substring(prefix.length)
            if (key !== "")
                remoteObj.selectRemoteOutput(key)
            remoteObj.phoneSetOutput("phone")
            refresh()
            return
        }
        const wasPhone = window.phoneOut === true
        selectedId = id
        engine.setDevice(id)
        if (wasPhone) {
            remoteObj.phoneSetOutput("desktop")
            remoteObj.selectLocalOutput()
            return
        }
        if (engine.playing || engine.paused) {
            const at = engine.position
            const wasPaused = engine.paused
            window.playFrom(window.npList, window.npIndex, window.npKey)
            if (at > 0)
                engine.seek(at)
            if (wasPaused)
                engine.pause()
        }
    }

    onActivated: index => {
        if (index >= 0 && index < model.length)
            choose(model[index])
    }

    Component.onCompleted: {
        indicator.visible = !bare
        selectedId = engine.currentDevice
        refresh()
    }
    onBareChanged: indicator.visible = !bare

    Connections {
        target: engine
        function onDeviceChanged() {
            devicePicker.selectedId = engine.currentDevice
            devicePicker.refresh()
        }
    }
    Connections {
        target: devicePicker.window
        function onShowAllOutputsChanged() { devicePicker.refresh() }
        function onDeviceCacheChanged() { devicePicker.refresh() }
    }
    Connections {
        target: devicePicker.remoteObj
        ignoreUnknownSignals: true
        function onPhonePlaybackChanged() {
            const r = devicePicker.remoteObj
            const outs = r.remoteOutputs ? r.remoteOutputs : []
            let sel = ""
            for (let n = 0; n < outs.length; ++n) {
                if (outs[n].selected === true) {
                    sel = String(outs[n].id)
                    break
                }
            }
            if ((r.phoneReachable === true) !== devicePicker.hadPhone || outs.length !== devicePicker.hadCount
                    || sel !== devicePicker.hadSel) {
                devicePicker.hadCount = outs.length
                devicePicker.hadSel = sel
                devicePicker.refresh()
            }
        }
    }

    contentItem: Text {
        id: compactLabel
        objectName: "compactLabel"
        leftPadding: devicePicker.bare ? 30 : 12
        rightPadding: devicePicker.chip ? 4 : devicePicker.compact ? 6 : devicePicker.indicator.width + 8
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: devicePicker.displayText
              + (!devicePicker.chip && !devicePicker.window.phoneOut && devicePicker.selectedId === "default"
                 && devicePicker.selRoute !== "" ? "  →  " + devicePicker.selRoute : "")
        font.family: devicePicker.window.body
        font.pixelSize: devicePicker.bare ? Sz.t13 : Sz.t14
        color: devicePicker.labelColor
    }

    background: Rectangle {
        implicitHeight: devicePicker.chip ? 34 : 40
        radius: devicePicker.chip ? 17 : devicePicker.compact ? 20 : 4
        color: devicePicker.bare ? (devicePicker.hovered ? Pal.ink40 : "transparent") : Pal.grey02
        border.color: devicePicker.pressed || devicePicker.popup.visible || (devicePicker.chip && devicePicker.hovered)
                      ? devicePicker.window.gold : Pal.ink56
        border.width: devicePicker.compact ? 0 : 1
    }

    // A loudspeaker: cabinet, woofer, tweeter.
    Canvas {
        id: outGlyph
        objectName: "outGlyph"
        visible: devicePicker.bare
        x: devicePicker.chip ? 10 : 8
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 20
        readonly property color ink: devicePicker.labelColor
        onInkChanged: requestPaint()
        onPaint: {
            const g = getContext("2d")
            g.reset()
            g.strokeStyle = ink
            g.fillStyle = ink
            g.lineWidth = 1.4
            g.strokeRect(1.5, 1.5, 13, 17)
            g.beginPath(); g.arc(8, 12.5, 3.2, 0, 2 * Math.PI); g.stroke()
            g.beginPath(); g.arc(8, 5.4, 1.1, 0, 2 * Math.PI); g.fill()
        }
    }

    Row {
        id: chipBadge
        visible: devicePicker.chip
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            visible: devicePicker.badge !== ""
            width: 7
            height: 7
            radius: 3.5
            color: devicePicker.badgeColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: devicePicker.badge !== ""
            textFormat: Text.PlainText
            text: devicePicker.badge
            color: devicePicker.badgeColor
            font.family: devicePicker.window.mono
            font.pixelSize: Sz.t12
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "⌄"
            color: devicePicker.window.dim
            font.pixelSize: Sz.t13
        }
    }

    popup: Popup {
        objectName: "devicePopup"
        width: devicePicker.bare ? Math.max(380, devicePicker.width) : devicePicker.width
        x: devicePicker.compact ? devicePicker.width - width : 0
        y: devicePicker.compact ? -height - 6 : devicePicker.height + 2
        padding: 1
        onAboutToShow: devicePicker.refresh()
        background: Rectangle {
            color: Pal.ink09
            border.color: Pal.ink56
            radius: 4
        }
        contentItem: Column {
            ListView {
                objectName: "deviceRows"
                width: parent.width
                height: Math.min(contentHeight, 240)
                clip: true
                model: devicePicker.popup.visible ? devicePicker.delegateModel : null
                currentIndex: devicePicker.highlightedIndex
                ScrollIndicator.vertical: ScrollIndicator {}
            }
            Text {
                objectName: "levelNote"
                visible: !devicePicker.window.phoneOut
                width: parent.width
                padding: 10
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: devicePicker.window.dim
                font.family: devicePicker.window.body
                font.pixelSize: Sz.t13
                text: devicePicker.selectedId === "default"
                      ? "Your computer's volume keys set the level here. Below full volume the sound is no longer bit-perfect."
                      : engine.playing && engine.volumeKeysSet
                        ? "Your computer's volume keys still set the level on this output."
                        : "Plays at full level. Turn the knob on your DAC or amplifier. With no knob, choose System default and use your computer's volume keys."
            }
        }
    }

    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: devicePicker.popup.width - 2
        highlighted: devicePicker.highlightedIndex === index
        background: Rectangle {
            color: parent.highlighted ? Pal.ink50 : Pal.ink09
        }
        contentItem: Text {
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: String(modelData.name) + (String(modelData.id) === "default" && modelData.route
                                            ? "  →  " + String(modelData.route) : "")
            color: devicePicker.window.parchment
            font.family: devicePicker.window.body
            font.pixelSize: Sz.t14
        }
    }
}
