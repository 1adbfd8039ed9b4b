import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    title: "Quenlet"
    width: 1200
    height: 860
    minimumWidth: 880
    minimumHeight: 560
    visible: true
    color: "#15130f"

    // Called by the program when a second launch asks for the window.
    function bringBack() {
        if (root.visibility === Window.Minimized || !root.visible)
            root.showNormal()
        root.raise()
        root.requestActivate()
    }

    // Called by the program for a press of Space outside text fields. The play queue takes it
    // over; until then a press is only counted.
    property int spacePresses: 0
    function spacePauses() {
        root.spacePresses += 1
    }
}
