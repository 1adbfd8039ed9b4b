import QtQuick

// Stands in for a page that another part of the program brings (the wall, the record page, the
// work and box pages, the settings page): it takes what the window hands a page and keeps it.
Rectangle {
    required property var window
    property var work: null
    property var box: null
    property var addOverlay: null
    property var editOverlay: null
    property var shelfIndexModel: null
    property var genreIndexModel: null
    property var genreTilesModel: null
    property var genreSmallModel: null
    property var genreListModel: null
    property var trackResultsModel: null
    property var artistIndexModel: null
    property real bottomInset: 0
    property bool findMode: false
    property bool sheetOpen: false
    // When this copy was made, so that a test tells a rebuilt page from the one it saw.
    readonly property double madeAt: Date.now() + Math.random()

    color: "#102030"
}
