import QtQuick

// The record page's left column: the sleeve large, one face at a time (front, back, booklet
// pages, disc, and last the visualiser), the arrows and dots that turn the faces, and the face's
// name. Which faces exist and which one shows belong to the window; the column keeps no state.
Item {
    id: sleeve

    required property var page
    readonly property var window: page.window
    // The full-screen view of the faces is not in the window yet: until it is, the sleeve's tap
    // and the expand button do nothing.
    readonly property bool lightboxOn: page.lightboxOn === true
    readonly property var face: window.curFace ? window.curFace : ({ k: "front" })
    readonly property int faceCount: window.faces ? window.faces.length : 0
    property alias coverBox: coverBox
    property alias cover: cover
    property alias npFront: npFront
    property alias npSleeve: npSleeve
    property alias expandButton: expand
    property alias leftArrow: leftArrow
    property alias rightArrow: rightArrow
    property alias caption: caption
    property alias dots: dots
    property alias counter: counter
    property alias torn: torn

    function turn(step) {
        const n = faceCount
        if (n <= 0)
            return
        window.pageIndex = (window.faceIdx + n + step) % n
    }

    function pickFace(i) {
        window.pageIndex = i
        const f = window.faces[i]
        if (f && f.want !== undefined && window.npGid !== "")
            library.fetchArtNow(window.npGid, [], window.npPath)
    }

    Item {
        id: coverBox
        objectName: "coverBox"
        readonly property int side: Math.max(160, Math.min(410, sleeve.width - 44, sleeve.height - 72 - 92))
        width: side
        height: side
        x: Math.round((sleeve.width - side) / 2)
        y: Math.max(72, Math.round((sleeve.height - side) / 2) - 20)

        Rectangle {
            objectName: "groundShadow"
            visible: !cover.bare
            width: cover.width * 0.9
            height: 46
            radius: 12
            x: (cover.width - width) / 2
            y: cover.height - 14
            gradient: Gradient {
                GradientStop { position: 0.0; color: Pal.veil03 }
                GradientStop { position: 0.5; color: Pal.veil02 }
                GradientStop { position: 1.0; color: Pal.veil01 }
            }
        }

        Rectangle {
            id: cover
            objectName: "cover"
            readonly property bool hasCover: !!sleeve.window.album && sleeve.window.album.cover !== undefined
                                             && sleeve.window.album.cover !== null && String(sleeve.window.album.cover) !== ""
            readonly property bool bare: hasCover && String(sleeve.window.album.cover).indexOf("cassette-") >= 0
            anchors.fill: parent
            radius: 6
            clip: true
            color: npFront.visible && sleeve.face.k === "front" ? "transparent"
                   : (sleeve.window.album && sleeve.window.album.base ? sleeve.window.album.base : Pal.ink46)

            TapHandler {
                objectName: "sleeveTap"
                enabled: sleeve.face.k !== "viz" && sleeve.lightboxOn
                onTapped: sleeve.window.openLightbox()
            }

            Item {
                objectName: "frontLayer"
                anchors.fill: parent
                visible: sleeve.face.k === "front"

                Image {
                    id: npFront
                    objectName: "npFront"
                    anchors.fill: parent
                    source: cover.hasCover ? String(sleeve.window.album.cover) : ""
                    visible: cover.hasCover && status !== Image.Error
                    fillMode: Image.PreserveAspectCrop
                    sourceSize.width: 512
                    sourceSize.height: 512
                    asynchronous: true
                    horizontalAlignment: status === Image.Ready && implicitWidth >= 1.5 * implicitHeight
                                         ? Image.AlignRight : Image.AlignHCenter
                    onStatusChanged: {
                        if (status === Image.Error)
                            library.coverUnreadable(String(source))
                    }
                }

                Item {
                    id: npSleeve
                    objectName: "npSleeve"
                    readonly property int textBottom: sleeve.window.lightboxList && sleeve.window.lightboxList.length > 0 ? 58 : 28
                    readonly property int titleWidth: width - 52
                    readonly property int titlePx: Math.max(Sz.t14, Math.round(Sz.t36 * Math.min(1, titleWidth / 358)))
                    readonly property int titleLines: Math.max(2, Math.floor((height * 0.95 - textBottom - 25) / (titlePx * 1.25)))
                    anchors.fill: parent
                    visible: !cover.hasCover || npFront.status === Image.Error

                    Rectangle {
                        width: npSleeve.width * 0.5
                        height: width
                        radius: width / 2
                        x: npSleeve.width * 0.12
                        y: npSleeve.height * 0.12
                        color: sleeve.window.album && sleeve.window.album.accent ? sleeve.window.album.accent : Pal.gold22
                    }

                    Column {
                        x: 26
                        width: npSleeve.width - 52
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: npSleeve.textBottom
                        spacing: 6

                        Text {
                            objectName: "sleeveArtist"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: (sleeve.window.album && sleeve.window.album.artist ? String(sleeve.window.album.artist) : "").toUpperCase()
                            color: sleeve.window.dim
                            font.family: sleeve.window.body
                            font.pixelSize: Sz.t13
                            font.letterSpacing: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "sleeveTitle"
                            width: parent.width
                            textFormat: Text.PlainText
                            text: sleeve.window.album && sleeve.window.album.title ? String(sleeve.window.album.title) : ""
                            color: sleeve.window.parchment
                            font.family: sleeve.window.body
                            font.weight: Font.Medium
                            font.pixelSize: npSleeve.titlePx
                            wrapMode: Text.WordWrap
                            elide: Text.ElideRight
                            maximumLineCount: npSleeve.titleLines
                        }
                    }
                }
            }

            TornCorner {
                id: torn
                objectName: "sleeveTorn"
                anchors.fill: parent
                visible: sleeve.face.k === "front" && !!sleeve.window.album && sleeve.window.album.notAllHere === true
                label: (sleeve.window.album && sleeve.window.album.nahClicks === true) || sleeve.page.nahClicksAt !== ""
                       ? "SOUND FLAWS" : "NOT ALL HERE"
                leg: 0.36
                labelSize: 13
                labelFamily: sleeve.window.body
            }

            Item {
                objectName: "backLayer"
                anchors.fill: parent
                visible: sleeve.face.k === "back"
                Image {
                    objectName: "backImage"
                    anchors.fill: parent
                    anchors.margins: 4
                    source: sleeve.window.npBackArt
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: 640
                    sourceSize.height: 640
                    asynchronous: true
                }
            }

            Item {
                objectName: "bookletLayer"
                anchors.fill: parent
                visible: sleeve.face.k === "booklet"
                Image {
                    objectName: "bookletImage"
                    anchors.fill: parent
                    anchors.margins: 6
                    // A page still on its way has no number, and an Image is never given an undefined address.
                    source: sleeve.face.k === "booklet" && sleeve.face.pg !== undefined && sleeve.window.npBooklet.length > 0
                            ? String(sleeve.window.npBooklet[sleeve.face.pg]) : ""
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: 820
                    sourceSize.height: 820
                    asynchronous: true
                }
            }

            Item {
                objectName: "discLayer"
                anchors.fill: parent
                visible: sleeve.face.k === "disc"
                Image {
                    objectName: "discImage"
                    anchors.fill: parent
                    anchors.margins: 6
                    source: sleeve.window.npDiscArt
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: 820
                    sourceSize.height: 820
                    asynchronous: true
                }
            }

            Text {
                objectName: "waitingNote"
                anchors.centerIn: parent
                visible: sleeve.face.want !== undefined
                textFormat: Text.PlainText
                text: "on its way…"
                color: sleeve.window.dim
                font.family: sleeve.window.body
                font.pixelSize: 15
                font.italic: true
            }

            // The visualiser face, placed once the visualiser is in the module; until then the last
            // face shows the record's ground.
            Loader {
                id: vizHost
                objectName: "vizHost"
                anchors.fill: parent
                // The face's own visibility follows this host's: its activity says when to show.
                visible: item !== null && item.active === true
                Component.onCompleted: {
                    const url = Qt.resolvedUrl("SleeveVisualiser.qml")
                    if (Qt.createComponent(url).status === Component.Ready)
                        setSource(url, { window: sleeve.window })
                }
                // While a comparison of this record takes Left and Right, the face leaves them to it.
                Binding {
                    target: vizHost.item
                    when: vizHost.item !== null
                    property: "arrowsTaken"
                    value: !!sleeve.page.versionsInfo && sleeve.page.versionsInfo.cmpKeys === true
                }
            }

            Rectangle {
                objectName: "gloss"
                anchors.fill: parent
                visible: !cover.bare
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.06) }
                    GradientStop { position: 0.30; color: Qt.rgba(1, 1, 1, 0) }
                }
            }
        }
    }

    Rectangle {
        id: expand
        objectName: "expandButton"
        visible: sleeve.window.lightboxList && sleeve.window.lightboxList.length > 0
        enabled: sleeve.lightboxOn
        opacity: enabled ? 1 : 0.4
        width: 34
        height: 34
        radius: 7
        color: Pal.veil05
        border.width: 1
        border.color: Pal.ink57
        x: coverBox.x + 12
        y: coverBox.y + coverBox.height - 12 - height
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: "⤢"
            color: Pal.paper03
            font.pixelSize: Sz.t16
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: sleeve.window.openLightbox()
        }
    }

    Text {
        id: leftArrow
        objectName: "leftArrow"
        textFormat: Text.PlainText
        text: "‹"
        color: sleeve.window.parchment
        font.pixelSize: Sz.t56
        anchors.right: coverBox.left
        anchors.rightMargin: 2
        anchors.verticalCenter: coverBox.verticalCenter
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: sleeve.turn(-1)
        }
    }

    Text {
        id: rightArrow
        objectName: "rightArrow"
        textFormat: Text.PlainText
        text: "›"
        color: sleeve.window.parchment
        font.pixelSize: Sz.t56
        anchors.left: coverBox.right
        anchors.leftMargin: 2
        anchors.verticalCenter: coverBox.verticalCenter
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: sleeve.turn(1)
        }
    }

    Column {
        objectName: "captionColumn"
        anchors.top: coverBox.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: coverBox.horizontalCenter
        spacing: 12

        Text {
            id: caption
            objectName: "faceCaption"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: sleeve.window.faceName(sleeve.face)
            color: sleeve.window.dim
            font.family: sleeve.window.body
            font.pixelSize: Sz.t13
            horizontalAlignment: Text.AlignHCenter
        }

        Row {
            id: dots
            objectName: "faceDots"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: sleeve.faceCount <= 12
            spacing: 9
            Repeater {
                model: sleeve.faceCount
                Rectangle {
                    id: dot
                    required property int index
                    readonly property var face: sleeve.window.faces[index] ? sleeve.window.faces[index] : ({})
                    readonly property bool notHereYet: face.want !== undefined
                    width: 8
                    height: 8
                    radius: 4
                    color: index === sleeve.window.faceIdx ? sleeve.window.gold : Pal.gold05
                    opacity: notHereYet ? 0.35 : 1
                    border.width: notHereYet ? 1 : 0
                    border.color: Pal.gold05
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: sleeve.pickFace(dot.index)
                    }
                }
            }
        }

        Text {
            id: counter
            objectName: "faceCounter"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: sleeve.faceCount > 12
            textFormat: Text.PlainText
            text: (sleeve.window.faceIdx + 1) + " / " + sleeve.faceCount
            color: sleeve.window.dim
            font.family: sleeve.window.mono
            font.pixelSize: Sz.t12
        }
    }
}
