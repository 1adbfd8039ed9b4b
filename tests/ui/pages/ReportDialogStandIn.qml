import QtQuick

// Stands in for the problem-report dialog: it keeps the host it is given and what it saw of the
// ended-badly bar each time it was opened.
Item {
    property var host: null
    property int opened: 0
    property var barShownAtOpen: []
    function open() {
        const bar = host ? host.problemObj : null
        barShownAtOpen = barShownAtOpen.concat([!!bar && bar.endedBadly === true])
        opened += 1
    }
}
