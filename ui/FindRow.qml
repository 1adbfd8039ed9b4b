import QtQuick

// One result shown as a line: a track, a shelf or a playlist. The square shows the album's picture,
// its colour, or a glyph.
Item {
    id: fr

    property string head: ""
    property string sub: ""
    property string glyph: ""
    property color tint: Pal.ink46
    property string art: ""
    // The results pane, whose search box gives up the focus before the row acts.
    property var results: null
    readonly property var window: results ? results.window : null
    readonly property bool hovered: frHover.hovered

    signal picked()

    width: parent ? parent.width : 0
    height: 56

    Rectangle {
        objectName: "findRowPlate"
        anchors.fill: parent
        radius: 8
        color: fr.hovered ? Pal.ink40 : "transparent"
    }
    Rectangle {
        id: square
        objectName: "findRowSquare"
        x: 6
        width: 42
        height: 42
        anchors.verticalCenter: parent.verticalCenter
        radius: 4
        clip: true
        color: fr.glyph !== "" ? Pal.ink40 : fr.tint
        border.width: fr.glyph !== "" ? 1 : 0
        border.color: Pal.gold10
        Text {
            objectName: "findRowGlyph"
            anchors.centerIn: parent
            visible: fr.glyph !== ""
            textFormat: Text.PlainText
            text: fr.glyph
            color: fr.window ? fr.window.gold : Pal.paper06
            font.pixelSize: Sz.t18
        }
        Image {
            objectName: "findRowArt"
            anchors.fill: parent
            visible: fr.art !== "" && status === Image.Ready
            source: fr.art
            asynchronous: true
            cache: true
            sourceSize: Qt.size(84, 84)
            fillMode: Image.PreserveAspectCrop
            onStatusChanged: if (status === Image.Error) library.coverUnreadable(String(source))
        }
    }
    Text {
        objectName: "findRowHead"
        x: square.x + square.width + 14
        y: 8
        width: Math.max(0, fr.width - x - 10)
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: fr.head
        color: fr.hovered ? (fr.window ? fr.window.gold : Pal.paper06) : (fr.window ? fr.window.parchment : Pal.paper13)
        font.family: fr.window ? fr.window.body : "DejaVu Sans"
        font.pixelSize: Sz.t16
    }
    Text {
        objectName: "findRowSub"
        x: square.x + square.width + 14
        y: 31
        width: Math.max(0, fr.width - x - 10)
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: fr.sub
        color: fr.window ? fr.window.dim : Pal.paper07
        font.family: fr.window ? fr.window.body : "DejaVu Sans"
        font.pixelSize: Sz.t13
    }
    HoverHandler { id: frHover; cursorShape: Qt.PointingHandCursor }
    TapHandler {
        onTapped: {
            if (fr.results)
                fr.results.dropFocus()
            fr.picked()
        }
    }
}
