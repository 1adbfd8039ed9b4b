import QtQuick

// The card of a record the library marked as not all here: which track is at fault and what is
// wrong with it, in a listener's words, with the folder and a skip. The marks are the library's;
// every read follows its mark counter, so a mark landing or cleared while the page is open shows.
Rectangle {
    id: card

    required property var page
    readonly property var window: page.window
    readonly property bool marked: !!window.album && window.album.notAllHere === true
    readonly property string path: window.album && window.album.path ? String(window.album.path) : ""

    property alias nahCol: nahCol
    property alias heading: heading
    property alias body: body
    property alias folderButton: folderButton
    property alias skipButton: skipButton

    visible: marked
    height: marked ? nahCol.implicitHeight + 26 : 0
    radius: 10
    color: Pal.ink26
    border.width: 1
    border.color: Pal.red04

    Column {
        id: nahCol
        objectName: "nahCol"
        x: 22
        y: 13
        width: card.width - 44
        spacing: 9

        readonly property var mark: {
            void library.markTick
            return card.marked && card.path !== "" ? library.albumByDir(card.path) : ({})
        }
        readonly property string why: mark && mark.notAllHereWhy ? String(mark.notAllHereWhy) : ""
        readonly property string clicksAt: why.startsWith("clicks at ") ? why.substring(10) : ""
        readonly property string track: {
            void library.markTick
            if (card.path === "" || !card.marked)
                return ""
            const f = mark && mark.notAllHereFile ? String(mark.notAllHereFile) : ""
            return f === "" ? "" : titleOf(f)
        }
        readonly property var whys: {
            void library.markTick
            return card.marked && card.path !== "" ? library.notAllHereWhys(card.path) : ({})
        }
        readonly property var others: {
            void library.markTick
            if (card.path === "" || !card.marked)
                return []
            const first = mark && mark.notAllHereFile ? String(mark.notAllHereFile) : ""
            const out = []
            const taken = {}
            const files = library.notAllHereFiles(card.path)
            for (const file of files) {
                if (String(file) === first)
                    continue
                const t = titleOf(String(file))
                if (t === "" || taken[t] === true || t === track)
                    continue
                taken[t] = true
                const w = whys && whys[file] !== undefined ? String(whys[file]) : ""
                out.push({ t: t, w: w })
            }
            return out
        }
        readonly property string alsoLine: {
            if (others.length === 0)
                return ""
            const room = track !== "" ? 2 : 3
            let appended = ""
            const bare = []
            for (let i = 0; i < Math.min(room, others.length); ++i) {
                const q = "“" + others[i].t + "”"
                const s = said(q, others[i].w)
                if (s !== "")
                    appended += " " + s
                else
                    bare.push(q)
            }
            const more = Math.max(0, others.length - room)
            if (bare.length === 0 && more === 0)
                return appended
            let list
            if (bare.length === 0)
                list = more + (more === 1 ? " more track" : " more tracks")
            else if (more > 0)
                list = bare.join(", ") + " and " + more + " more"
            else if (bare.length === 1)
                list = bare[0]
            else
                list = bare.slice(0, bare.length - 1).join(", ") + " and " + bare[bare.length - 1]
            return appended + " " + list + (bare.length + more === 1 ? " has a problem too." : " have problems too.")
        }

        function clock(sec) {
            return library.clock(sec)
        }

        // The title under which the tracklist shows the file: its first track's.
        function titleOf(file) {
            const list = card.window.album && card.window.album.tracklist ? card.window.album.tracklist : []
            for (let i = 0; i < list.length; ++i) {
                const p = list[i] && list[i].path ? String(list[i].path) : ""
                if (p.substring(p.lastIndexOf("/") + 1) !== file)
                    continue
                const moves = card.page.worksInfo.movements
                if (moves && moves[String(i)])
                    return String(moves[String(i)])
                return list[i].title ? String(list[i].title) : ""
            }
            return ""
        }

        // The check's phrase as a sentence about `who`; empty for a phrase the card cannot word.
        function said(who, w) {
            const phrase = w === undefined || w === null ? "" : String(w)
            if (phrase.startsWith("clicks at ")) {
                const rest = phrase.substring(10)
                const several = rest.indexOf(",") >= 0 || rest.indexOf(" and ") >= 0
                return who + " plays to the end, with " + (several ? "flaws in the sound" : "a flaw in the sound")
                       + " at " + rest + "."
            }
            const m = /^it promises (\d+) and holds (\d+)$/.exec(phrase)
            if (m) {
                const held = Number(m[2])
                return held === 0 ? who + " holds no music." : who + " stops at " + clock(held) + "."
            }
            if (phrase === "there is no music in it")
                return who + " holds no music."
            return ""
        }

        Text {
            id: heading
            objectName: "nahHeading"
            width: parent.width
            textFormat: Text.PlainText
            text: nahCol.clicksAt === "" ? "This record is not all here" : "This record has a few damaged moments"
            color: Pal.red19
            font.family: card.window.body
            font.pixelSize: Sz.t17
            wrapMode: Text.WordWrap
        }

        Text {
            id: body
            objectName: "nahBody"
            width: parent.width
            textFormat: Text.PlainText
            text: {
                const who = nahCol.track !== "" ? "“" + nahCol.track + "”" : "One of its files"
                const main = nahCol.said(who, nahCol.why)
                return (main !== "" ? main : who + " does not hold all the music it promises.") + nahCol.alsoLine
            }
            color: Pal.gold26
            font.family: card.window.body
            font.pixelSize: Sz.t13
            lineHeight: 1.25
            wrapMode: Text.WordWrap
        }

        Row {
            spacing: 10

            Rectangle {
                id: folderButton
                objectName: "nahFolder"
                width: folderText.implicitWidth + 30
                height: 30
                radius: 15
                color: folderMouse.containsMouse ? Pal.ink48 : "transparent"
                border.width: 1
                border.color: Pal.red06
                Text {
                    id: folderText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: "Show me the folder"
                    color: Pal.paper09
                    font.family: card.window.body
                    font.pixelSize: Sz.t13
                }
                MouseArea {
                    id: folderMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.window.openFolder(card.path)
                }
            }

            Rectangle {
                id: skipButton
                objectName: "nahSkip"
                width: skipText.implicitWidth + 30
                height: 30
                radius: 15
                color: skipMouse.containsMouse ? Pal.ink48 : "transparent"
                border.width: 1
                border.color: Pal.ink63
                Text {
                    id: skipText
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: "Skip to the next record"
                    color: Pal.gold19
                    font.family: card.window.body
                    font.pixelSize: Sz.t13
                }
                MouseArea {
                    id: skipMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.window.skipNext()
                }
            }
        }
    }
}
