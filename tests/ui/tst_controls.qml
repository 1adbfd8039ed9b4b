import QtQuick
import QtQuick.Controls
import QtTest
import QuenletUi

// The shared controls: menu frame, menu entries, a text field's right-click menu, the scroll bar.
TestCase {
    id: testCase
    name: "SharedControls"
    width: 600
    height: 500
    visible: true
    when: windowShown

    // A window with the shell's three members that menu entries read.
    Component {
        id: shellLike
        Window {
            property color gold: "#112233"
            property color dim: "#445566"
            property string body: "DejaVu Serif"
            width: 400
            height: 300
            visible: true
            QeMenu {
                id: menu
                QeMenuItem { text: "Plain" }
                QeMenuItem { text: "Off"; enabled: false }
            }
            property alias menu: menu
        }
    }

    Component {
        id: menuWith
        QeMenu {
            property alias first: first
            QeMenuItem { id: first; text: "One" }
        }
    }

    Component {
        id: looseItem
        QeMenuItem { text: "Loose" }
    }

    Component {
        id: twoFields
        Column {
            property alias a: a
            property alias b: b
            property int aFinished: 0
            spacing: 10
            TextField {
                id: a
                width: 300
                onEditingFinished: parent.aFinished += 1
                QeFieldMenu { field: a }
            }
            TextField {
                id: b
                width: 300
            }
        }
    }

    Component {
        id: barOf
        Item {
            width: 200
            height: 300
            property alias bar: bar
            QeScrollBar {
                id: bar
                orientation: Qt.Vertical
                x: 184
                height: 140
                size: 0.3
            }
        }
    }

    Component {
        id: scrolledList
        ListView {
            width: 200
            height: 200
            model: 200
            delegate: Text { text: index; height: 20 }
            ScrollBar.vertical: QeScrollBar {}
        }
    }

    function menuOf(fieldMenu) {
        for (let i = 0; i < fieldMenu.data.length; ++i) {
            if (String(fieldMenu.data[i]).indexOf("QeMenu") === 0)
                return fieldMenu.data[i]
        }
        return null
    }

    function test_menuFrame() {
        const menu = createTemporaryObject(menuWith, testCase)
        compare(menu.topPadding, 7)
        compare(menu.bottomPadding, 7)
        compare(menu.background.implicitWidth, 176)
        verify(Qt.colorEqual(menu.background.color, Pal.ink17))
        compare(menu.background.border.width, 1)
        verify(Qt.colorEqual(menu.background.border.color, Pal.ink61))
        compare(menu.background.radius, 9)
        menu.popup(testCase, 10, 10)
        tryCompare(menu, "opened", true)
        compare(menu.width, 176)
        menu.close()
    }

    // A wider entry widens the menu.
    function test_wideEntryWidensTheMenu() {
        const menu = createTemporaryObject(menuWith, testCase)
        menu.first.text = "An entry whose label runs far wider than the narrowest menu"
        menu.popup(testCase, 10, 10)
        tryCompare(menu, "opened", true)
        verify(menu.width > 176, String(menu.width))
        menu.close()
    }

    function test_menuItemLook() {
        const menu = createTemporaryObject(menuWith, testCase)
        const item = menu.first
        compare(item.implicitHeight, 34)
        compare(item.leftPadding, 18)
        compare(item.rightPadding, 18)
        compare(item.contentItem.textFormat, Text.PlainText)
        compare(item.contentItem.font.pixelSize, 15)
        menu.popup(testCase, 10, 10)
        tryCompare(menu, "opened", true)
        compare(item.background.radius, 6)
        compare(item.background.x, 6)
        compare(item.background.width, item.width - 12)
        verify(Qt.colorEqual(item.background.color, "transparent"))
        item.highlighted = true
        verify(Qt.colorEqual(item.background.color, Pal.ink56))
        menu.close()
    }

    // Until its menu is shown an entry has no window and draws with the window's own values.
    function test_menuItemBeforeItsWindow() {
        const item = createTemporaryObject(looseItem, null)
        compare(item.win, null)
        verify(Qt.colorEqual(item.contentItem.color, Pal.paper07))
        compare(item.contentItem.font.family, "DejaVu Sans")
        item.highlighted = true
        verify(Qt.colorEqual(item.contentItem.color, Pal.paper06))
        item.enabled = false
        verify(Qt.colorEqual(item.contentItem.color, Pal.gold03))
    }

    function test_menuItemColoursByState_data() {
        return [
            { tag: "at rest", index: 0, highlighted: false, colour: "#445566" },
            { tag: "highlighted", index: 0, highlighted: true, colour: "#112233" },
            { tag: "disabled", index: 1, highlighted: false, colour: Pal.gold03 },
            { tag: "disabled stays quiet when highlighted", index: 1, highlighted: true, colour: Pal.gold03 },
        ]
    }
    function test_menuItemColoursByState(data) {
        const w = createTemporaryObject(shellLike, null)
        waitForRendering(w.contentItem)
        w.menu.popup(w.contentItem, 10, 10)
        tryCompare(w.menu, "opened", true)
        const item = w.menu.itemAt(data.index)
        compare(item.win, w)
        compare(item.contentItem.font.family, "DejaVu Serif")
        item.highlighted = data.highlighted
        verify(Qt.colorEqual(item.contentItem.color, data.colour),
               String(item.contentItem.color) + " is not " + data.colour)
        w.menu.close()
    }

    // Which entries of a field's menu can act, by the field's state.
    function test_fieldMenuEntries_data() {
        return [
            { tag: "empty field", text: "", select: false, readOnly: false, cut: false, copy: false, all: false },
            { tag: "text, nothing selected", text: "words", select: false, readOnly: false, cut: false, copy: false, all: true },
            { tag: "a selection", text: "words", select: true, readOnly: false, cut: true, copy: true, all: true },
            { tag: "read-only with a selection", text: "words", select: true, readOnly: true, cut: false, copy: true, all: true },
        ]
    }
    function test_fieldMenuEntries(data) {
        const pair = createTemporaryObject(twoFields, testCase)
        const field = pair.a
        field.text = data.text
        field.readOnly = data.readOnly
        if (data.select)
            field.selectAll()
        const menu = menuOf(findQeFieldMenu(field))
        verify(menu !== null)
        compare(menu.focus, false)
        compare(menu.itemAt(0).text, "Cut")
        compare(menu.itemAt(1).text, "Copy")
        compare(menu.itemAt(2).text, "Paste")
        compare(menu.itemAt(3).text, "Select all")
        compare(menu.itemAt(0).enabled, data.cut)
        compare(menu.itemAt(1).enabled, data.copy)
        compare(menu.itemAt(2).enabled, field.canPaste)
        compare(menu.itemAt(3).enabled, data.all)
    }

    function findQeFieldMenu(field) {
        for (let i = 0; i < field.children.length; ++i) {
            if (String(field.children[i]).indexOf("QeFieldMenu") === 0)
                return field.children[i]
        }
        return null
    }

    // The menu opens without taking the focus: the field keeps it, and its editing does not end.
    function test_rightClickKeepsTheFieldEditing() {
        const pair = createTemporaryObject(twoFields, testCase)
        pair.a.text = "half-typed"
        pair.b.forceActiveFocus()
        verify(pair.b.activeFocus)
        const menu = menuOf(findQeFieldMenu(pair.a))
        mouseClick(pair.a, 20, pair.a.height / 2, Qt.RightButton)
        tryCompare(menu, "opened", true)
        verify(pair.a.activeFocus)
        compare(pair.aFinished, 0)
        menu.close()
        tryCompare(menu, "visible", false)
        verify(pair.a.activeFocus)
        verify(pair.a.cursorVisible)
        compare(pair.aFinished, 0)
    }

    function test_leftClickIsTheField() {
        const pair = createTemporaryObject(twoFields, testCase)
        pair.a.text = "place the cursor here"
        const menu = menuOf(findQeFieldMenu(pair.a))
        pair.a.cursorPosition = 0
        mouseClick(pair.a, pair.a.width - 5, pair.a.height / 2, Qt.LeftButton)
        verify(pair.a.activeFocus)
        verify(pair.a.cursorPosition > 0)
        compare(menu.visible, false)
    }

    function test_fieldMenuActs() {
        const pair = createTemporaryObject(twoFields, testCase)
        pair.a.text = "copied words"
        pair.a.selectAll()
        const menu = menuOf(findQeFieldMenu(pair.a))
        mouseClick(pair.a, 20, pair.a.height / 2, Qt.RightButton)
        tryCompare(menu, "opened", true)
        mouseClick(menu.itemAt(0))   // Cut
        tryCompare(menu, "visible", false)
        compare(pair.a.text, "")
        // The field kept its focus through the whole menu, so its editing never ended.
        verify(pair.a.activeFocus)
        compare(pair.aFinished, 0)
        pair.b.forceActiveFocus()
        pair.b.paste()
        compare(pair.b.text, "copied words")
    }

    function test_scrollBarMinimumSize_data() {
        return [
            { tag: "vertical 140", orientation: Qt.Vertical, length: 140, expected: 40 / 140 },
            { tag: "vertical 1000 keeps 6 %", orientation: Qt.Vertical, length: 1000, expected: 0.06 },
            { tag: "vertical 0 is the whole bar", orientation: Qt.Vertical, length: 0, expected: 1 },
            { tag: "vertical 20 never above the whole bar", orientation: Qt.Vertical, length: 20, expected: 1 },
            { tag: "horizontal measures its width", orientation: Qt.Horizontal, length: 200, expected: 0.2 },
        ]
    }
    function test_scrollBarMinimumSize(data) {
        const holder = createTemporaryObject(barOf, testCase)
        const bar = holder.bar
        bar.orientation = data.orientation
        if (data.orientation === Qt.Vertical) {
            bar.width = 16
            bar.height = data.length
        } else {
            bar.height = 16
            bar.width = data.length
        }
        fuzzyCompare(bar.minimumSize, data.expected, 1e-4)
    }

    function test_scrollBarStates() {
        const holder = createTemporaryObject(barOf, testCase)
        const bar = holder.bar
        const handle = bar.contentItem
        compare(bar.policy, ScrollBar.AsNeeded)
        compare(bar.padding, 2)
        compare(bar.implicitWidth, 16)
        compare(bar.implicitHeight, 16)
        compare(handle.radius, 6)
        // Idle: hidden, thin, quiet.
        compare(handle.opacity, 0)
        compare(handle.implicitWidth, 10)
        verify(Qt.colorEqual(handle.color, Pal.gold03))
        // Always on shows without hover.
        bar.policy = ScrollBar.AlwaysOn
        tryCompare(handle, "opacity", 1)
        verify(Qt.colorEqual(handle.color, Pal.gold03))
        // Hovered: thicker and lighter.
        mouseMove(bar, 8, 20)
        tryCompare(bar, "hovered", true)
        verify(bar.hot)
        tryCompare(handle, "implicitWidth", 12)
        verify(Qt.colorEqual(handle.color, Pal.gold16))
        // Pressed: gold.
        mousePress(bar, 8, 20)
        tryCompare(bar, "pressed", true)
        verify(Qt.colorEqual(handle.color, Pal.gold24))
        mouseRelease(bar, 8, 20)
        // Away again, as needed: it fades and thins.
        bar.policy = ScrollBar.AsNeeded
        mouseMove(testCase, 5, 5)
        tryCompare(bar, "hovered", false)
        tryCompare(handle, "opacity", 0)
        tryCompare(handle, "implicitWidth", 10)
    }

    // A wheel turn with the pointer elsewhere scrolls the view without showing the handle.
    function test_wheelDoesNotShowTheHandle() {
        const list = createTemporaryObject(scrolledList, testCase)
        const bar = list.ScrollBar.vertical
        mouseWheel(list, 50, 50, 0, -240)
        tryVerify(() => list.contentY > 0)
        verify(bar.active)
        verify(!bar.hot)
        compare(bar.contentItem.opacity, 0)
    }
}
