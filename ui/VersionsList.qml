import QtQuick
import QtQuick.Controls

// The versions of the record under its tracklist: the column head, one block per edition with its
// rows, and the two lines that split the record on the wall. Everything is read from the page's
// versions item. Rows are kept by their key across answers and only get their new map, so a row
// being looked at (its menu, a selection in its details) is left as it is.
Column {
    id: list

    required property var page
    readonly property var vi: page.versionsInfo
    readonly property var win: vi.window
    // No rows at all during a blind test: a hidden row would still tell its version to a screen reader.
    readonly property bool rowsShown: !(vi.cmpOpen && (!vi.cmpShowRows || vi.blindOn))

    // The layout every row and the column head share.
    readonly property QtObject cols: QtObject {
        readonly property real w: list.width
        readonly property bool narrow: w < 640
        readonly property real rest: Math.max(300, w - 256)
        readonly property real wVer: 0.36 * rest
        readonly property real wRel: 0.30 * rest
        readonly property real wRul: 0.34 * rest
        readonly property real rulX: 44 + wVer + 10 + wRel + 10
        readonly property real wNarrow: w - 116
        readonly property real rulNarrow: Math.max(70, Math.min(300, wNarrow - 116))
    }

    readonly property alias colHead: colHead
    readonly property alias panel: panel
    readonly property alias foldedLine: foldedLine
    readonly property alias compareLink: compareLink
    readonly property alias blocks: blocks
    readonly property alias separateLine: separateLine
    readonly property alias cdsLine: cdsLine

    visible: vi.open && vi.groups.length > 0
    spacing: 10
    bottomPadding: 22

    // ---- The rows by key ------------------------------------------------------------------------
    // Groups and rows of the answer by the key of their list entry.
    readonly property var byKey: {
        const out = {}
        if (!rowsShown)
            return out
        let gi = 0
        for (const g of vi.groups) {
            out["g|" + gi] = g
            for (const r of (g && g.rows ? g.rows : [])) {
                let k = "r|" + vi.rowKey(r)
                while (out[k] !== undefined)
                    k += "#"
                out[k] = r
            }
            gi += 1
        }
        return out
    }
    function entries() {
        const out = []
        if (!rowsShown)
            return out
        let gi = 0
        const seen = {}
        for (const g of vi.groups) {
            out.push({ key: "g|" + gi, kind: "group", firstOfAll: gi === 0 })
            for (const r of (g && g.rows ? g.rows : [])) {
                let k = "r|" + vi.rowKey(r)
                while (seen[k] !== undefined)
                    k += "#"
                seen[k] = true
                out.push({ key: k, kind: "row", firstOfAll: false })
            }
            gi += 1
        }
        return out
    }
    // Brings the model in line with the answer, moving and keeping the entries that stay.
    function sync() {
        const want = entries()
        for (let i = 0; i < want.length; ++i) {
            if (i < entryModel.count && entryModel.get(i).key === want[i].key) {
                if (entryModel.get(i).firstOfAll !== want[i].firstOfAll)
                    entryModel.setProperty(i, "firstOfAll", want[i].firstOfAll)
                continue
            }
            let j = -1
            for (let k = i + 1; k < entryModel.count; ++k) {
                if (entryModel.get(k).key === want[i].key) {
                    j = k
                    break
                }
            }
            if (j >= 0) {
                entryModel.move(j, i, 1)
                entryModel.setProperty(i, "firstOfAll", want[i].firstOfAll)
            } else {
                entryModel.insert(i, want[i])
            }
        }
        if (entryModel.count > want.length)
            entryModel.remove(want.length, entryModel.count - want.length)
    }
    ListModel {
        id: entryModel
    }
    Connections {
        target: list.vi
        function onGroupsChanged() { list.sync() }
    }
    onRowsShownChanged: sync()
    Component.onCompleted: sync()

    component HeadWord: Text {
        property var win: null
        textFormat: Text.PlainText
        color: win ? win.dim : Pal.paper07
        font.family: win ? win.mono : "DejaVu Sans Mono"
        font.pixelSize: Sz.t10
        font.letterSpacing: 1.5
    }

    // ---- The comparison of this record, and the list folded under it -------------------------
    ComparePanel {
        id: panel
        vi: list.vi
        width: list.width
        Component.onCompleted: list.vi.cmpPanel = panel
    }
    Rectangle {
        id: foldedLine
        objectName: "foldedLine"
        visible: list.vi.cmpOpen && !list.vi.cmpShowRows && !list.vi.blindOn
        width: list.width
        height: foldedText.implicitHeight + 20
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Pal.ink51
        Text {
            id: foldedText
            objectName: "foldedText"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, changeLink.x - 12 - x)
            textFormat: Text.PlainText
            text: list.vi.blindOn ? "" : "Comparing " + list.vi.cmpRows.length + " of " + list.vi.count + " versions"
            color: list.win.dim
            font.family: list.win.body
            font.pixelSize: Sz.t14
            elide: Text.ElideRight
        }
        Text {
            id: changeLink
            objectName: "changeVersions"
            x: parent.width - 16 - width
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: "Change versions \u203a"
            color: changeArea.containsMouse ? list.win.parchment : list.win.gold
            font.family: list.win.body
            font.pixelSize: Sz.t14
            MouseArea {
                id: changeArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: list.vi.cmpShowRows = true
            }
        }
    }

    // ---- Column head ----------------------------------------------------------------------------
    Item {
        id: colHead
        objectName: "colHead"
        readonly property bool shown: list.rowsShown && list.vi.count > 1 && !list.cols.narrow
        visible: shown
        width: list.width
        height: shown ? headVersion.implicitHeight + 4 : 0

        HeadWord {
            id: headVersion
            win: list.win
            x: 44
            text: "VERSION"
        }
        HeadWord {
            win: list.win
            x: 44 + list.cols.wVer + 10
            text: "VS THE REFERENCE"
        }
        HeadWord {
            win: list.win
            objectName: "headLo"
            x: list.cols.rulX
            text: String(list.vi.lufsLo)
            font.letterSpacing: 1
        }
        HeadWord {
            win: list.win
            objectName: "headHi"
            x: list.cols.rulX
            width: Math.max(0, list.cols.wRul - 54)
            horizontalAlignment: Text.AlignRight
            text: String(list.vi.lufsHi)
            font.letterSpacing: 0
        }
        HeadWord {
            win: list.win
            x: list.cols.rulX + list.cols.wRul - 50
            width: 50
            horizontalAlignment: Text.AlignRight
            text: "LUFS"
        }
        HeadWord {
            win: list.win
            x: list.cols.rulX + list.cols.wRul + 10
            width: 44
            horizontalAlignment: Text.AlignRight
            text: "DR"
        }
        HeadWord {
            win: list.win
            x: list.cols.rulX + list.cols.wRul + 64
            width: 52
            horizontalAlignment: Text.AlignRight
            text: "PEAK"
        }
    }

    // ---- Groups and rows ------------------------------------------------------------------------
    Column {
        id: blocks
        objectName: "blocks"
        width: list.width
        visible: list.rowsShown
        Repeater {
            id: blockRepeater
            model: entryModel
            delegate: Item {
                id: entry
                required property string key
                required property string kind
                required property bool firstOfAll
                readonly property int gap: kind === "group" ? (firstOfAll ? 0 : 10) : 2
                readonly property Item body: loader.item
                width: list.width
                height: gap + (loader.item ? loader.item.height : 0)
                Loader {
                    id: loader
                    y: entry.gap
                    width: list.width
                    sourceComponent: entry.kind === "group" ? groupHead : versionRow
                    readonly property var value: list.byKey[entry.key]
                }
            }
        }
    }
    Component {
        id: groupHead
        Item {
            readonly property var g: parent ? parent.value : null
            readonly property string entryKind: "group"
            width: list.width
            height: headText.implicitHeight + 10
            Text {
                id: headText
                objectName: "groupHead"
                y: 4
                width: parent.width
                textFormat: Text.PlainText
                text: {
                    const g = parent.g
                    if (!g || !g.edition || !g.edition.gid)
                        return "Edition not identified"
                    const ed = list.page.editionInfo
                    return ed ? ed.lineOf(g.edition, g.badge, true) : ""
                }
                color: list.win.gold
                font.family: list.win.mono
                font.pixelSize: Sz.t11
                font.letterSpacing: 1
                wrapMode: Text.WordWrap
            }
            Rectangle {
                y: parent.height - 1
                width: parent.width
                height: 1
                color: Pal.ink51
            }
        }
    }
    Component {
        id: versionRow
        VersionRow {
            readonly property string entryKind: "row"
            vi: list.vi
            cols: list.cols
            r: parent ? parent.value : null
        }
    }

    // ---- The compare link: only picks the answer still lists, so it never offers what it cannot start
    Text {
        id: compareLink
        objectName: "compareLink"
        visible: list.vi.livePicks.length >= 2 && (!list.vi.cmpOpen || list.vi.cmpShowRows)
        textFormat: Text.PlainText
        text: "Compare " + list.vi.livePicks.length + " \u203a"
        color: linkArea.containsMouse ? list.win.parchment : list.win.gold
        font.family: list.win.body
        font.pixelSize: Sz.t16
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: list.vi.startCompare()
        }
    }

    // ---- The wall ---------------------------------------------------------------------------------
    component WallLine: Text {
        id: wl
        property var win: null
        signal tapped()
        textFormat: Text.PlainText
        color: wlArea.containsMouse ? (win ? win.gold : Pal.paper06) : (win ? win.dim : Pal.paper07)
        font.family: win ? win.body : "DejaVu Sans"
        font.pixelSize: Sz.t13
        MouseArea {
            id: wlArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: wl.tapped()
        }
    }
    WallLine {
        id: separateLine
        win: list.win
        objectName: "separateLine"
        readonly property bool separated: !!list.vi.data && list.vi.data.separated === true
        visible: list.rowsShown && (list.vi.count > 1 || separated)
        text: separated ? "Shown separately on the wall · Group them again ›" : "Show these separately on the wall ›"
        onTapped: {
            if (list.vi.lib)
                list.vi.lib.setShowSeparately(String(list.win.npPath), !separated)
        }
    }
    WallLine {
        id: cdsLine
        win: list.win
        objectName: "cdsLine"
        readonly property bool apart: !!list.vi.data && list.vi.data.cdsApart === true
        visible: list.rowsShown && list.vi.box === null && !!list.vi.data && Number(list.vi.data.partOf || 0) > 1
        text: apart ? "Each CD has its own tile on the wall · Gather the CDs again ›" : "Show the CDs separately on the wall ›"
        onTapped: {
            if (list.vi.lib)
                list.vi.lib.setCdsApart(String(list.win.npPath), !apart)
        }
    }
}
