import QtQuick

// The blind test's own lines in the comparison panel: the introduction, the round's instruction
// and answer buttons, and the result. They read the test's stage from the page's versions item and
// never anything that tells one version from another; which number plays which version is the
// session's secret.
Column {
    id: blind
    objectName: "blindTest"

    required property var host
    readonly property var vi: host.vi
    readonly property var win: host.win
    readonly property bool intro: vi.blindOn && vi.blindIntro
    readonly property bool rounds: vi.blindOn && !vi.blindIntro && !vi.blindDone
    readonly property bool result: vi.blindOn && vi.blindDone
    // The session lines B or C up by the clock when its result marks it ambiguous or not aligned;
    // A is the one the others are lined up against.
    readonly property bool byClock: {
        const vs = vi.cmpResult && vi.cmpResult.versions ? vi.cmpResult.versions : []
        for (let i = 1; i < vs.length; ++i) {
            const v = vs[i]
            if (v && (v.ambiguous === true || v.aligned !== true))
                return true
        }
        return false
    }

    readonly property alias introText: introText
    readonly property alias clockWarning: clockWarning
    readonly property alias songLine: blindSongLine
    readonly property alias startButton: startButton
    readonly property alias hint: roundHint
    readonly property alias answers: answerRow
    readonly property alias thisOne: thisOne
    readonly property alias noDifference: noDifference
    readonly property alias summary: summaryText
    readonly property alias moreLink: moreLink
    readonly property alias showLink: showLink

    visible: vi.blindOn
    spacing: 12

    component BlindButton: Rectangle {
        id: button
        property alias text: label.text
        property color ink: blind.win.gold
        property color edge: blind.win.gold
        signal tapped()
        width: label.implicitWidth + 32
        height: label.implicitHeight + 16
        radius: 6
        color: area.containsMouse ? Pal.ink33 : Pal.ink17
        border.width: 1
        border.color: edge
        Text {
            id: label
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: button.ink
            font.family: blind.win.body
            font.pixelSize: Sz.t15
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.tapped()
        }
    }

    // ---- The introduction ---------------------------------------------------------------------
    Column {
        objectName: "blindIntro"
        visible: blind.intro
        width: blind.width
        spacing: 10
        Text {
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: "Can you really hear the difference?"
            color: blind.win.parchment
            font.family: blind.win.body
            font.pixelSize: Sz.t18
        }
        Text {
            id: introText
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: "The names are hidden: the versions become " + (blind.vi.cmpRows.length === 3 ? "1, 2 and 3" : "1 and 2")
                  + ", shuffled every round, all at the same loudness. Only your ears can tell them apart."
            color: blind.win.dim
            font.family: blind.win.body
            font.pixelSize: Sz.t14
        }
        Column {
            width: parent.width
            spacing: 10
            Repeater {
                model: ["Switch between the numbers as often as you like. The music keeps going.",
                        "Leave the one you prefer playing and press This one, or No difference if you can't tell.",
                        "After 6 rounds you see the names, and whether your choices were more than luck."]
                Row {
                    required property string modelData
                    spacing: 10
                    Text {
                        width: 14
                        textFormat: Text.PlainText
                        text: "\u2022"
                        color: blind.win.gold
                        font.family: blind.win.body
                        font.pixelSize: Sz.t15
                    }
                    Text {
                        width: blind.width - 24
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        text: parent.modelData
                        color: blind.win.parchment
                        font.family: blind.win.body
                        font.pixelSize: Sz.t14
                    }
                }
            }
        }
        Text {
            id: clockWarning
            objectName: "blindClock"
            visible: blind.byClock
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: "One version could only be lined up by the clock: a small jump when you switch to it may give it away."
            color: Pal.gold23
            font.family: blind.win.body
            font.pixelSize: Sz.t13
        }
        Text {
            id: blindSongLine
            objectName: "blindSongLine"
            visible: blind.vi.cmpSong !== "" || blind.vi.canChangeSong
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: "Song: " + (blind.vi.cmpSong !== "" ? blind.vi.cmpSong : "-")
                  + (blind.vi.canChangeSong ? "   \u203a  another song" : "")
            color: songArea.containsMouse && blind.vi.canChangeSong ? blind.win.parchment : blind.win.gold
            font.family: blind.win.body
            font.pixelSize: Sz.t14
            MouseArea {
                id: songArea
                anchors.fill: parent
                enabled: blind.vi.canChangeSong
                hoverEnabled: true
                cursorShape: blind.vi.canChangeSong ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: blind.host.openSongMenu(blindSongLine)
            }
        }
        BlindButton {
            id: startButton
            objectName: "blindStart"
            text: "Start \u203a"
            onTapped: blind.vi.blindBegin()
        }
    }

    // ---- A round ------------------------------------------------------------------------------
    Text {
        id: roundHint
        objectName: "blindHint"
        visible: blind.rounds
        width: blind.width
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        text: "When the one you like best is playing, press This one."
        color: blind.win.dim
        font.family: blind.win.body
        font.pixelSize: Sz.t13
    }
    Flow {
        id: answerRow
        objectName: "blindAnswers"
        visible: blind.rounds && blind.vi.cmpReady && !blind.vi.cmpEnded
        width: blind.width
        spacing: 12
        BlindButton {
            id: thisOne
            objectName: "blindThisOne"
            text: "This one  (" + (blind.vi.blindSel + 1) + ")"
            onTapped: blind.vi.blindAnswer(false)
        }
        BlindButton {
            id: noDifference
            objectName: "blindNoDifference"
            text: "No difference"
            ink: blind.win.parchment
            edge: Pal.ink51
            onTapped: blind.vi.blindAnswer(true)
        }
    }

    // ---- The result ---------------------------------------------------------------------------
    Text {
        id: summaryText
        objectName: "blindSummary"
        visible: blind.result
        width: blind.width
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        // Read again on every change of the session: the summary is a plain value of it.
        text: blind.result ? blind.vi.blindSummary() : ""
        color: blind.win.parchment
        font.family: blind.win.body
        font.pixelSize: Sz.t14
    }
    Flow {
        objectName: "blindResultLinks"
        visible: blind.result
        width: blind.width
        spacing: 24
        Text {
            id: moreLink
            objectName: "blindMore"
            visible: blind.vi.blindRounds < blind.vi.blindMax
            textFormat: Text.PlainText
            text: "6 more rounds \u203a"
            color: moreArea.containsMouse ? blind.win.parchment : blind.win.gold
            font.family: blind.win.body
            font.pixelSize: Sz.t15
            MouseArea {
                id: moreArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: blind.vi.blindMore()
            }
        }
        Text {
            id: showLink
            objectName: "blindShow"
            textFormat: Text.PlainText
            text: "Show the versions"
            color: showArea.containsMouse ? blind.win.parchment : blind.win.dim
            font.family: blind.win.body
            font.pixelSize: Sz.t15
            MouseArea {
                id: showArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: blind.vi.blindStop()
            }
        }
    }
}
