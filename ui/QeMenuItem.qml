import QtQuick
import QtQuick.Controls

// An entry of a QeMenu. The look is set here rather than through the menu's delegate, which would
// dress only entries made from a model.
MenuItem {
    id: omi

    // The window that shows the item; null until the menu is first shown. The fallbacks below are
    // the window's own values, so an item looks the same in the instant before.
    readonly property var win: Window.window

    implicitHeight: 34
    leftPadding: 18
    rightPadding: 18

    contentItem: Text {
        textFormat: Text.PlainText
        text: omi.text
        verticalAlignment: Text.AlignVCenter
        color: !omi.enabled ? Pal.gold03
             : omi.highlighted ? (omi.win && omi.win.gold !== undefined ? omi.win.gold : Pal.paper06)
             : (omi.win && omi.win.dim !== undefined ? omi.win.dim : Pal.paper07)
        font.family: omi.win && omi.win.body !== undefined ? omi.win.body : "DejaVu Sans"
        font.pixelSize: Sz.t15
    }

    background: Rectangle {
        x: 6
        y: 0
        width: omi.width - 12
        height: omi.height
        radius: 6
        color: omi.highlighted ? Pal.ink45 : "transparent"
    }
}
