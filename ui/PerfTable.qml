import QtQuick
import QtQuick.Controls

// Every complete performance part by part: one row each, one column per part, the fastest time of
// each column gold and the slowest red. The names stay in place while the parts scroll sideways.
// A and B are picked here and the part to compare is chosen by its heading; everything else of
// the comparison belongs to the page.
//
// Only the rows and columns in sight, and a few beyond, are made: a thousand performances of a
// work in a hundred parts would otherwise hold the window for seconds and take gigabytes. The
// made rows and columns are slots that each keep their row (column) while the view moves, so a
// step of the scroll rebinds only the slots that came into sight.
Column {
    id: table

    required property var page
    readonly property var win: page.window
    readonly property var rows: page.tableRows
    readonly property var parts: page.parts
    // What of the table the page's scroll shows, from the table's top: the page scrolls as a
    // whole, so it tells. Without it every row is made.
    property real viewTop: 0
    property real viewHeight: Infinity
    // The part heading under the pointer while its text is cut: its tooltip shows at once.
    property Item tipOver: null

    readonly property alias box: tableBox
    readonly property alias flick: hflick

    readonly property int rowH: 34
    readonly property int headH: 44
    readonly property int cellW: 92
    // Rows and columns made beyond each edge of the view.
    readonly property int spareRows: 4
    readonly property int spareCols: 2
    readonly property int madeRows: page.tableShows
                                    ? Math.min(rows.length, Math.ceil(Math.max(0, viewHeight) / rowH) + 2 * spareRows + 1)
                                    : 0
    readonly property int firstRow: Math.max(0, Math.min(rows.length - madeRows,
                                                         Math.floor((viewTop - tableBox.y - headH) / rowH) - spareRows))
    readonly property int madeCols: page.tableShows
                                    ? Math.min(parts.length, Math.ceil(hflick.width / cellW) + 2 * spareCols + 1)
                                    : 0
    readonly property int firstCol: Math.max(0, Math.min(parts.length - madeCols,
                                                         Math.floor(hflick.contentX / cellW) - spareCols))

    // The row (column) slot k holds: of the made ones, the one equal to k modulo their number.
    function slotted(k, first, made) {
        return made > 0 ? first + (((k - first) % made) + made) % made : -1
    }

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
        readonly property int cellW: table.cellW
        width: table.width
        height: table.visible ? table.headH + table.rowH * table.rows.length + 16 : 0

        Item {
            id: names
            objectName: "tableNames"
            width: tableBox.nameW
            height: tableBox.height
            Repeater {
                model: table.madeRows
                delegate: Item {
                    id: nameItem
                    required property int index
                    readonly property int row: table.slotted(index, table.firstRow, table.madeRows)
                    // Read from the list itself: a model of maps would copy each row, album and all.
                    readonly property var modelData: row >= 0 && row < table.rows.length ? table.rows[row] : null
                    readonly property string letter: modelData ? table.page.letterOf(modelData) : ""
                    objectName: "tableName"
                    y: table.headH + row * table.rowH
                    width: tableBox.nameW - 12
                    height: table.rowH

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
                            onClicked: {
                                if (nameItem.modelData)
                                    table.page.togglePick(nameItem.modelData)
                            }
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
                        text: nameItem.modelData ? table.page.performer(nameItem.modelData.artist)
                                                   + (nameItem.modelData.year > 0 ? "  " + nameItem.modelData.year : "")
                                                 : ""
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
            contentWidth: table.parts.length * table.cellW
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.horizontal: QeScrollBar {}

            Item {
                id: tableHead
                objectName: "tableHead"
                width: hflick.contentWidth
                height: table.headH
                Repeater {
                    model: table.madeCols
                    delegate: Item {
                        id: headCell
                        required property int index
                        readonly property int col: table.slotted(index, table.firstCol, table.madeCols)
                        readonly property var modelData: col >= 0 && col < table.parts.length ? table.parts[col] : null
                        readonly property string title: modelData && modelData.title ? String(modelData.title) : ""
                        readonly property bool chosen: table.page.partCol === col && table.page.pickA !== null
                        objectName: "tableHeadCell"
                        x: col * table.cellW
                        width: table.cellW
                        height: table.headH
                        Text {
                            id: label
                            objectName: "tableHeadLabel"
                            readonly property int col: headCell.col
                            width: table.cellW - 8
                            height: table.headH
                            rightPadding: 8
                            bottomPadding: 6
                            verticalAlignment: Text.AlignBottom
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: headCell.title !== "" ? headCell.title : "Part " + (headCell.col + 1)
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
                                onClicked: table.page.partCol = headCell.col
                                onDoubleClicked: table.page.partCol = headCell.col
                            }
                        }
                    }
                }
            }

            Item {
                objectName: "tableCells"
                width: hflick.contentWidth
                height: tableBox.height
                Repeater {
                    model: table.madeRows
                    delegate: Item {
                        id: cellRow
                        required property int index
                        readonly property int row: table.slotted(index, table.firstRow, table.madeRows)
                        readonly property var perf: row >= 0 && row < table.rows.length ? table.rows[row] : null
                        objectName: "tableRow"
                        y: table.headH + row * table.rowH
                        width: hflick.contentWidth
                        height: table.rowH
                        Repeater {
                            model: table.madeCols
                            delegate: Text {
                                id: cell
                                required property int index
                                readonly property int col: table.slotted(index, table.firstCol, table.madeCols)
                                readonly property int row: cellRow.row
                                readonly property int s: cellRow.perf ? table.page.secsOf(cellRow.perf, col) : 0
                                readonly property var ex: table.page.extremes[col]
                                readonly property bool fast: !!ex && s > 0 && s === ex.lo
                                readonly property bool slowest: !!ex && s > 0 && s === ex.hi
                                objectName: "tableCell"
                                x: col * table.cellW
                                width: table.cellW
                                height: table.rowH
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
                                    width: table.cellW - 6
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
        // The label's slot may go to another part under the pointer while the parts scroll.
        visible: table.tipOver !== null && table.tipOver.truncated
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
