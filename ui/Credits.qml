import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects

// The people on the record, under the tracks: five portraits at rest, a circle that unfolds sixty
// more per press, and a drawer with a pressed person's other records. The list and the portraits
// are made by the library's workers and arrive by signals; the fold state belongs to the record.
Column {
    id: creditsBox

    required property var window
    readonly property string askedFor: window && window.npPath ? String(window.npPath) : ""
    readonly property string albumKey: window && window.album && window.album.path ? String(window.album.path) : ""
    readonly property string albumCover: window && window.album && window.album.cover ? String(window.album.cover) : ""

    property var people: []
    property int shown: 5
    readonly property bool expanded: shown > 5
    property int faceTick: 0
    property string person: ""
    property string personName: ""
    property var personAlbums: []
    property string personAuthor: ""
    property string personLicence: ""
    property Item alsoSection: null

    signal revealAlso()

    spacing: 12
    visible: people.length > 0

    function textOf(v) { return v === undefined || v === null ? "" : String(v) }

    function ask() {
        if (askedFor !== "")
            library.creditsLater(askedFor)
        else
            people = []
    }

    // The window is handed in while the box is made, which changes askedFor once before it is
    // complete: asking then too would send the worker the same question twice.
    property bool made: false
    onAskedForChanged: {
        people = []
        if (made)
            ask()
    }
    onFaceTickChanged: ask()
    onAlbumKeyChanged: {
        shown = 5
        person = ""
        personAlbums = []
    }
    onPeopleChanged: {
        if (people.length > 0 && albumKey !== "")
            library.fetchFaces(albumKey, 8)
    }
    Component.onCompleted: {
        made = true
        ask()
    }

    Connections {
        target: library
        function onCreditsReady(dir, list) {
            if (dir === creditsBox.askedFor)
                creditsBox.people = list ? list : []
        }
        function onFacesReady(dir) {
            if (dir !== "" && dir === creditsBox.albumKey)
                creditsBox.faceTick += 1
        }
    }

    // The symbol of a role for a person without a portrait; the first matching row wins.
    function symbolOf(role) {
        const r = textOf(role).toLowerCase()
        const rows = [
            [["trumpet"], "🎺"],
            [["sax"], "🎷"],
            [["piano", "keyboard", "organ", "synth"], "🎹"],
            [["guitar", "bass"], "🎸"],
            [["violin", "cello", "viola", "double"], "🎻"],
            [["drum", "percussion"], "🥁"],
            [["vocal", "voice"], "🎤"],
            [["conductor"], "🪄"],
            [["engineer", "master", "mix", "produc"], "🎚"],
            [["photog"], "📷"],
            [["design", "notes"], "✎"]
        ]
        for (const row of rows)
            for (const w of row[0])
                if (r.indexOf(w) >= 0)
                    return row[1]
        return "♪"
    }

    readonly property string emojiFamily: Qt.platform.os === "windows" ? "Segoe UI Emoji"
        : (Qt.platform.os === "osx" || Qt.platform.os === "macos") ? "Apple Color Emoji" : "Noto Color Emoji"

    function unfold() {
        library.uiMark("credits unfold +60 of " + people.length)
        shown += 60
    }
    function fold() {
        library.uiMark("credits fold")
        shown = 5
    }

    function pressPerson(p) {
        if (person === textOf(p.gid)) {
            person = ""
            return
        }
        person = textOf(p.gid)
        revealSoon.restart()
        revealLate.restart()
        personName = textOf(p.name)
        personAuthor = textOf(p.photoAuthor)
        personLicence = textOf(p.photoLicence)
        const all = library.albumsWithPerson(person, personName)
        const here = albumKey
        personAlbums = (all ? all : []).filter(a => textOf(a.dir) !== here || here === "")
    }

    function hop(dir) {
        const a = library.albumByDir(textOf(dir))
        if (a && textOf(a.path) !== "")
            window.openAlbum(a, undefined, true)
    }

    Timer { id: revealSoon; interval: 120; onTriggered: creditsBox.revealAlso() }
    Timer { id: revealLate; interval: 500; onTriggered: creditsBox.revealAlso() }

    Item { width: 1; height: 4 }
    Rectangle {
        width: creditsBox.width
        height: 1
        color: Pal.ink28
    }
    Item { width: 1; height: 8 }

    Row {
        objectName: "creditsHead"
        spacing: 8
        Text {
            textFormat: Text.PlainText
            text: "CREDITS"
            color: creditsBox.window.dim
            font.family: creditsBox.window.mono
            font.pixelSize: Sz.t10
            font.letterSpacing: 2.5
        }
        Text {
            objectName: "foldMark"
            visible: creditsBox.expanded
            textFormat: Text.PlainText
            text: "▴"
            color: Pal.gold03
            font.pixelSize: Sz.t10
            MouseArea {
                objectName: "foldArea"
                anchors.fill: parent
                anchors.margins: -8
                cursorShape: Qt.PointingHandCursor
                onClicked: creditsBox.fold()
            }
        }
    }

    Flow {
        id: faces
        objectName: "faces"
        width: creditsBox.width
        spacing: 16

        Repeater {
            objectName: "portraits"
            model: Math.min(creditsBox.shown, creditsBox.people.length)
            Column {
                id: one
                required property int index
                readonly property var p: creditsBox.people[index] ? creditsBox.people[index] : ({})
                readonly property int also: Number(p.alsoHere || 0)
                readonly property string face: creditsBox.textOf(p.face)
                objectName: "person" + index
                width: 86
                spacing: 7

                Item {
                    id: portrait
                    objectName: "portrait"
                    width: 86
                    height: 86
                    readonly property bool rings: one.also > 0

                    Item {
                        id: content
                        anchors.fill: parent
                        layer.enabled: true
                        layer.effect: OpacityMask { maskSource: circle }
                        Rectangle { anchors.fill: parent; color: Pal.ink20 }
                        Image {
                            visible: one.face !== ""
                            anchors.fill: parent
                            source: one.face
                            sourceSize: Qt.size(172, 172)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                        }
                        Item {
                            anchors.fill: parent
                            visible: one.face === ""
                            Image {
                                id: sleeve
                                anchors.fill: parent
                                visible: false
                                source: creditsBox.albumCover
                                sourceSize: Qt.size(172, 172)
                                fillMode: Image.PreserveAspectCrop
                                horizontalAlignment: implicitWidth >= 1.5 * implicitHeight && implicitHeight > 0
                                                     ? Image.AlignRight : Image.AlignHCenter
                                asynchronous: true
                                cache: true
                            }
                            FastBlur {
                                anchors.fill: parent
                                source: sleeve
                                radius: 42
                                visible: creditsBox.albumCover !== ""
                            }
                            Rectangle { anchors.fill: parent; color: Pal.grey01; opacity: 0.4 }
                            Text {
                                objectName: "symbol"
                                anchors.centerIn: parent
                                textFormat: Text.PlainText
                                text: creditsBox.symbolOf(one.p.role)
                                font.family: creditsBox.emojiFamily
                                font.pixelSize: Sz.t26
                                opacity: 0.85
                            }
                        }
                    }
                    Rectangle {
                        id: circle
                        anchors.fill: parent
                        radius: 43
                        visible: false
                        layer.enabled: true
                    }
                    Rectangle {
                        objectName: "ring"
                        anchors.fill: parent
                        radius: 43
                        color: "transparent"
                        border.width: portrait.rings ? 2 : 0
                        border.color: Qt.rgba(0.94, 0.78, 0.45, 0.5)
                    }
                    MouseArea {
                        objectName: "portraitArea"
                        anchors.fill: parent
                        enabled: one.also > 0 || one.p.hasPhoto === true
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: creditsBox.pressPerson(one.p)
                    }
                }
                Text {
                    objectName: "name"
                    width: 86
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: creditsBox.textOf(one.p.name)
                    color: one.also > 0 ? creditsBox.window.parchment : creditsBox.window.dim
                    font.family: creditsBox.window.body
                    font.pixelSize: Sz.t12
                }
                Text {
                    objectName: "role"
                    width: 86
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: creditsBox.textOf(one.p.role)
                    color: Pal.gold03
                    font.family: creditsBox.window.body
                    font.pixelSize: Sz.t11
                }
                Text {
                    objectName: "count"
                    visible: library.countsReady && one.also > 0
                    width: 86
                    horizontalAlignment: Text.AlignHCenter
                    textFormat: Text.PlainText
                    text: one.also + " more"
                    color: creditsBox.window.gold
                    font.family: creditsBox.window.body
                    font.pixelSize: Sz.t10
                }
            }
        }

        // A count of other records is about the whole library: until every album has been looked
        // at, one line says so instead of counts that would be wrong.
        Text {
            objectName: "stillCounting"
            visible: !library.countsReady && creditsBox.people.length > 0
            textFormat: Text.PlainText
            text: "still counting the rest of your library"
            color: Pal.gold03
            font.family: creditsBox.window.body
            font.pixelSize: Sz.t11
            font.italic: true
        }

        Rectangle {
            objectName: "plus"
            visible: creditsBox.people.length > creditsBox.shown
            width: 86
            height: 86
            radius: 43
            border.width: 1
            border.color: Pal.ink64
            color: plusArea.containsMouse ? Pal.ink24 : "transparent"
            Text {
                objectName: "plusText"
                anchors.centerIn: parent
                textFormat: Text.PlainText
                text: "+" + Math.min(60, creditsBox.people.length - creditsBox.shown)
                color: plusArea.containsMouse ? creditsBox.window.gold : creditsBox.window.dim
                font.family: creditsBox.window.body
                font.pixelSize: Sz.t15
            }
            MouseArea {
                id: plusArea
                objectName: "plusArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: creditsBox.unfold()
            }
        }
    }

    Column {
        id: drawer
        objectName: "drawer"
        width: creditsBox.width
        spacing: 10
        visible: creditsBox.person !== ""
        Component.onCompleted: creditsBox.alsoSection = drawer
        readonly property int coverSize: Math.floor(Math.max(64, Math.min(156, covers.width)))

        Item { width: 1; height: 2 }
        Text {
            objectName: "alsoHead"
            visible: creditsBox.personAlbums.length > 0
            textFormat: Text.PlainText
            text: creditsBox.personName + " is also on"
            color: Pal.gold03
            font.family: creditsBox.window.body
            font.pixelSize: Sz.t12
            font.italic: true
        }
        Flow {
            id: covers
            objectName: "covers"
            width: drawer.width
            spacing: 14
            visible: creditsBox.personAlbums.length > 0
            Repeater {
                model: creditsBox.personAlbums
                Column {
                    id: rec
                    required property var modelData
                    objectName: "alsoRecord"
                    width: drawer.coverSize
                    spacing: 6
                    Rectangle {
                        width: drawer.coverSize
                        height: drawer.coverSize
                        radius: 7
                        color: Pal.ink38
                        clip: true
                        Image {
                            anchors.fill: parent
                            source: creditsBox.textOf(rec.modelData.cover)
                            sourceSize: Qt.size(320, 320)
                            fillMode: Image.PreserveAspectCrop
                            horizontalAlignment: implicitWidth >= 1.5 * implicitHeight && implicitHeight > 0
                                                 ? Image.AlignRight : Image.AlignHCenter
                            asynchronous: true
                            cache: true
                            onStatusChanged: {
                                if (status === Image.Error)
                                    library.coverUnreadable(String(source))
                            }
                        }
                        MouseArea {
                            objectName: "hopArea"
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: creditsBox.hop(rec.modelData.dir)
                        }
                    }
                    Text {
                        width: drawer.coverSize
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: creditsBox.textOf(rec.modelData.title)
                        color: creditsBox.window.dim
                        font.family: creditsBox.window.body
                        font.pixelSize: Sz.t11
                    }
                }
            }
        }
        Text {
            objectName: "creditLine"
            readonly property string line: creditsBox.window.creditLine(creditsBox.personAuthor, creditsBox.personLicence)
            visible: line !== ""
            width: drawer.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: line
            color: Pal.gold03
            font.family: creditsBox.window.body
            font.pixelSize: Sz.t11
            font.italic: true
        }
    }
}
