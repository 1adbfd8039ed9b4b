import QtQuick
import Qt5Compat.GraphicalEffects
import "wallnames.js" as Names

// One artist's round face: the photo when the library has one, a collection name's fan of sleeves,
// or the initial on the name's own colour. The grid, the list and the search results each set its
// size and what it may show; every form asks the library again whenever its counter moves.
Item {
    id: face

    property string name: ""
    // The counter of the view that owns this face: only its change matters.
    property int tick: 0
    property int side: 162
    property int decodePx: 264
    property int initialPx: Sz.t56
    // Whether a collection name may show its fan (the list never asks for one).
    property bool fan: true
    // Whether the gold ring shows on hover.
    property bool ring: true
    property bool hovered: false
    property color gold: Pal.paper06
    property string body: "DejaVu Sans"

    readonly property string faceUrl: {
        tick
        return name !== "" ? String(library.artistFace(name) || "") : ""
    }
    // Each entry a picture address of one sleeve; only asked while there is no photo.
    property var crate: {
        tick
        if (!fan || faceUrl !== "" || name === "")
            return []
        const c = library.artistCrate(name)
        return c ? c.slice(0, 5) : []
    }
    readonly property int hue: Names.hue(name)
    readonly property string initial: Names.initial(name)
    readonly property color ground: crate.length > 0 ? Pal.ink40 : Qt.hsla(hue / 360, 0.22, 0.17, 1)
    readonly property bool photoShown: photo.status === Image.Ready
    readonly property int sleeves: Math.min(5, crate.length)

    width: side
    height: side

    Item {
        id: content
        objectName: "faceContent"
        anchors.fill: parent
        layer.enabled: true
        layer.effect: OpacityMask { maskSource: faceMask }

        Rectangle {
            objectName: "faceGround"
            anchors.fill: parent
            color: face.ground
        }
        Repeater {
            model: face.sleeves > 0 ? face.crate.slice(0, face.sleeves) : []
            delegate: Item {
                id: fanSleeve
                objectName: "fanSleeve"
                required property int index
                required property var modelData
                readonly property real off: index - (face.sleeves - 1) / 2
                readonly property real s: 0.46 * face.side
                x: (face.side - s) / 2
                y: 0.24 * face.side + Math.abs(off) * 0.025 * face.side
                z: 10 - 2 * Math.abs(off)
                width: s
                height: s
                transform: Rotation {
                    origin.x: fanSleeve.s / 2
                    origin.y: fanSleeve.s
                    angle: fanSleeve.off * 11
                }
                Image {
                    anchors.fill: parent
                    source: String(fanSleeve.modelData)
                    asynchronous: true
                    cache: true
                    sourceSize: Qt.size(160, 160)
                    fillMode: Image.PreserveAspectCrop
                }
                Rectangle {
                    objectName: "fanShade"
                    anchors.fill: parent
                    color: Pal.grey02
                    opacity: 0.14 * Math.abs(fanSleeve.off)
                }
            }
        }
        Text {
            objectName: "faceInitial"
            anchors.centerIn: parent
            visible: !face.photoShown && face.crate.length === 0
            textFormat: Text.PlainText
            text: face.initial
            color: Pal.paper07
            font.family: face.body
            font.pixelSize: face.initialPx
        }
        Image {
            id: photo
            objectName: "facePhoto"
            anchors.fill: parent
            source: face.faceUrl
            asynchronous: true
            cache: true
            sourceSize: Qt.size(face.decodePx, face.decodePx)
            fillMode: Image.PreserveAspectCrop
            // A portrait keeps the head.
            verticalAlignment: Image.AlignTop
            horizontalAlignment: Image.AlignHCenter
        }
    }
    Rectangle {
        id: faceMask
        visible: false
        layer.enabled: true
        anchors.fill: parent
        radius: face.side / 2
        color: "black"
    }
    Rectangle {
        objectName: "faceRing"
        anchors.fill: parent
        radius: face.side / 2
        color: "transparent"
        border.width: face.ring && face.hovered ? 1.5 : 0
        border.color: face.gold
    }
}
