import QtQuick
import "wallnames.js" as Names

// An artist of the search results: the face, the name and how many albums.
Item {
    id: ff

    property string who: ""
    // Albums of the artist's own; 0 is a composer whose music is only on others' records.
    property int n: 0
    // The Artists grid's face counter.
    property int tick: 0
    property var window: null
    // The results pane: a tap calls its openArtist.
    property var results: null
    readonly property bool hovered: ffHover.hovered
    readonly property string countLine: n === 0 ? "composer" : Names.albums(n)

    width: 120
    height: 150

    ArtistFace {
        id: ffFace
        objectName: "findFaceDisc"
        x: Math.round((ff.width - width) / 2)
        y: 8
        side: 88
        decodePx: 176
        initialPx: Sz.t26
        name: ff.who
        tick: ff.tick
        hovered: ff.hovered
        gold: ff.window ? ff.window.gold : Pal.paper06
        body: ff.window ? ff.window.body : "DejaVu Sans"
    }
    Text {
        objectName: "findFaceName"
        x: 4
        y: 104
        width: 112
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        text: ff.who
        color: ff.hovered ? ffFace.gold : (ff.window ? ff.window.parchment : Pal.paper13)
        font.family: ffFace.body
        font.pixelSize: Sz.t14
    }
    Text {
        objectName: "findFaceCount"
        y: 124
        width: 120
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.PlainText
        text: ff.countLine
        color: ff.window ? ff.window.dim : Pal.paper07
        font.family: ffFace.body
        font.pixelSize: Sz.t12
    }
    HoverHandler { id: ffHover; cursorShape: Qt.PointingHandCursor }
    TapHandler {
        onTapped: {
            if (ff.results && typeof ff.results.openArtist === "function")
                ff.results.openArtist(ff.who)
        }
    }
}
