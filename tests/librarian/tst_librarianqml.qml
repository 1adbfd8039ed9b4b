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

    SignalSpy {
        id: shareChanged
        target: library
        signalName: "genreMinShareChanged"
    }

    function test_proposalsReachTheWindow() {
        // Asking again needs an album database: nothing starts.
        library.lookAgain()
        library.reIdentify()
        compare(library.scanning, false)
        var list = library.proposals()
        compare(list.length, 1)
        compare(list[0].dir, "@1/Kept")
        compare(list[0].newTitle, "First")
        compare(list[0].why, "disc id abc")
        verify(library.dismissProposal("@1/Kept"))
        compare(library.proposals().length, 0)
        compare(library.proposalCount, 0)
        verify(library.dismissAllProposals())
    }

    function test_shelfThresholdFromTheWindow() {
        shareChanged.clear()
        library.genreMinShare = 103
        compare(library.genreMinShare, 100)
        library.genreMinShare = -5
        compare(library.genreMinShare, 0)
        compare(shareChanged.count, 2)
        library.genreMinShare = 0
        compare(shareChanged.count, 2)
        library.genreMinShare = 30
        compare(library.genreMinShare, 30)
    }
}
