import QtQuick

// The other versions of the record page's record, as the library's request worker finds them:
// the badge under the title, the box the record is a CD of, and the versions and box folds. Only
// the answers for the page's folder are kept; the library may answer one folder twice (quickly,
// then completely) and each answer replaces the last. A plain object rather than an item: an
// item's own `data` is its list of children.
QtObject {
    id: versionsInfo

    required property var page
    readonly property var window: page.window

    readonly property bool visible: false

    property var data: ({})
    property bool open: false
    readonly property string askedFor: window && window.npPath ? String(window.npPath) : ""
    readonly property int count: data && data.count !== undefined ? Number(data.count) : 0
    readonly property string badgeKind: data && data.badgeKind ? String(data.badgeKind) : ""
    readonly property int badgeN: data && data.badgeN !== undefined ? Number(data.badgeN) : 0
    readonly property var groups: data && data.groups ? data.groups : []
    readonly property var box: data && data.box && data.box.cds ? data.box : null
    property bool boxOpen: false
    readonly property int boxHere: {
        if (!box)
            return 0
        for (const cd of box.cds) {
            if (cd && cd.here === true)
                return Number(cd.n)
        }
        return 0
    }
    // A comparison lives inside the versions fold; none runs until the comparison control is in.
    readonly property bool cmpOpen: false

    function stopDesktopCompare() {
        const c = window ? window.compareObj : null
        if (c && typeof c.stopIfDesktop === "function")
            c.stopIfDesktop()
    }

    function ask() {
        stopDesktopCompare()
        boxOpen = false
        data = ({})
        open = false
        if (askedFor !== "")
            page.later("versionsLater", [askedFor])
    }

    onOpenChanged: {
        if (open)
            page.foldOpened("versions")
        else
            stopDesktopCompare()
    }
    onBoxOpenChanged: {
        if (boxOpen)
            page.foldOpened("box")
    }

    // The folder last followed: creation and the first binding of the window may both report it.
    property var followed: null
    function follow() {
        if (followed === askedFor)
            return
        followed = askedFor
        ask()
    }
    Component.onCompleted: follow()
    onAskedForChanged: follow()

    readonly property Connections fromLibrary: Connections {
        target: library
        function onVersionsReady(d, v) {
            if (String(d) !== versionsInfo.askedFor || versionsInfo.askedFor === "")
                return
            versionsInfo.data = v ? v : ({})
            if (versionsInfo.window.openVersionsNext === true)
                versionsInfo.open = true
            versionsInfo.window.openVersionsNext = false
        }
        function onVersionsChanged(d) {
            if (versionsInfo.askedFor !== "")
                versionsInfo.page.later("versionsLater", [versionsInfo.askedFor])
        }
    }

    readonly property Connections fromWindow: Connections {
        target: versionsInfo.window
        function onOpenVersionsNextChanged() {
            const w = versionsInfo.window
            if (w.openVersionsNext === true && versionsInfo.data && versionsInfo.data.count !== undefined) {
                versionsInfo.open = true
                w.openVersionsNext = false
            }
        }
    }
}
