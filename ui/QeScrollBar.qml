import QtQuick
import QtQuick.Controls

// The interface's one scroll bar, for either orientation. It keeps a 16-pixel lane for the pointer
// whether its handle shows or not; the handle shows under the pointer or when always on.
ScrollBar {
    id: bar

    readonly property bool hot: hovered || pressed

    policy: ScrollBar.AsNeeded
    padding: 2
    implicitWidth: 16
    implicitHeight: 16
    hoverEnabled: true
    // The handle never shrinks below 40 pixels' share of the bar, nor below 6 %.
    minimumSize: Math.max(0.06, Math.min(1, 40 / Math.max(1, orientation === Qt.Vertical ? height : width)))

    contentItem: Rectangle {
        radius: 6
        implicitWidth: bar.hot ? 12 : 10
        implicitHeight: bar.hot ? 12 : 10
        opacity: bar.policy === ScrollBar.AlwaysOn || bar.hot ? 1 : 0
        color: bar.pressed ? Pal.gold24 : bar.hovered ? Pal.gold16 : Pal.gold03

        Behavior on implicitWidth { NumberAnimation { duration: Sz.quick } }
        Behavior on implicitHeight { NumberAnimation { duration: Sz.quick } }
        Behavior on opacity { NumberAnimation { duration: 160 } }
    }
}
