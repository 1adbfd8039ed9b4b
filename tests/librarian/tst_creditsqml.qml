import QtQuick
import QtTest

TestCase {
    name: "CreditsReach"

    SignalSpy {
        id: creditsReady
        target: library
        signalName: "creditsReady"
    }

    SignalSpy {
        id: planReady
        target: library
        signalName: "organisePlanReady"
    }

    function test_creditsOfARecord() {
        const people = library.creditsFor("@1/Anna First")
        compare(people.length, 2)
        const anna = people[0].name === "Anna Field" ? people[0] : people[1]
        compare(anna.alsoHere, 1)
        compare(anna.hasPhoto, false)
        compare(anna.face, "")
        library.creditsLater("@1/Anna First")
        creditsReady.wait(30000)
        compare(creditsReady.signalArguments[0][0], "@1/Anna First")
        compare(creditsReady.signalArguments[0][1].length, 2)
    }

    function test_personAndNote() {
        const records = library.albumsWithPerson("00000000-0000-4000-8000-000000001001", "Anna Field")
        compare(records.length, 2)
        compare(records[0].dir, "@1/Anna First")
        compare(library.coverNote("@1/Anna First"), "")
    }

    function test_plan() {
        compare(library.organisePlan().albums, 2)
        library.organisePlanLater()
        planReady.wait(30000)
        compare(planReady.signalArguments[0][0].toIdentify, 0)
    }
}
