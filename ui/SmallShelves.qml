import QtQuick

// The shelves too small for a crate, as a flowing row of words after the last crate.
Item {
    id: small
    objectName: "smallShelves"

    property Item wall: null
    property var model: null
    readonly property bool any: words.count > 0

    visible: any
    height: any ? flow.height + 96 : 0

    Text {
        y: 22
        textFormat: Text.PlainText
        text: "SMALLER SHELVES"
        color: small.wall.window.gold
        font.family: small.wall.window.body
        font.pixelSize: Sz.t13
        font.letterSpacing: 3
    }
    Rectangle {
        y: 46
        width: small.width
        height: 1
        color: Pal.ink40
    }
    Flow {
        id: flow
        y: 60
        width: small.width
        spacing: 6
        Repeater {
            id: words
            model: small.model
            delegate: Item {
                id: word
                objectName: "smallShelf"
                required property string genre
                required property int count
                width: wordRow.width + 24
                height: 36
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: wordHover.hovered ? Pal.ink40 : "transparent"
                }
                Row {
                    id: wordRow
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 7
                    Text {
                        id: wordName
                        objectName: "smallName"
                        textFormat: Text.PlainText
                        text: word.genre
                        color: wordHover.hovered ? small.wall.window.gold : small.wall.window.parchment
                        font.family: small.wall.window.body
                        font.pixelSize: Sz.t15
                    }
                    Text {
                        objectName: "smallCount"
                        anchors.baseline: wordName.baseline
                        textFormat: Text.PlainText
                        text: String(word.count)
                        color: small.wall.window.dim
                        font.family: small.wall.window.body
                        font.pixelSize: Sz.t12
                    }
                }
                HoverHandler { id: wordHover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    onTapped: {
                        const w = small.wall.window
                        const g = word.genre
                        small.wall.searchField.focus = false
                        w.artistFilter = ""
                        w.shelfFilter = g
                        w.libraryTab = "albums"
                    }
                }
            }
        }
    }
}
