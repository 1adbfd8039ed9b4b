import QtQuick
import QtQuick.Window
import QtQuick.Controls

// The program's one window: frameless, with its own title bar and resize grips. Components that
// need the shell take it as their required property `window`, never by this id.
Window {
    id: win

    minimumWidth: 880
    minimumHeight: 560
    // Starting values only: the start placement and the listener change them afterwards.
    width: Math.max(880, Math.min(savedNumber("winW", 1200), Screen.desktopAvailableWidth))
    height: Math.max(560, Math.min(savedNumber("winH", 860), Screen.desktopAvailableHeight - 40))
    visible: !appService.startHidden
    title: "Quenlet"
    color: Pal.ink05

    readonly property bool macChrome: Qt.platform.os === "osx" || Qt.platform.os === "macos"
    // This toolkit has no flags that draw the Mac's own buttons inside our title bar, so the Mac
    // takes the frameless form as well.
    flags: Qt.platform.os === "windows"
           ? (Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
              | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint)
           : (Qt.Window | Qt.FramelessWindowHint)

    readonly property int chromeTop: 34

    property bool placed: false
    // The window was maximised when it was minimised or hidden, and comes back maximised.
    property bool maxBeforeHide: false
    property int prevVisibility: Window.Windowed
    property double leftMaxAt: 0

    readonly property string body: textFace.status === FontLoader.Ready ? textFace.font.family : "DejaVu Sans"
    readonly property string display: markFace.status === FontLoader.Ready ? markFace.font.family : body
    readonly property string mono: monoFace.status === FontLoader.Ready ? monoFace.font.family : "DejaVu Sans Mono"
    readonly property color gold: Pal.paper06
    readonly property color parchment: Pal.paper13
    readonly property color dim: Pal.paper07

    FontLoader { id: textFace; source: "fonts/NotoSans-Regular.ttf" }
    FontLoader { id: markFace; source: "fonts/QuenletWordmark.ttf" }
    FontLoader { id: monoFace; source: "fonts/DejaVuSansMono.ttf" }

    // An interface variable as a number; `absent` when it was never saved. Values may come back
    // from the store as text.
    function savedNumber(key, absent) {
        const v = library.uiVar(key)
        if (v === undefined || v === null || v === "")
            return absent
        const n = Number(v)
        return isNaN(n) ? absent : n
    }

    function visName(v) {
        switch (v) {
        case Window.Hidden: return "hidden"
        case Window.AutomaticVisibility: return "auto"
        case Window.Windowed: return "windowed"
        case Window.Minimized: return "minimized"
        case Window.Maximized: return "maximized"
        case Window.FullScreen: return "fullscreen"
        }
        return String(v)
    }

    // The first screen, in the system's order, whose virtual-desktop rectangle holds the point of
    // the title bar by which a window saved at (sx, sy) is held; null when none does.
    function homeScreenFor(screens, sx, sy) {
        const px = sx + 80
        const py = sy + 40
        for (let i = 0; i < screens.length; ++i) {
            const s = screens[i]
            if (px >= s.virtualX && px < s.virtualX + s.width && py >= s.virtualY && py < s.virtualY + s.height)
                return s
        }
        return null
    }

    // Where the window goes at start. Any saved position counts, negative ones included, as long as
    // a screen still holds it; a position with no screen under it is centred instead.
    function startPlacement() {
        const sx = savedNumber("winX", NaN)
        const sy = savedNumber("winY", NaN)
        const saved = !isNaN(sx) && !isNaN(sy)
        const screens = Qt.application.screens
        const home = saved ? homeScreenFor(screens, sx, sy) : null

        const deskW = Screen.desktopAvailableWidth
        const deskH = Screen.desktopAvailableHeight
        const aw = Math.min(home ? home.width : deskW, deskW)
        const ah = Math.min(home ? home.height : deskH, deskH)
        if (aw > 0 && ah > 0) {
            if (win.width > aw)
                win.width = aw
            if (win.height > ah)
                win.height = ah
        }

        const useSaved = saved && (home !== null || screens.length === 0)
        if (useSaved) {
            win.x = sx
            win.y = sy
        } else if (Screen.width > 0 && Screen.height > 0) {
            win.x = Math.max(0, Math.round((Screen.width - win.width) / 2))
            win.y = Math.max(0, Math.round((Screen.height - win.height) / 2))
        }

        const wasMax = savedNumber("winMax", NaN)
        win.placed = true
        if (wasMax === 1 || (isNaN(wasMax) && isNaN(sx))) {
            // Maximising would show a window that starts hidden; bringBack maximises it later.
            if (appService.startHidden)
                win.maxBeforeHide = true
            else
                win.visibility = Window.Maximized
        }

        // What was asked: a window manager may ignore a requested position.
        console.info("[ui] παράθυρο: ζήτησα " + win.x + "," + win.y + "  μέγεθος " + win.width + "x" + win.height
                     + "  οθόνη " + Screen.width + "x" + Screen.height
                     + (useSaved ? "  (αποθηκευμένη θέση)" : "  (ζητήθηκε κέντρο — σε Wayland αγνοείται)"))
    }

    Component.onCompleted: {
        startPlacement()
    }

    // One write of the geometry once the window has come to rest, and only of a windowed window:
    // a maximised window's size is the screen's, not the listener's.
    Timer {
        id: geomSave
        objectName: "geomSave"
        interval: 600
        onTriggered: {
            if (win.visibility !== Window.Windowed)
                return
            library.setUiVar("winW", win.width)
            library.setUiVar("winH", win.height)
            library.setUiVar("winX", win.x)
            library.setUiVar("winY", win.y)
        }
    }
    onWidthChanged: geomSave.restart()
    onHeightChanged: geomSave.restart()
    onXChanged: geomSave.restart()
    onYChanged: geomSave.restart()

    // Follows what the window system reports (the signal's value); the property itself already
    // reads a state that was only asked for.
    onVisibilityChanged: function(visibility) {
        const v = visibility
        const was = win.prevVisibility
        const now = Date.now()
        if (v === was)
            return
        win.prevVisibility = v
        library.uiMark("window " + visName(was) + " → " + visName(v)
                       + (win.maxBeforeHide ? "  (remembers: maximized)" : ""))
        if (was === Window.Maximized)
            win.leftMaxAt = now
        if (v === Window.Minimized || v === Window.Hidden) {
            // Some systems un-maximise first and minimise after.
            if (was === Window.Maximized || now - win.leftMaxAt < 1000)
                win.maxBeforeHide = true
            return
        }
        if (v === Window.Windowed && win.maxBeforeHide) {
            // A restore reported as windowed: the window comes back maximised, and this passing
            // state is not recorded.
            win.maxBeforeHide = false
            win.visibility = Window.Maximized
            return
        }
        if (v === Window.Maximized)
            win.maxBeforeHide = false
        // Before the start placement some systems report a first windowed state that would keep
        // the first start from ever opening maximised.
        if (win.placed && (v === Window.Windowed || v === Window.Maximized))
            library.setUiVar("winMax", v === Window.Maximized ? 1 : 0)
    }

    // Where the return from minimised is never reported, regaining the keyboard is the sure sign.
    onActiveChanged: {
        if (win.active && win.maxBeforeHide && win.visibility !== Window.Maximized) {
            library.uiMark("window active again — restoring maximized")
            win.maxBeforeHide = false
            win.visibility = Window.Maximized
        }
    }

    // Called by the program when a second launch asks for the window.
    function bringBack() {
        const wasMax = win.maxBeforeHide || win.visibility === Window.Maximized
        library.uiMark("window asked back — was " + (wasMax ? "maximized" : "floating"))
        if (wasMax) {
            win.maxBeforeHide = false
            win.showMaximized()
        } else if (win.visibility === Window.FullScreen) {
            win.showFullScreen()
        } else {
            win.showNormal()
        }
        win.raise()
        win.requestActivate()
    }

    // Called by the program for a press of Space outside text fields. The play queue takes it
    // over; until then a press is only counted.
    property int spacePresses: 0
    function spacePauses() {
        win.spacePresses += 1
    }

    // An album-database step that cannot pause is running: ending now would throw it away.
    function stepCannotPause() {
        const downloading = typeof mbdl !== "undefined" && mbdl !== null && mbdl.uninterruptible === true
        return downloading || library.unstoppable === true
    }

    // The settings screen's quit: asks first during such a step, whether or not the program serves.
    function quitOrAsk() {
        if (stepCannotPause()) {
            closeOv.quitAll = true
            closeOv.visible = true
            return
        }
        appService.quit()
    }

    onClosing: function(close) {
        if (stepCannotPause() && !closeOv.confirmed && !appService.serving) {
            close.accepted = false
            closeOv.quitAll = false
            closeOv.visible = true
            return
        }
        if (appService.serving) {
            // Serving goes on in the background; a new launch or the task bar brings the window back.
            close.accepted = false
            if (appService.closeHides)
                win.hide()
            else
                appService.minimize(win)
        }
        // Otherwise the last window closes and the event loop ends with it.
    }

    // The colour under everything.
    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Pal.ink36 }
            GradientStop { position: 1.0; color: Pal.ink03 }
        }
    }

    // Asks before closing during an album-database step that cannot pause.
    Item {
        id: closeOv
        objectName: "closeOv"
        property bool confirmed: false
        property bool quitAll: false
        anchors.fill: parent
        visible: false
        z: 1002

        function dismissWhenDone() {
            if (closeOv.visible && !win.stepCannotPause())
                closeOv.visible = false
        }
        Connections {
            target: library
            function onUnstoppableChanged() { closeOv.dismissWhenDone() }
        }
        Connections {
            target: typeof mbdl !== "undefined" ? mbdl : null
            ignoreUnknownSignals: true
            function onChanged() { closeOv.dismissWhenDone() }
        }

        Rectangle {
            anchors.fill: parent
            color: Pal.veil07
            MouseArea {
                anchors.fill: parent
                onClicked: closeOv.visible = false
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 380
            height: closeColumn.implicitHeight + 40
            color: Pal.ink14
            border.width: 1
            border.color: Pal.ink56
            radius: 10
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
            }
            Column {
                id: closeColumn
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 18
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: win.parchment
                    font.family: win.body
                    font.pixelSize: Sz.t14
                    text: library.unstoppable === true
                          && !(typeof mbdl !== "undefined" && mbdl !== null && mbdl.uninterruptible === true)
                          ? qsTr("Quenlet is finishing an index of the album database. This step can't be paused, and on a slow disk it can take a few minutes. If you close now, it starts over next time.")
                          : qsTr("The album database is being prepared. This step can't be paused. If you close now, it will start over next time (about a few minutes).")
                }
                Row {
                    spacing: 10
                    Repeater {
                        model: [qsTr("Keep preparing"), qsTr("Close anyway")]
                        delegate: Rectangle {
                            required property string modelData
                            required property int index
                            objectName: "closeOv-" + index
                            width: pillText.implicitWidth + 32
                            height: 34
                            radius: 17
                            color: pillMouse.containsMouse ? win.gold : "transparent"
                            border.width: 1
                            border.color: pillMouse.containsMouse ? win.gold : Pal.ink61
                            Text {
                                id: pillText
                                anchors.centerIn: parent
                                textFormat: Text.PlainText
                                text: parent.modelData
                                color: pillMouse.containsMouse ? Pal.ink17 : win.dim
                                font.family: win.body
                                font.pixelSize: Sz.t14
                            }
                            MouseArea {
                                id: pillMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    closeOv.visible = false
                                    if (parent.index === 0)
                                        return
                                    closeOv.confirmed = true
                                    if (closeOv.quitAll)
                                        appService.quit()
                                    else
                                        win.close()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Invisible grips along the left, right and bottom edges; the title bar takes the top.
    Item {
        id: grips
        objectName: "grips"
        readonly property int t: 6
        anchors.fill: parent
        visible: !win.macChrome
        z: 4000

        MouseArea {
            objectName: "gripBottom"
            x: 0; y: parent.height - grips.t; width: parent.width; height: grips.t
            cursorShape: Qt.SizeVerCursor
            onPressed: win.startSystemResize(Qt.BottomEdge)
        }
        MouseArea {
            objectName: "gripLeft"
            x: 0; y: 0; width: grips.t; height: parent.height
            cursorShape: Qt.SizeHorCursor
            onPressed: win.startSystemResize(Qt.LeftEdge)
        }
        MouseArea {
            objectName: "gripRight"
            x: parent.width - grips.t; y: 0; width: grips.t; height: parent.height
            cursorShape: Qt.SizeHorCursor
            onPressed: win.startSystemResize(Qt.RightEdge)
        }
        MouseArea {
            objectName: "gripBottomLeft"
            x: 0; y: parent.height - 2 * grips.t; width: 2 * grips.t; height: 2 * grips.t
            cursorShape: Qt.SizeBDiagCursor
            onPressed: win.startSystemResize(Qt.BottomEdge | Qt.LeftEdge)
        }
        MouseArea {
            objectName: "gripBottomRight"
            x: parent.width - 2 * grips.t; y: parent.height - 2 * grips.t; width: 2 * grips.t; height: 2 * grips.t
            cursorShape: Qt.SizeFDiagCursor
            onPressed: win.startSystemResize(Qt.BottomEdge | Qt.RightEdge)
        }
    }

    Rectangle {
        id: titlebar
        objectName: "titlebar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: win.chromeTop
        color: Pal.ink01
        z: 5000

        function toggleMaximized() {
            win.visibility = win.visibility === Window.Maximized ? Window.Windowed : Window.Maximized
        }

        // Lies under the brand and the buttons: a press on a button is the button's alone. The move
        // is handed to the window system once the pointer leaves the press point: a window system
        // that takes the pointer at the press itself would swallow the second click of a
        // double-click.
        MouseArea {
            id: dragArea
            property point pressedAt
            anchors.fill: parent
            onPressed: mouse => dragArea.pressedAt = Qt.point(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                if (dragArea.pressed && (Math.abs(mouse.x - dragArea.pressedAt.x) > 2
                                         || Math.abs(mouse.y - dragArea.pressedAt.y) > 2))
                    win.startSystemMove()
            }
            onDoubleClicked: titlebar.toggleMaximized()
        }

        Row {
            x: win.macChrome ? 80 : 13
            anchors.verticalCenter: parent.verticalCenter
            spacing: 9
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/icons/quenlet-32.png"
                width: 18
                height: 18
                sourceSize.width: 32
                sourceSize.height: 32
                smooth: true
                mipmap: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: "QUENLET"
                color: win.parchment
                font.family: win.display
                font.pixelSize: Sz.t14
                font.letterSpacing: 3
            }
        }

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !win.macChrome
            Repeater {
                model: ["min", "max", "close"]
                delegate: Rectangle {
                    id: winButton
                    required property string modelData
                    objectName: "button-" + modelData
                    width: 46
                    height: win.chromeTop
                    color: buttonMouse.containsMouse ? (modelData === "close" ? Pal.red08 : Pal.ink40) : "transparent"
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: winButton.modelData === "min" ? "–"
                            : winButton.modelData === "close" ? "✕"
                            : (win.visibility === Window.Maximized ? "❐" : "□")
                        font.pixelSize: winButton.modelData === "max" ? 13 : 15
                        color: winButton.modelData === "close" && buttonMouse.containsMouse ? Pal.grey06 : win.dim
                    }
                    MouseArea {
                        id: buttonMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            if (winButton.modelData === "min")
                                appService.minimize(win)
                            else if (winButton.modelData === "max")
                                titlebar.toggleMaximized()
                            else
                                win.close()
                        }
                    }
                }
            }
        }

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: Pal.ink40
        }
    }
}
