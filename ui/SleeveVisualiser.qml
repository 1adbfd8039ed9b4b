import QtQuick

// The visualiser on the record page's sleeve, past the last picture: made only while its face is
// the one shown on the page on screen, with the full-screen view closed and no blind comparison,
// so that at most one visualiser lives in the window. Placed by the sleeve over its picture layers
// and under the gloss, filling the cover.
Loader {
    id: host

    property var window: null
    // The page binds this while it uses Left and Right itself.
    property bool arrowsTaken: false

    readonly property bool offered: typeof vizAvailable !== "undefined" && vizAvailable === true
    readonly property var album: window && window.album ? window.album : ({})

    active: window !== null && offered && window.curFace !== undefined && window.curFace.k === "viz"
            && window.screen === "nowplaying" && window.lightboxOpen !== true && window.blindTest !== true
    visible: active

    sourceComponent: Visualiser {
        objectName: "sleeveViz"
        sleeve: host.album.path && host.album.cover ? String(host.album.cover) : ""
        discArt: host.window && host.window.npDiscArt ? host.window.npDiscArt : ""
        title: host.album.title ? host.album.title : ""
        artist: host.album.artist ? host.album.artist : ""
        bodyFont: host.window ? host.window.body : ""
        markFont: host.window ? host.window.display : ""
        fallbackBase: host.album.base ? String(host.album.base) : Pal.ink46
        fallbackAccent: host.album.accent ? String(host.album.accent) : Pal.gold22
        // Visibility, not focus: a record left playing on a second screen keeps moving. (A plain
        // "onShow:" line would read as a handler of a signal "show".)
        Binding on onShow {
            value: host.window !== null && host.window.visibility !== Window.Minimized
                   && host.window.visibility !== Window.Hidden
        }
        arrowsTaken: host.arrowsTaken
    }
}
