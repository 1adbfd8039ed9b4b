import QtQuick

// Under the artist: the quiet edition line with the versions chip, the box chip and the others
// text that open their folds further down the page, and the put-back line of a record the
// listener took out of its versions. Everything is read from the page's data items.
Column {
    id: edition

    required property var page
    readonly property var window: page.window
    readonly property var editionInfo: page.editionInfo
    readonly property var versionsInfo: page.versionsInfo
    readonly property var worksInfo: page.worksInfo
    readonly property int othersN: worksInfo.others ? worksInfo.others.length : 0
    readonly property bool quietShown: editionInfo.has && !page.compact
    readonly property bool apart: !!versionsInfo.data && versionsInfo.data.apart === true

    property alias editionLine: editionLine
    property alias quietLine: quietLine
    property alias editionChip: editionChip
    property alias chipText: chipText
    property alias boxChip: boxChip
    property alias boxChipText: boxChipText
    property alias othersText: othersText
    property alias putBack: putBack

    spacing: page.compact ? 9 : 14
    // Hidden as a whole when neither line shows, so the head column keeps no gap for it.
    visible: editionLine.shown || apart

    Row {
        id: editionLine
        objectName: "editionLine"
        // Written from the data: a child of a hidden row always reports itself hidden.
        readonly property bool shown: edition.quietShown || edition.versionsInfo.badgeKind !== ""
                                      || edition.versionsInfo.box !== null || edition.othersN > 0
        visible: shown
        height: shown ? implicitHeight : 0
        spacing: 12

        Text {
            id: quietLine
            objectName: "quietLine"
            anchors.verticalCenter: parent.verticalCenter
            visible: edition.quietShown
            readonly property real room: {
                let w = edition.width
                if (editionChip.visible)
                    w -= editionChip.width + editionLine.spacing
                if (boxChip.visible)
                    w -= boxChip.width + editionLine.spacing
                if (othersText.visible)
                    w -= othersText.width + editionLine.spacing
                return Math.max(160, w)
            }
            width: Math.min(lineTm.advanceWidth + 1, room)
            textFormat: Text.PlainText
            text: edition.editionInfo.line
            color: edition.window.dim
            font.family: edition.window.mono
            font.pixelSize: Sz.t13
            wrapMode: Text.WordWrap
            TextMetrics {
                id: lineTm
                font: quietLine.font
                text: quietLine.text
            }
        }

        Rectangle {
            id: editionChip
            objectName: "editionChip"
            anchors.verticalCenter: parent.verticalCenter
            visible: edition.versionsInfo.badgeKind !== ""
            width: chipText.implicitWidth + 16
            height: 18
            radius: 3
            opacity: chipHov.hovered ? 1.0 : 0.85
            gradient: Gradient {
                GradientStop { position: 0.0; color: Pal.shine01 }
                GradientStop { position: 1.0; color: Pal.shine02 }
            }
            Text {
                id: chipText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: edition.versionsInfo.badgeN + (edition.versionsInfo.badgeKind === "cds" ? " CDS" : " VERSIONS") + " ↓"
                color: Pal.ink17
                font.family: edition.window.mono
                font.pixelSize: Sz.t11
                font.letterSpacing: 2
            }
            HoverHandler {
                id: chipHov
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: edition.page.openFold("versions")
            }
        }

        Rectangle {
            id: boxChip
            objectName: "boxChip"
            anchors.verticalCenter: parent.verticalCenter
            visible: edition.versionsInfo.box !== null
            width: boxChipText.implicitWidth + 16
            height: 18
            radius: 3
            color: "transparent"
            border.width: 1
            border.color: edition.window.gold
            opacity: boxChipHov.hovered ? 1.0 : 0.85
            Text {
                id: boxChipText
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: edition.versionsInfo.box
                      ? "CD " + edition.versionsInfo.boxHere + " OF " + Number(edition.versionsInfo.box.discs || 0) + " ↓" : ""
                color: edition.window.gold
                font.family: edition.window.mono
                font.pixelSize: Sz.t11
                font.letterSpacing: 2
            }
            HoverHandler {
                id: boxChipHov
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: edition.page.openFold("box")
            }
        }

        Text {
            id: othersText
            objectName: "othersText"
            anchors.verticalCenter: parent.verticalCenter
            visible: edition.othersN > 0
            textFormat: Text.PlainText
            text: "This music on " + edition.othersN + " other album" + (edition.othersN === 1 ? "" : "s") + " ↓"
            color: othHov.hovered ? Pal.paper14 : edition.window.gold
            font.family: edition.window.body
            font.pixelSize: Sz.t13
            HoverHandler {
                id: othHov
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: edition.page.openFold("others")
            }
        }
    }

    Text {
        id: putBack
        objectName: "putBack"
        visible: edition.apart
        height: visible ? implicitHeight : 0
        width: Math.min(implicitWidth, edition.width)
        textFormat: Text.PlainText
        text: "You took this out of the versions of the album · Put it back ›"
        color: apHov.hovered ? edition.window.gold : edition.window.dim
        font.family: edition.window.body
        font.pixelSize: Sz.t13
        wrapMode: Text.WordWrap
        HoverHandler {
            id: apHov
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: edition.page.later("setNotAVersion", [edition.window.npPath, false])
        }
    }
}
