import QtQuick

// One list for two places: under the other-albums fold, the albums that hold this record's works;
// under the playing track's row, the other performances of the part that plays.
Column {
    id: worksList

    required property var page
    property bool perfMode: false
    readonly property var win: page.window
    readonly property var works: page.worksInfo
    readonly property var perfs: works.perfs
    readonly property var rows: perfMode ? (perfs && perfs.rows ? perfs.rows : []) : (works.others ? works.others : [])

    width: parent ? parent.width : 0
    spacing: 4
    bottomPadding: 22

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }

    function countLine() {
        if (!perfs)
            return "LOADING…"
        let line = rows.length + " PERFORMANCES"
        const known = rows.map(r => Number(r.secs || 0)).filter(s => s > 0)
        if (known.length >= 2) {
            const lo = Math.min.apply(null, known), hi = Math.max.apply(null, known)
            if (lo !== hi)
                line += " · FROM " + works.timeOf(lo) + " TO " + works.timeOf(hi)
        }
        return line
    }

    // Opening the album replaces this list: everything is taken before the open.
    function tapRow(r) {
        const w = win
        const a = r.a
        if (!perfMode) {
            w.openAlbum(a)
            return
        }
        if (r.here === true)
            return
        const i = Number(r.index || 0)
        w.openAlbum(a)
        w.playTrack(i)
    }

    Text {
        objectName: "perfHead"
        visible: worksList.perfMode && worksList.perfs !== null && worksList.perfs !== undefined
        width: worksList.width
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        readonly property var head: worksList.perfs && worksList.perfs.head ? worksList.perfs.head : ({})
        text: worksList.textOf(head.movement) + (worksList.textOf(head.work) !== "" ? "  ·  " + head.work : "")
        color: worksList.win.parchment
        font.family: worksList.win.body
        font.pixelSize: Sz.t15
    }
    Item {
        visible: worksList.perfMode
        width: worksList.width
        height: visible ? countText.implicitHeight + 6 : 0
        Text {
            id: countText
            objectName: "perfCount"
            textFormat: Text.PlainText
            text: worksList.countLine()
            color: worksList.win.dim
            font.family: worksList.win.mono
            font.pixelSize: Sz.t12
            font.letterSpacing: 3
        }
    }

    Repeater {
        model: worksList.rows
        Rectangle {
            id: wrow
            required property var modelData
            required property int index
            readonly property var r: modelData ? modelData : ({})
            readonly property bool here: worksList.perfMode && r.here === true
            objectName: "worksRow" + index
            width: worksList.width
            height: 56
            radius: 6
            color: wrowArea.containsMouse ? Pal.ink13 : "transparent"

            MouseArea {
                id: wrowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: worksList.tapRow(wrow.r)
            }
            Image {
                x: 12
                width: 44
                height: 44
                anchors.verticalCenter: parent.verticalCenter
                source: worksList.textOf(wrow.r.cover)
                sourceSize: Qt.size(88, 88)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                onStatusChanged: {
                    if (status === Image.Error)
                        library.coverUnreadable(String(source))
                }
            }
            Column {
                x: 70
                width: Math.max(0, wrow.width - 230)
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "rowArtist"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: worksList.textOf(wrow.r.artist)
                    color: wrow.here ? worksList.win.gold : worksList.win.parchment
                    font.family: worksList.win.body
                    font.pixelSize: Sz.t15
                }
                Text {
                    objectName: "rowTitle"
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: worksList.textOf(wrow.r.title) + (Number(wrow.r.year || 0) > 0 ? " · " + wrow.r.year : "")
                          + (wrow.here ? " · playing" : "")
                    color: worksList.win.dim
                    font.family: worksList.win.body
                    font.pixelSize: Sz.t13
                }
            }
            Text {
                objectName: "rowRight"
                x: parent.width - 16 - width
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: worksList.perfMode
                      ? (Number(wrow.r.secs || 0) > 0 ? worksList.works.timeOf(Number(wrow.r.secs)) : "")
                      : worksList.works.howOf(wrow.r)
                color: !worksList.perfMode && wrow.r.complete === true ? worksList.win.gold : worksList.win.dim
                font.family: worksList.perfMode ? worksList.win.mono : worksList.win.body
                font.pixelSize: Sz.t13
            }
        }
    }
}
