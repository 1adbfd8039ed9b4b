import QtQuick
import "wallnames.js" as Names

// One crate of the Genres grid: up to three sleeves of the shelf stacked like records in a bin, the
// name and count across the front one; a coloured square when there is no picture.
Item {
    id: crate
    objectName: "genreCrate"

    // The wall root and the grid (its tile and cell sizes).
    property Item wall: null
    property Item grid: null
    // Who answers the crate's front (the library; tests hand a stand-in).
    property var fronts: library
    required property int index
    required property string genre
    required property int count

    readonly property bool isRecent: genre === ""
    readonly property bool isSeveral: genre === "\u0001versions"
    readonly property bool synthetic: isRecent || isSeveral
    readonly property string crateKey: genre
    readonly property int tile: grid ? grid.tile : 216

    property var pool: []
    property var bad: []
    readonly property var shown: {
        const out = []
        for (const e of pool) {
            if (out.length >= 4)
                break
            if (bad.indexOf(String(e.cover)) < 0)
                out.push(e)
        }
        return out
    }
    readonly property var four: shown.map(e => String(e.cover))
    property int recentN: 0
    property int unseen: 0
    property int severalN: 0
    readonly property bool hovered: crateHover.hovered

    width: grid ? grid.cellWidth : tile
    height: grid ? grid.cellHeight : tile + 30

    function poolNow() {
        const p = fronts.crateFront(crateKey)
        return p ? p : []
    }
    function countArrivals() {
        const m = wall.genreIndexModel
        recentN = m.recentCount(30)
        unseen = m.arrivalsSince(Number(library.uiVar("newArrivalsSeen", 0)) || 0)
    }
    function groupNum(v) {
        return wall && typeof wall.window.groupNum === "function" ? wall.window.groupNum(v) : String(v)
    }
    function spoiled(u) {
        const s = String(u || "")
        if (s !== "" && bad.indexOf(s) < 0)
            bad = bad.concat([s])
    }
    // An equal answer assigns nothing, so the pictures do not load again.
    function takeFront(fresh) {
        if (JSON.stringify(fresh) !== JSON.stringify(pool))
            pool = fresh
    }
    function recount() {
        if (isRecent)
            countArrivals()
        else if (isSeveral)
            severalN = wall.genreIndexModel.severalCount()
    }

    Component.onCompleted: {
        pool = poolNow()
        recount()
    }
    Connections {
        target: library
        function onShelvesChanged() {
            const fresh = crate.poolNow()
            crate.recount()
            crate.takeFront(fresh)
        }
        function onCratesChanged() { crate.takeFront(crate.poolNow()) }
    }
    // A music folder that was missing is back: the failed pictures get another chance.
    Connections {
        target: typeof drives !== "undefined" ? drives : null
        ignoreUnknownSignals: true
        function onFolderBack() {
            if (crate.bad.length > 0)
                crate.bad = []
        }
    }

    Item {
        id: mosaic
        objectName: "mosaic"
        readonly property int n: Math.min(crate.four.length, 3)
        readonly property real step: n === 3 ? 0.06 : n === 2 ? 0.08 : 0
        readonly property real side: crate.tile * (1 - step * (n - 1))
        x: Math.round((crate.width - width) / 2)
        width: crate.tile
        height: crate.tile
        scale: crate.hovered ? 1.03 : 1.0
        Behavior on scale { NumberAnimation { duration: Sz.brisk; easing.type: Easing.OutCubic } }

        Repeater {
            model: mosaic.n
            delegate: Item {
                id: place
                objectName: "crateSleeve"
                required property int index
                readonly property string cover: index < crate.four.length ? crate.four[index] : ""
                readonly property real darkness: index === 0 ? 0 : index === 1 ? 0.32 : 0.52
                readonly property alias picture: pic
                x: mosaic.width * mosaic.step * index
                y: mosaic.width * mosaic.step * (mosaic.n - 1 - index)
                // The front sleeve is drawn last.
                z: mosaic.n - index
                width: mosaic.side
                height: mosaic.side

                Rectangle {
                    x: -1
                    y: -1
                    width: parent.width + 2
                    height: parent.height + 2
                    radius: 5
                    color: Pal.ink17
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 4
                    color: Pal.ink40
                    clip: true
                    Image {
                        id: pic
                        objectName: "crateImage"
                        anchors.fill: parent
                        source: place.cover === "" ? "" : "image://thumb/" + encodeURIComponent(place.cover)
                        sourceSize: Qt.size(256, 256)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: true
                        // A wide sleeve shows its front, which is its right-hand square.
                        horizontalAlignment: status === Image.Ready && implicitWidth >= 1.5 * implicitHeight
                                             ? Image.AlignRight : Image.AlignHCenter
                        onStatusChanged: if (status === Image.Error) crate.spoiled(place.cover)
                    }
                    Rectangle {
                        objectName: "crateShade"
                        anchors.fill: parent
                        color: "black"
                        opacity: place.darkness
                    }
                    Loader {
                        active: place.index === 0
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        sourceComponent: nameStrip
                    }
                }
            }
        }

        // No picture at all: the crate's own colour with its name.
        Rectangle {
            objectName: "crateSquare"
            readonly property int h: Names.hue(crate.genre)
            visible: mosaic.n === 0
            anchors.fill: parent
            radius: 5
            color: Qt.hsla(h / 360, 0.45, 0.26, 1)
            border.width: 1
            border.color: Qt.hsla(h / 360, 0.45, 0.36, 1)
            Text {
                objectName: "squareName"
                anchors.centerIn: parent
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: crate.wall ? crate.wall.crateName(crate.genre) : crate.genre
                color: Pal.paper07
                font.family: crate.wall ? crate.wall.window.body : "DejaVu Sans"
                font.pixelSize: Sz.t21
            }
        }

        Rectangle {
            objectName: "justIn"
            visible: crate.isRecent && crate.unseen > 0
            anchors.horizontalCenter: parent.horizontalCenter
            y: -9
            z: 10
            height: 18
            width: justInText.implicitWidth + 18
            radius: 2
            color: crate.wall ? crate.wall.window.gold : Pal.paper06
            Text {
                id: justInText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "JUST IN"
                color: Pal.ink40
                font.family: crate.wall ? crate.wall.window.body : "DejaVu Sans"
                font.pixelSize: Sz.t12
                font.letterSpacing: 2.5
            }
        }
    }

    Component {
        id: nameStrip
        Item {
            objectName: "nameStrip"
            height: stripName.height + 21
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Pal.veil01 }
                    GradientStop { position: 0.45; color: Pal.veil03 }
                    GradientStop { position: 1.0; color: Pal.veil04 }
                }
            }
            Text {
                id: stripName
                objectName: "crateName"
                x: 7
                y: 13
                width: Math.max(0, (stripCount.visible ? stripCount.x - 6 : parent.width - 7) - x)
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: crate.wall ? crate.wall.crateName(crate.genre) : crate.genre
                color: crate.hovered || crate.synthetic ? (crate.wall ? crate.wall.window.gold : Pal.paper06) : Pal.grey05
                font.family: crate.wall ? crate.wall.window.body : "DejaVu Sans"
                font.pixelSize: Sz.t15
                font.weight: Font.Medium
            }
            Text {
                id: stripCount
                objectName: "crateCount"
                anchors.right: parent.right
                anchors.rightMargin: 7
                anchors.baseline: stripName.baseline
                visible: text !== ""
                textFormat: Text.PlainText
                text: crate.isRecent ? (crate.recentN > 0 ? "+" + crate.groupNum(crate.recentN) : "")
                    : crate.isSeveral ? (crate.severalN > 0 ? crate.groupNum(crate.severalN) : "")
                    : crate.groupNum(crate.count)
                color: Pal.paper15
                font.family: stripName.font.family
                font.pixelSize: Sz.t12
            }
        }
    }

    HoverHandler { id: crateHover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: crate.open() }

    // Everything is done before the tab changes; the pins come after the filters, whose change
    // clears them.
    function open() {
        const w = wall.window
        const recent = isRecent
        const several = isSeveral
        const g = genre
        const key = crateKey
        const pins = synthetic ? [] : shown.slice(0, Math.min(shown.length, 3)).map(e => String(e.path))
        wall.searchField.focus = false
        w.artistFilter = ""
        w.shelfFilter = synthetic ? "" : g
        if (recent) {
            library.setUiVar("newArrivalsSeen", String(Date.now()))
            unseen = 0
            w.recentWall = true
        }
        w.severalWall = several
        w.cratePins = { key: key, dirs: pins }
        w.libraryTab = "albums"
    }
}
