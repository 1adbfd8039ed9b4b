import QtQuick
import QtTest

TestCase {
    name: "LibrarianReach"

    SignalSpy {
        id: logChanged
        target: library
        signalName: "organiseLogChanged"
    }

    function test_propertiesReachTheWindow() {
        tryCompare(library, "uncertainCount", 1, 30000)
        compare(library.scanning, false)
        compare(library.organiseLog.length, 0)
        // Without an album database the pass refuses with one line.
        library.organiseLibrary()
        compare(logChanged.count, 1)
        compare(library.organiseLog.length, 1)
        compare(library.organiseLog[0], "The album database has not been downloaded yet.")
        compare(library.scanning, false)
        compare(library.uncertainAlbums().length, 0)
    }
}
