import QtQuick

// Holds the credits while the record page is on screen with a record that has a folder: on the
// wall the portraits and their images are let go, and back on the page they are built again.
Loader {
    id: host

    required property var page
    readonly property var win: page.window
    readonly property string albumPath: win.album && win.album.path ? String(win.album.path) : ""

    active: win.screen === "nowplaying" && albumPath !== ""
    // Decided on the people, not on the item's own visibility, which reads back the loader's.
    visible: active && item !== null && item.people.length > 0
    height: visible ? item.implicitHeight : 0

    sourceComponent: Credits {
        window: host.win
        width: host.width
        onRevealAlso: host.revealDrawer()
    }

    // Brings the drawer of a person's other records into view with a little of the line above.
    function revealDrawer() {
        const also = item ? item.alsoSection : null
        if (!also || also.height <= 0)
            return
        const flick = page.tlFlick
        const top = also.mapToItem(page.tlAll, 0, 0).y
        const bottom = top + also.height
        const h = flick.height
        const want = also.height + 24 <= h ? bottom - h + 12 : top - 12
        const maxY = Math.max(0, flick.contentHeight - h)
        const y = Math.max(0, Math.min(want, maxY))
        if (Math.abs(y - flick.contentY) < 2)
            return
        page.tlScroll.stop()
        page.tlScroll.to = y
        page.tlScroll.start()
    }
}
