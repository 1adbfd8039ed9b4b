import QtQuick
import Quenlet 1.0

// The one piece of the catalog's news about the program that the window shows by itself: this
// version has a security problem. Closed, it stays closed for the rest of the run.
Rectangle {
    id: line
    required property var window

    readonly property var news: window.mbdlObj
    readonly property string page: news && news.appPage ? String(news.appPage) : ""
    visible: !!news && news.appInsecure === true && !window.securityLineClosed
    anchors.horizontalCenter: parent.horizontalCenter
    y: window.chromeTop + 12
    width: Math.min(content.implicitWidth + 40, window.width - 48)
    height: content.implicitHeight + 18
    radius: 6
    color: Pal.ink42
    border.width: 1
    border.color: Pal.red14
    clip: true

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 16
        Text {
            textFormat: Text.PlainText
            text: "This Quenlet has a security problem."
            color: Pal.paper11
            font.family: line.window.body
            font.pixelSize: Sz.t13
        }
        Text {
            objectName: "securityLink"
            visible: line.page !== ""
            textFormat: Text.PlainText
            text: line.news && line.news.appFromPackage === true
                  ? "Update it with your package manager ›"
                  : "Get " + (line.news && line.news.appLatest ? String(line.news.appLatest) : "") + " ›"
            color: line.window.gold
            font.family: line.window.body
            font.pixelSize: Sz.t13
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally(line.page)
            }
        }
        Text {
            objectName: "securityClose"
            textFormat: Text.PlainText
            text: "✕"
            color: line.window.dim
            font.pixelSize: Sz.t13
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: line.window.securityLineClosed = true
            }
        }
    }
}
