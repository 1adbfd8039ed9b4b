import QtQuick

// One performance on the work page: the album's picture, who plays, the album and its year, and
// at the right its length or what it holds of the work. A tap opens the album.
Rectangle {
    id: row

    required property var modelData
    // The work page the row stands on.
    property var host: null
    readonly property var win: host.window
    readonly property real endWidth: Math.min(rowEndM.advanceWidth + 2, width * 0.4)
    // Reported once: the library repairs a damaged cached picture by itself.
    property bool coverReported: false

    objectName: "perfRow"
    width: parent ? parent.width : 0
    height: 62
    radius: 6
    color: rowHover.hovered ? Pal.ink13 : "transparent"

    function endText() {
        const r = modelData
        if (r.complete)
            return row.host.timeOf(r.secs)
        if (row.host.parts.length > 0)
            return row.host.partNames(r)
        const canons = row.host.work && row.host.work.canons ? row.host.work.canons.length : 0
        if (canons >= 2 && r.works < canons)
            return r.works + " of " + canons
        return r.parts === 1 ? "1 part" : r.parts + " parts"
    }

    HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.win.openAlbum(row.modelData.a) }

    Image {
        objectName: "perfCover"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        source: row.modelData.cover
        sourceSize: Qt.size(96, 96)
        fillMode: Image.PreserveAspectCrop
        clip: true
        asynchronous: true
        cache: true
        onStatusChanged: {
            if (status === Image.Error && !row.coverReported) {
                row.coverReported = true
                library.coverUnreadable(String(source))
            }
        }
    }

    Column {
        objectName: "perfText"
        x: 72
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - 72 - Math.max(130, row.endWidth + 40)
        Text {
            objectName: "perfPerformer"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: row.host.performer(row.modelData.artist)
            color: row.win.parchment
            font.family: row.win.body
            font.pixelSize: Sz.t16
        }
        Text {
            objectName: "perfAlbum"
            width: parent.width
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: row.modelData.title + (row.modelData.year > 0 ? "  ·  " + row.modelData.year : "")
            color: row.win.dim
            font.family: row.win.body
            font.pixelSize: Sz.t13
        }
    }

    Text {
        id: rowEnd
        objectName: "rowEnd"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: row.endWidth
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: row.endText()
        color: row.win.dim
        font.family: row.modelData.complete ? row.win.mono : row.win.body
        font.pixelSize: Sz.t14
    }
    TextMetrics {
        id: rowEndM
        font: rowEnd.font
        text: rowEnd.text
    }
}
