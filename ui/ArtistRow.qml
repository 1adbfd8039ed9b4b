import QtQuick

// One row of the artists list: a small face, the name (with "composer" after it off the Composers
// tab) and the number of albums at the right.
Item {
    id: row
    objectName: "artistRow"

    property Item wall: null
    property int tick: 0
    required property int index
    required property string name
    required property int albCount
    required property bool composerWord
    readonly property bool hovered: rowHover.hovered
    readonly property bool composerShown: composerWord && wall.window.libraryTab !== "composers"

    height: 64

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: row.hovered ? Pal.ink40 : "transparent"
    }
    ArtistFace {
        id: small
        objectName: "rowFace"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        side: 44
        decodePx: 96
        initialPx: Sz.t18
        fan: false
        ring: false
        name: row.name
        tick: row.tick
        body: row.wall.window.body
    }
    // The name gives way to the word "composer", and both to the count, so none overlap.
    Text {
        id: rowName
        objectName: "rowName"
        x: small.x + small.width + 16
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, alCount.x - 16 - x - (row.composerShown ? composer.implicitWidth + 4 : 0))
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: row.composerShown ? row.name + "  " : row.name
        color: row.hovered ? row.wall.window.gold : row.wall.window.parchment
        font.family: row.wall.window.body
        font.pixelSize: Sz.t16
    }
    Text {
        id: composer
        objectName: "rowComposer"
        x: rowName.x + Math.min(rowName.contentWidth, rowName.width) + 4
        anchors.baseline: rowName.baseline
        visible: row.composerShown
        textFormat: Text.PlainText
        text: "composer"
        color: row.wall.window.dim
        font.family: row.wall.window.body
        font.pixelSize: Sz.t12
        font.italic: true
    }
    Text {
        id: alCount
        objectName: "alCount"
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        text: row.albCount > 0 ? String(row.albCount) : ""
        color: row.wall.window.dim
        font.family: row.wall.window.body
        font.pixelSize: Sz.t13
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Pal.ink40
        opacity: 0.6
    }
    HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.wall.openArtistFace(row.name) }
}
