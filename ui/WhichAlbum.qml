import QtQuick
import QtQuick.Controls

// The sheet where the listener says which album a folder is: albums the library holds with the
// same track lengths, albums of the album database that fit or match a search, and the present
// guess; each opens its editions and "This one" records the choice. Nothing is written to the
// music files.
Popup {
    id: sheet

    required property var window
    // The page's edition words; only mediumWord is used.
    required property var words
    // The record page, whose one door reaches the library; without it the library is called.
    property var page: null

    property string dir: ""
    property var answer: ({})
    property bool asking: false
    property real selected: -1
    property bool showAll: false
    property string askedText: ""

    readonly property int chromeTop: window && window.chromeTop !== undefined ? window.chromeTop : 34
    readonly property real overlayW: parent ? parent.width : 660
    readonly property real roomH: (parent ? parent.height : 760) - chromeTop
    readonly property var albums: answer && answer.albums ? answer.albums : []
    readonly property int ours: answer && answer.tracks ? Number(answer.tracks) : 0
    readonly property string medium: answer && answer.medium ? String(answer.medium) : ""
    readonly property string body: window ? window.body : ""
    readonly property string mono: window ? window.mono : ""
    readonly property alias searchField: search
    readonly property alias typingTimer: typing
    readonly property alias flick: flick

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 22
    width: parent ? Math.min(620, parent.width - 40) : 620
    height: Math.min(roomH - 40, col.height + topPadding + bottomPadding)
    x: Math.round((overlayW - width) / 2)
    y: chromeTop + Math.round((roomH - height) / 2)

    background: Rectangle {
        color: Pal.ink22
        radius: 16
        border.width: 1
        border.color: Pal.ink59
    }

    function call(name, args) {
        if (page && typeof page.later === "function")
            return page.later(name, args)
        if (typeof library !== "undefined" && library && typeof library[name] === "function")
            return library[name].apply(library, args)
        return undefined
    }

    function openFor(d) {
        dir = d === undefined || d === null ? "" : String(d)
        answer = ({})
        selected = -1
        showAll = false
        typing.stop()
        search.text = ""
        askedText = ""
        asking = true
        call("whichAlbumLater", [dir, ""])
        open()
    }

    function ask() {
        asking = true
        askedText = search.text.trim()
        call("whichAlbumLater", [dir, search.text])
    }

    function choose(gid) {
        call("chooseEdition", [dir, gid])
        close()
    }

    function inLibrary(a) {
        const w = a && a.libraryWorst !== undefined ? Number(a.libraryWorst) : -1
        return w >= 0 && w <= 3
    }

    function lengths(worst, tracks) {
        const t = Number(tracks) || 0
        const w = worst === undefined || worst === null ? -1 : Number(worst)
        if (t !== 0 && ours !== 0 && t !== ours)
            return t + " tracks, you have " + ours
        if (w < 0)
            return "lengths unknown"
        if (w > 30)
            return "lengths don't fit"
        if (w === 0)
            return "same lengths"
        return "lengths: within " + w + " s"
    }

    function present(v) {
        return v !== undefined && v !== null && String(v) !== "" && !(typeof v === "number" && v === 0)
    }

    function editionLine(e) {
        const parts = []
        for (const k of ["format", "label", "catno", "year", "country"]) {
            if (present(e[k]))
                parts.push(String(e[k]))
        }
        if (present(e.tracks) && Number(e.tracks) !== 0)
            parts.push(e.tracks + " tracks")
        return parts.join(" · ")
    }

    function formatNote(e) {
        if (medium === "")
            return ""
        if (e.same === true)
            return "same format as yours"
        return (present(e.format) ? String(e.format) + ", " : "") + "not " + medium
    }

    function noteLine(e) {
        const guessOk = answer && answer.guess && answer.guess.status === "MB_OK"
        const parts = [formatNote(e), lengths(e.worst, e.tracks),
                       e.current === true ? (guessOk ? "shown now" : "our guess") : ""]
        return parts.filter(p => p !== "").join(" · ")
    }

    function albumFacts(a) {
        const parts = []
        const eds = a.editions ? a.editions.length : 0
        if (inLibrary(a)) {
            const lw = Number(a.libraryWorst)
            parts.push("you have it as " + words.mediumWord(a.libraryBadge) + " · "
                       + (lw === 0 ? "same lengths" : "lengths within " + lw + " s"))
        } else if (a.best !== undefined && Number(a.best) >= 0) {
            const b = Number(a.best)
            parts.push(b > 30 ? "lengths don't fit" : "closest edition: lengths within " + b + " s")
        }
        if (a.guess === true)
            parts.push("what we guessed")
        parts.push(eds + (eds === 1 ? " edition" : " editions"))
        return parts.join(" · ")
    }

    Connections {
        target: typeof library !== "undefined" ? library : null
        ignoreUnknownSignals: true
        function onWhichAlbumReady(d, a) {
            if (String(d) !== sheet.dir)
                return
            const q = a && a.query !== undefined && a.query !== null ? String(a.query) : ""
            // An answer to an older search text, finished after a newer request.
            if (sheet.askedText !== "" && q !== sheet.askedText)
                return
            sheet.asking = false
            sheet.answer = a ? a : ({})
            sheet.showAll = false
            sheet.selected = sheet.albums.length > 0 ? Number(sheet.albums[0].album) : -1
        }
    }

    Timer {
        id: typing
        interval: 350
        onTriggered: sheet.ask()
    }

    component Pick: Text {
        id: pk
        signal picked()
        textFormat: Text.PlainText
        color: pkHover.hovered ? Pal.paper05 : Pal.gold24
        font.family: sheet.body
        font.pixelSize: Sz.t14
        HoverHandler {
            id: pkHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: pk.picked()
        }
    }

    component Heading: Text {
        textFormat: Text.PlainText
        color: sheet.window.dim
        font.family: sheet.mono
        font.pixelSize: Sz.t11
        font.letterSpacing: 1.5
        topPadding: 6
    }

    contentItem: Flickable {
        id: flick
        contentWidth: width
        contentHeight: col.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QeScrollBar {}

        Column {
            id: col
            width: flick.width - 16
            spacing: 12

            Text {
                objectName: "sheetTitle"
                text: "Which album is this?"
                textFormat: Text.PlainText
                color: Pal.paper05
                font.family: sheet.body
                font.pixelSize: Sz.t22
            }
            Text {
                objectName: "intro"
                width: col.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: sheet.ours !== 0
                      ? "We look for albums with " + sheet.ours + " tracks whose lengths fit yours. Pick one, or search."
                      : "Pick one, or search."
                color: sheet.window.dim
                font.family: sheet.body
                font.pixelSize: Sz.t14
            }
            TextField {
                id: search
                objectName: "search"
                width: col.width
                placeholderText: "Search an artist or an album…"
                placeholderTextColor: Pal.gold03
                color: Pal.paper12
                font.family: sheet.body
                font.pixelSize: Sz.t14
                background: Rectangle {
                    color: Pal.ink04
                    radius: 8
                    border.width: 1
                    border.color: Pal.ink49
                }
                onTextEdited: typing.restart()
                onAccepted: {
                    typing.stop()
                    sheet.ask()
                }
                QeFieldMenu { field: search }
            }
            Text {
                objectName: "looking"
                visible: sheet.asking
                text: "Looking…"
                textFormat: Text.PlainText
                color: sheet.window.dim
                font.family: sheet.body
                font.pixelSize: Sz.t14
            }
            Text {
                objectName: "nothingFits"
                visible: !sheet.asking && sheet.albums.length === 0
                text: "Nothing fits. Try another search."
                textFormat: Text.PlainText
                color: sheet.window.dim
                font.family: sheet.body
                font.pixelSize: Sz.t14
            }

            Repeater {
                id: albumList
                objectName: "albumList"
                model: sheet.asking ? [] : sheet.albums

                Column {
                    id: block
                    required property var modelData
                    required property int index
                    readonly property bool isOpen: Number(modelData.album) === sheet.selected
                    readonly property var eds: modelData.editions ? modelData.editions : []
                    readonly property int shown: sheet.showAll ? eds.length : Math.min(5, eds.length)
                    readonly property string headingText: {
                        const here = sheet.inLibrary(modelData)
                        if (index > 0 && sheet.inLibrary(sheet.albums[index - 1]) === here)
                            return ""
                        return here ? "IN YOUR LIBRARY, SAME LENGTHS" : "ALBUMS THAT MAY FIT"
                    }
                    objectName: "album" + index
                    width: col.width
                    spacing: 6

                    Heading {
                        objectName: "heading"
                        visible: block.headingText !== ""
                        text: block.headingText
                    }
                    Rectangle {
                        id: card
                        objectName: "card"
                        width: block.width
                        height: cardText.height + 16
                        radius: 8
                        color: block.isOpen ? Pal.ink34 : (cardHover.hovered ? Pal.ink31 : Pal.ink12)
                        border.width: 1
                        border.color: block.isOpen ? Pal.gold11 : Pal.ink38
                        Column {
                            id: cardText
                            x: 12
                            y: 8
                            width: card.width - 24
                            spacing: 2
                            Text {
                                objectName: "albumTitle"
                                width: parent.width
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: block.modelData.title + " - " + block.modelData.artist
                                color: Pal.paper12
                                font.family: sheet.body
                                font.pixelSize: Sz.t16
                            }
                            Text {
                                objectName: "albumFacts"
                                width: parent.width
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                                text: sheet.albumFacts(block.modelData)
                                color: sheet.window.dim
                                font.family: sheet.mono
                                font.pixelSize: Sz.t11
                            }
                        }
                        HoverHandler {
                            id: cardHover
                            cursorShape: Qt.PointingHandCursor
                        }
                        TapHandler {
                            onTapped: {
                                sheet.selected = block.isOpen ? -1 : Number(block.modelData.album)
                                sheet.showAll = false
                            }
                        }
                    }
                    Heading {
                        visible: block.isOpen && block.eds.length > 0
                        text: "PICK THE EDITION"
                        leftPadding: 12
                    }
                    Repeater {
                        model: block.isOpen ? block.eds.slice(0, block.shown) : []
                        Item {
                            id: edRow
                            required property var modelData
                            objectName: "edition"
                            width: block.width
                            height: edText.height + 10
                            readonly property string note: sheet.noteLine(modelData)
                            Column {
                                id: edText
                                x: 12
                                y: 5
                                width: edRow.width - 24 - thisOne.width - 12
                                spacing: 1
                                Text {
                                    objectName: "editionLine"
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                    text: sheet.editionLine(edRow.modelData)
                                    color: Pal.paper13
                                    font.family: sheet.body
                                    font.pixelSize: Sz.t14
                                }
                                Text {
                                    objectName: "editionNote"
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                    text: edRow.note
                                    color: edRow.modelData.same === true ? Pal.gold23 : sheet.window.dim
                                    font.family: sheet.mono
                                    font.pixelSize: Sz.t11
                                }
                            }
                            Pick {
                                id: thisOne
                                objectName: "thisOne"
                                text: "This one"
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                onPicked: sheet.choose(String(edRow.modelData.gid))
                            }
                        }
                    }
                    Pick {
                        objectName: "moreEditions"
                        visible: block.isOpen && block.eds.length > block.shown
                        leftPadding: 12
                        text: "+ " + (block.eds.length - block.shown) + " more editions"
                        onPicked: sheet.showAll = true
                    }
                }
            }

            Rectangle {
                width: col.width
                height: 1
                color: Pal.ink51
            }
            Flow {
                width: col.width
                spacing: 14
                Pick {
                    objectName: "leaveUnknown"
                    text: "None of these. Leave it unknown"
                    onPicked: sheet.choose("-")
                }
                Text {
                    text: "Nothing is written to your files."
                    textFormat: Text.PlainText
                    color: sheet.window.dim
                    font.family: sheet.body
                    font.pixelSize: Sz.t12
                }
            }
        }
    }
}
