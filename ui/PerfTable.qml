import QtQuick
import QtQuick.Controls

// Every complete performance part by part: one row each, one column per part, the fastest time of
// each column gold and the slowest red. The names stay in place while the parts scroll sideways.
// A and B are picked here and the part to compare is chosen by its heading; everything else of
// the comparison belongs to the page.
Column {
    id: table

    required property var page
    readonly property var win: page.window
    readonly property var rows: page.tableRows
    readonly property var parts: page.parts
    // Each row's seconds per part, made once per answer or order.
    readonly property var grid: rows.map(r => parts.map((p, c) => page.secsOf(r, c)))
    // The part heading under the pointer while its text is cut: its tooltip shows at once.
    property Item tipOver: null

    readonly property alias box: tableBox
    readonly property alias flick: hflick

    objectName: "perfTable"
    visible: page.tableShows
    spacing: 6

    Item { objectName: "tableSpacer"; width: 1; height: 14 }

    Row {
        objectName: "tableLegend"
        spacing: 18
        Text {
            textFormat: Text.PlainText
            text: "EVERY PART, SIDE BY SIDE"
            color: table.win.dim
            font.family: table.win.mono
            font.pixelSize: Sz.t12
            font.letterSpacing: 3
        }
        Text {
            textFormat: Text.PlainText
            text: "fastest"
            color: table.win.gold
            font.family: table.win.body
            font.pixelSize: Sz.t13
        }
        Text {
            textFormat: Text.PlainText
            text: "slowest"
            color: table.page.slow
            font.family: table.win.body
            font.pixelSize: Sz.t13
        }
    }

    Item {
        id: tableBox
        objectName: "tableBox"
        readonly property int nameW: 220
        readonly property int cellW: 92
        width: table.width
        height: table.visible ? 44 + 34 * table.rows.length + 16 : 0

        Column {
            id: names
            objectName: "tableNames"
            width: tableBox.nameW
            Item { width: 1; height: 44 }
            Repeater {
                model: table.rows.length
                delegate: Item {
                    id: nameItem
                    required property int index
                    // Read from the list itself: a model of maps would copy each row, album and all.
                    readonly property var modelData: table.rows[index]
                    readonly property string letter: table.page.letterOf(modelData)
                    objectName: "tableName"
                    width: tableBox.nameW - 12
                    height: 34

                    Rectangle {
                        id: pickDot
                        objectName: "pickDot"
                        readonly property color fill: nameItem.letter === "A" ? Pal.gold23
                                                      : nameItem.letter === "B" ? Pal.blue02 : "transparent"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22
                        height: 22
                        radius: 11
                        color: fill
                        border.width: 1
                        border.color: nameItem.letter !== "" ? fill : dotArea.containsMouse ? table.win.gold : Pal.gold03
                        Text {
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: nameItem.letter
                            color: Pal.ink17
                            font.family: table.win.body
                            font.pixelSize: Sz.t13
                        }
                        MouseArea {
                            id: dotArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: table.page.togglePick(nameItem.modelData)
                        }
                        ToolTip.visible: dotArea.containsMouse && nameItem.letter === ""
                        ToolTip.delay: 500
                        ToolTip.text: "Pick for comparison"
                    }
                    Text {
                        objectName: "tableNameText"
                        x: 30
                        width: parent.width - 30
                        height: parent.height
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        text: table.page.performer(nameItem.modelData.artist)
                              + (nameItem.modelData.year > 0 ? "  " + nameItem.modelData.year : "")
                        color: table.win.parchment
                        font.family: table.win.body
                        font.pixelSize: Sz.t14
                    }
                }
            }
        }

        Flickable {
            id: hflick
            objectName: "tableParts"
            x: tableBox.nameW
            width: Math.max(0, tableBox.width - tableBox.nameW)
            height: tableBox.height
            clip: true
            contentWidth: table.parts.length * tableBox.cellW
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: QeScrollBar {}

            Row {
                id: tableHead
                objectName: "tableHead"
                height: 44
                Repeater {
                    model: table.parts
                    delegate: Item {
                        id: headCell
                        required property var modelData
                        required property int index
                        readonly property string title: modelData && modelData.title ? String(modelData.title) : ""
                        readonly property bool chosen: table.page.partCol === index && table.page.pickA !== null
                        objectName: "tableHeadCell"
                        width: tableBox.cellW
                        height: 44
                        Text {
                            id: label
                            objectName: "tableHeadLabel"
                            width: tableBox.cellW - 8
                            height: 44
                            rightPadding: 8
                            bottomPadding: 6
                            verticalAlignment: Text.AlignBottom
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: headCell.title !== "" ? headCell.title : "Part " + (headCell.index + 1)
                            color: headCell.chosen ? table.win.gold
                                                   : labelArea.containsMouse ? table.win.parchment : table.win.dim
                            font.underline: headCell.chosen
                            font.family: table.win.body
                            font.pixelSize: Sz.t12
                            MouseArea {
                                id: labelArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onContainsMouseChanged: {
                                    if (containsMouse && label.truncated)
                                        table.tipOver = label
                                    else if (table.tipOver === label)
                                        table.tipOver = null
                                }
                                // A quick second tap on another heading chooses that one too.
                                onClicked: table.page.partCol = headCell.index
                                onDoubleClicked: table.page.partCol = headCell.index
                            }
                        }
                    }
                }
            }

            Column {
                objectName: "tableCells"
                y: 44
                Repeater {
                    model: table.rows.length
                    delegate: Row {
                        id: cellRow
                        required property int index
                        readonly property var secs: table.grid[index]
                        objectName: "tableRow"
                        height: 34
                        Repeater {
                            model: table.parts.length
                            delegate: Text {
                                id: cell
                                required property int index
                                readonly property int s: cellRow.secs ? cellRow.secs[index] : 0
                                readonly property var ex: table.page.extremes[index]
                                readonly property bool fast: !!ex && s > 0 && s === ex.lo
                                readonly property bool slowest: !!ex && s > 0 && s === ex.hi
                                objectName: "tableCell"
                                width: tableBox.cellW
                                height: 34
                                leftPadding: 8
                                verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                                text: s > 0 ? table.page.timeOf(s) : "\u00b7"
                                color: fast ? table.win.gold : slowest ? table.page.slow
                                     : s > 0 ? table.win.parchment : Pal.grey04
                                font.family: table.win.mono
                                font.pixelSize: Sz.t13
                                Rectangle {
                                    objectName: "cellMark"
                                    z: -1
                                    visible: cell.fast || cell.slowest
                                    x: 3
                                    y: 3
                                    width: tableBox.cellW - 6
                                    height: 28
                                    radius: 4
                                    color: cell.fast ? Qt.rgba(0.94, 0.78, 0.45, 0.12) : Qt.rgba(0.79, 0.47, 0.35, 0.14)
                                }
                            }
                        }
                    }
                }
            }
        }

        // Shift and the ordinary wheel move the parts sideways, towards the first part when rolled
        // away; without Shift the wheel is the page's.
        MouseArea {
            objectName: "tableWheel"
            x: hflick.x
            width: hflick.width
            height: hflick.height
            acceptedButtons: Qt.NoButton
            onWheel: wheel => {
                if (!(wheel.modifiers & Qt.ShiftModifier)) {
                    wheel.accepted = false
                    return
                }
                const most = Math.max(0, hflick.contentWidth - hflick.width)
                hflick.contentX = Math.max(0, Math.min(most, hflick.contentX - table.win.wheelPx(wheel, false)))
                wheel.accepted = true
            }
        }

        Rectangle {
            objectName: "tableSeparator"
            x: tableBox.nameW - 1
            width: 1
            height: tableBox.height
            color: Pal.ink13
        }
    }

    ToolTip {
        objectName: "tableHeadTip"
        parent: table.tipOver !== null ? table.tipOver : table
        visible: table.tipOver !== null
        delay: 0
        contentItem: Text {
            textFormat: Text.PlainText
            text: table.tipOver !== null ? table.tipOver.text : ""
            color: table.win.parchment
            font.family: table.win.body
            font.pixelSize: Sz.t12
        }
    }
}
