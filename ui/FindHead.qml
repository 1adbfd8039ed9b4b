import QtQuick

// The head of one group of the search results: its name, and "See all " with the group's size
// when the group holds more than it shows.
Item {
    id: fh

    property string kind: ""
    property string label: ""
    property int shown: 0
    // The results pane: its total, its finder and the search box it takes the focus from.
    property var results: null
    readonly property int all: results ? results.total(kind) : 0
    readonly property var window: results ? results.window : null

    width: parent ? parent.width : 0
    height: shown > 0 ? 44 : 0
    visible: shown > 0

    Text {
        objectName: "findHeadLabel"
        x: 0
        y: 18
        textFormat: Text.PlainText
        text: fh.label
        color: fh.window ? fh.window.gold : Pal.paper06
        font.family: fh.window ? fh.window.body : "DejaVu Sans"
        font.pixelSize: Sz.t13
        font.letterSpacing: 3
    }
    Text {
        id: seeAll
        objectName: "findHeadSeeAll"
        anchors.right: parent.right
        y: 16
        visible: fh.all > fh.shown
        textFormat: Text.PlainText
        // Counts read the same for every listener: twelve thousand is 12,000.
        text: "See all " + Number(fh.all).toLocaleString(Qt.locale("en_US"), "f", 0)
        color: seeAllHover.hovered ? (fh.window ? fh.window.gold : Pal.paper06)
                                   : (fh.window ? fh.window.dim : Pal.paper07)
        font.family: fh.window ? fh.window.body : "DejaVu Sans"
        font.pixelSize: Sz.t14
        HoverHandler { id: seeAllHover; cursorShape: Qt.PointingHandCursor }
        TapHandler {
            onTapped: {
                if (!fh.results)
                    return
                fh.results.dropFocus()
                fh.results.finder.seeAll(fh.kind)
            }
        }
    }
    Rectangle {
        objectName: "findHeadRule"
        y: 40
        width: fh.width
        height: 1
        color: Pal.ink40
    }
}
