import QtQuick

// The choosers of a disc on the record page, each shown only when the disc offers a real choice:
// the two areas of a SACD, the records of a Blu-ray, and the ways (copies or streams) of a
// DVD-Audio disc or of the chosen Blu-ray record. Records and ways are read off the GUI thread;
// each request carries a ticket and only the answer to the latest one counts.
Column {
    id: formats

    required property var page
    readonly property var window: page.window
    readonly property var first: {
        const a = window ? window.album : null
        return a && a.tracklist && a.tracklist.length > 0 ? a.tracklist[0] : null
    }

    readonly property alias areaRow: areaRow
    readonly property alias bdRecords: bdRecords
    readonly property alias dvdaWays: dvdaWays

    spacing: 14

    function restartOn(t, play) {
        const pos = engine.position
        const wasPaused = engine.paused
        play()
        if (pos > 0)
            engine.seek(pos)
        if (wasPaused)
            engine.pause()
        window.maybeQueueNext()
    }

    Row {
        id: areaRow
        objectName: "areaRow"
        spacing: 8
        readonly property int mchCh: formats.first && formats.first.mchChannels ? Number(formats.first.mchChannels) : 0
        readonly property string mchName: mchCh === 6 ? "5.1" : mchCh === 5 ? "5.0" : mchCh + "ch"
        property bool mchNative: false
        function recheck() {
            mchNative = engine.outputSupportsChannels(mchCh)
        }
        onMchChChanged: recheck()
        Component.onCompleted: recheck()
        visible: !!formats.first && formats.first.sacd === true && mchCh > 2 && formats.first.hasStereo === true

        Repeater {
            model: [{ area: 0 }, { area: 1 }]
            Rectangle {
                id: areaChip
                required property var modelData
                readonly property bool lit: formats.window.npActiveArea === modelData.area
                objectName: "area" + modelData.area
                width: areaText.implicitWidth + 26
                height: 30
                radius: 15
                border.width: 1
                color: lit ? formats.window.gold : Pal.grey02
                border.color: lit ? formats.window.gold : Pal.ink56
                Text {
                    id: areaText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: areaChip.modelData.area === 0 ? "Stereo"
                                                        : areaRow.mchName + (areaRow.mchNative ? "" : " → downmix")
                    color: areaChip.lit ? Pal.ink17 : formats.window.dim
                    font.family: formats.window.body
                    font.pixelSize: Sz.t13
                }
                TapHandler {
                    onTapped: formats.window.playArea(areaChip.modelData.area)
                }
            }
        }
    }

    Column {
        id: bdRecords
        objectName: "bdRecords"
        width: formats.width
        spacing: 6
        readonly property string disc: formats.first && formats.first.bluray ? String(formats.first.bdDisc ? formats.first.bdDisc : "") : ""
        property var list: []
        readonly property int current: formats.first && formats.first.record ? Number(formats.first.record) : 0
        property int ticket: 0
        visible: list.length > 1

        function refresh() {
            ticket += 1
            list = []
            engine.requestBlurayRecords(disc, ticket)
        }
        function pick(rec) {
            if (disc === "" || rec === current)
                return
            library.chooseBlurayRecord(disc, rec)
            const a = library.albumByDir(disc)
            if (a && a.path)
                formats.window.album = formats.window.albumWithTracks(a)
            refresh()
        }
        // Asked once at completion; the changes while the column is being made are part of that.
        property bool ready: false
        onDiscChanged: if (ready) refresh()
        Component.onCompleted: {
            ready = true
            refresh()
        }

        Connections {
            target: engine
            function onBlurayRecordsReady(t, recs) {
                if (t === bdRecords.ticket)
                    bdRecords.list = recs
            }
        }

        Text {
            text: "IN THIS BOX"
            textFormat: Text.PlainText
            color: formats.window.gold
            font.family: formats.window.mono
            font.pixelSize: Sz.t10
            font.letterSpacing: 2
            bottomPadding: 4
        }
        Flow {
            width: parent.width
            spacing: 8
            Repeater {
                model: bdRecords.list
                Rectangle {
                    id: recChip
                    required property var modelData
                    readonly property bool lit: Number(modelData.record) === bdRecords.current
                    objectName: "record" + modelData.record
                    height: 30
                    radius: 15
                    width: recRow.implicitWidth + 26
                    border.width: 1
                    color: lit ? Pal.ink41 : (recHover.hovered ? Pal.ink33 : "transparent")
                    border.color: lit ? formats.window.gold : Pal.ink66
                    Row {
                        id: recRow
                        anchors.centerIn: parent
                        spacing: 7
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: recChip.modelData.tracks + " tracks"
                            color: recChip.lit ? formats.window.parchment : formats.window.dim
                            font.family: formats.window.body
                            font.pixelSize: Sz.t14
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: String(recChip.modelData.label)
                            color: recChip.lit ? formats.window.gold : Pal.gold13
                            font.family: formats.window.mono
                            font.pixelSize: Sz.t11
                        }
                    }
                    HoverHandler {
                        id: recHover
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: bdRecords.pick(Number(recChip.modelData.record))
                    }
                }
            }
        }
    }

    Column {
        id: dvdaWays
        objectName: "dvdaWays"
        width: formats.width
        spacing: 2
        readonly property string iso: formats.first && formats.first.dvda ? String(formats.first.iso ? formats.first.iso : "") : ""
        readonly property string bdDisc: formats.first && formats.first.bluray ? String(formats.first.bdDisc ? formats.first.bdDisc : "") : ""
        readonly property int bdRecord: formats.first && formats.first.bluray && formats.first.record ? Number(formats.first.record) : 0
        property var ways: []
        property int chosen: -1
        property int ticket: 0
        visible: ways.length > 1

        function refresh() {
            ticket += 1
            // Emptied first: while a new disc is read a tap must not send the old disc's index.
            ways = []
            chosen = -1
            engine.requestWays(bdDisc !== "" ? "" : iso, bdDisc, bdRecord, ticket)
        }
        function isLit(w) {
            return chosen >= 0 ? Number(w.index) === chosen : w.best === true
        }
        function pick(idx) {
            const w = formats.window
            const t = w.npList && w.npIndex >= 0 && w.npIndex < w.npList.length ? w.npList[w.npIndex] : null
            const sounding = engine.playing || engine.paused
            if (bdDisc !== "") {
                engine.setBlurayChoice(bdDisc, bdRecord, idx)
                chosen = idx
                const times = engine.blurayTrackTimes(bdDisc, bdRecord, idx)
                const a = w.album
                if (a && a.tracklist && times && times.length === a.tracklist.length) {
                    const tl = []
                    for (let k = 0; k < a.tracklist.length; ++k) {
                        const row = Object.assign({}, a.tracklist[k])
                        row.time = times[k].time
                        row.playlist = times[k].playlist
                        tl.push(row)
                    }
                    const copy = Object.assign({}, a)
                    copy.tracklist = tl
                    w.album = copy
                }
                if (t && t.bluray && t.bdDisc === bdDisc && sounding)
                    formats.restartOn(t, () => engine.playBluray(t.bdDisc, t.record ? t.record : 0, t.track))
                return
            }
            if (iso === "")
                return
            engine.setDvdAudioChoice(iso, idx)
            chosen = idx
            if (t && t.dvda && t.iso === iso && sounding)
                formats.restartOn(t, () => engine.playDvdAudio(t.iso, t.track))
        }
        property bool ready: false
        onIsoChanged: if (ready) refresh()
        onBdDiscChanged: if (ready) refresh()
        onBdRecordChanged: if (ready) refresh()
        Component.onCompleted: {
            ready = true
            refresh()
        }

        Connections {
            target: engine
            function onWaysReady(t, w, c) {
                if (t === dvdaWays.ticket) {
                    dvdaWays.ways = w
                    dvdaWays.chosen = c
                }
            }
            function onDeviceChanged() {
                areaRow.recheck()
                dvdaWays.refresh()
            }
        }

        Text {
            text: "ON THIS DISC"
            textFormat: Text.PlainText
            color: formats.window.gold
            font.family: formats.window.mono
            font.pixelSize: Sz.t10
            font.letterSpacing: 2
            bottomPadding: 6
        }
        Repeater {
            model: dvdaWays.ways
            Rectangle {
                id: wayRow
                required property var modelData
                readonly property bool lit: dvdaWays.isLit(modelData)
                objectName: "way" + modelData.index
                width: dvdaWays.width
                height: 34
                radius: 6
                color: wayHover.hovered ? Pal.ink33 : "transparent"
                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    Rectangle {
                        width: 12
                        height: 12
                        radius: 6
                        anchors.verticalCenter: parent.verticalCenter
                        color: "transparent"
                        border.width: 1
                        border.color: wayRow.lit ? formats.window.gold : Pal.gold03
                        Rectangle {
                            anchors.centerIn: parent
                            width: 6
                            height: 6
                            radius: 3
                            visible: wayRow.lit
                            color: formats.window.gold
                        }
                    }
                    Text {
                        width: 150
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: String(wayRow.modelData.label)
                        color: wayRow.lit ? formats.window.parchment : formats.window.dim
                        font.family: formats.window.body
                        font.pixelSize: Sz.t15
                    }
                    Text {
                        width: 150
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: wayRow.modelData.detail ? String(wayRow.modelData.detail) : ""
                        color: Pal.gold13
                        font.family: formats.window.mono
                        font.pixelSize: Sz.t11
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.PlainText
                        text: wayRow.modelData.note ? String(wayRow.modelData.note) : ""
                        color: wayRow.lit ? formats.window.gold : Pal.gold13
                        font.family: formats.window.body
                        font.pixelSize: Sz.t13
                    }
                }
                HoverHandler {
                    id: wayHover
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: dvdaWays.pick(Number(wayRow.modelData.index))
                }
            }
        }
    }
}
