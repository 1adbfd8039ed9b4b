import QtQuick
import QtQuick.Controls

// The interface's context menu. Only the frame is ours; placement, modality and transitions stay
// the style's.
Menu {
    id: menu

    // The widest entry, so that a long entry widens the menu: this toolkit's menu measures its
    // list, which does not follow its entries' widths.
    readonly property real widestEntry: {
        let widest = 0
        for (let i = 0; i < menu.count; ++i) {
            const entry = menu.itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }

    topPadding: 7
    bottomPadding: 7
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, widestEntry + leftPadding + rightPadding)

    background: Rectangle {
        implicitWidth: 176
        color: Pal.ink21
        border.width: 1
        border.color: Pal.ink64
        radius: 9
    }
}
