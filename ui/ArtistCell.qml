import QtQuick

// One cell of the Artists grid: the face with the name under it and, off the Composers tab, the
// word "composer". The whole cell takes the pointer.
Item {
    id: cell
    objectName: "faceCell"

    property Item wall: null
    property int face: 162
    property int tick: 0
    required property int index
    required property string name
    required property bool composerWord
    readonly property bool hovered: cellHover.hovered
    readonly property bool composerShown: composerWord && wall.window.libraryTab !== "composers"

    ArtistFace {
        id: disc
        objectName: "faceDisc"
        x: Math.round((cell.width - width) / 2)
        side: cell.face
        decodePx: 264
        initialPx: Sz.t56
        name: cell.name
        tick: cell.tick
        hovered: cell.hovered
        gold: cell.wall.window.gold
        body: cell.wall.window.body
        scale: cell.hovered ? 1.04 : 1.0
        Behavior on scale { NumberAnimation { duration: Sz.brisk; easing.type: Easing.OutCubic } }
    }
    Text {
        objectName: "faceName"
        x: 8
        y: cell.face + 12
        width: cell.width - 16
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: cell.name
        color: cell.hovered ? cell.wall.window.gold : cell.wall.window.parchment
        font.family: cell.wall.window.body
        font.pixelSize: Sz.t15
    }
    Text {
        objectName: "faceComposer"
        y: cell.face + 12 + Sz.t15 + 8
        width: cell.width
        horizontalAlignment: Text.AlignHCenter
        visible: cell.composerShown
        textFormat: Text.PlainText
        text: "composer"
        color: cell.wall.window.dim
        font.family: cell.wall.window.body
        font.pixelSize: Sz.t12
        font.italic: true
    }
    HoverHandler { id: cellHover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: cell.wall.openArtistFace(cell.name) }
}
