import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// An artist's photograph behind the shelf, drawn on OpenGL so its masks take effect: a face file
// and its resolved.json entry are put in the faces folder as a finished faces job leaves them. The
// photograph shows at its place and size, fades to nothing at its sides and bottom through its
// masks, and leaves gaps in the first row; a name resolved to no photograph, or never resolved,
// shows none.
TestCase {
    id: testCase
    name: "WallPhoto"
    when: windowShown
    visible: true
    width: 1100
    height: 860

    QtObject {
        id: fakeWindow
        property real coverScale: Sz.tileNow / Sz.tileBase
        property int coverDecodePx: 256
        property color gold: Pal.paper06
        property color parchment: Pal.paper13
        property color dim: Pal.paper07
        property string body: "DejaVu Sans"
        property string mono: "DejaVu Sans Mono"
        property string artistFilter: ""
        property string searchQuery: ""
        property string artistsFrom: "artists"
        property bool openWorksFirst: false
        property var workPage: null
        function pinsFor(key) { return [] }
        function wheelPx(ev, horiz) { return ev.angleDelta.y }
        function creditLine(author, licence) { return author }
        function openWork(tile, composer) {}
    }
    Item {
        id: fakeWall
        property var window: fakeWindow
        property var addOverlay: null
        property var shelfIndexModel: QtObject { property int totalCount: 60 }
        property int zoneTop: 118
        property bool worksShowing: false
        property bool workPageHere: true
        property var answers: null
        function askLater(asker, name) {}
        property alias searchField: fakeField
        TextInput { id: fakeField }
    }

    // A dark ground, so that what the masks leave out reads as the ground.
    Rectangle {
        id: ground
        width: 1024
        height: 840
        color: "#101820"
    }

    Component { id: shelfMaker; Wall.Shelf { wall: fakeWall } }

    readonly property color photoColour: "#d08040"
    property string withPhoto: ""
    property string photoUrl: ""
    property string withNone: ""

    function initTestCase() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        const names = []
        for (let i = 0; i < 60; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (row && row.artist && names.indexOf(String(row.artist)) < 0)
                names.push(String(row.artist))
        }
        verify(names.length >= 2, "the generated library names two artists")
        withPhoto = names[0]
        withNone = names[1]
        // Before anything asks for a face: the library reads resolved.json once.
        photoUrl = shellTest.placeArtistFace(withPhoto, "Portrait of the artist 2021.png")
        verify(photoUrl.indexOf("file://") === 0, photoUrl)
        compare(shellTest.placeArtistFace(withNone, ""), "")
    }

    // An artist's shelf in the ground, 126 px down so the photograph's top (which starts above
    // the shelf, at the wall's top) is on screen.
    function artistShelf(name) {
        fakeWindow.artistFilter = name
        const shelf = createTemporaryObject(shelfMaker, ground, { wrap: true, bare: true, bandArtist: name, y: 126,
                                                                  order: "year", viewportHeight: 700, width: 1024 })
        verify(shelf !== null)
        tryVerify(() => shelf.pageCounted, 10000)
        return shelf
    }

    function near(c, want, tolerance) {
        return Math.abs(c.r - want.r) * 255 <= tolerance && Math.abs(c.g - want.g) * 255 <= tolerance
               && Math.abs(c.b - want.b) * 255 <= tolerance
    }

    function colourText(c) {
        return "rgb(" + Math.round(c.r * 255) + "," + Math.round(c.g * 255) + "," + Math.round(c.b * 255) + ")"
    }

    function test_photographWithItsMasks() {
        compare(library.artistFace(withPhoto), photoUrl)
        const shelf = artistShelf(withPhoto)
        compare(shelf.bandFace, photoUrl)
        const img = findChild(shelf, "bandImg")
        tryCompare(img, "status", Image.Ready, 10000)
        verify(findChild(shelf, "bandClip").visible)
        verify(!findChild(shelf, "bandFan").visible)
        compare(findChild(shelf, "bandName").text, withPhoto)
        // A portrait takes 55 % of the width, centred, with a quarter of it in each side's fade.
        const photo = findChild(shelf, "bandPhoto")
        compare(photo.width, 563)
        compare(photo.x, 231)
        compare(photo.fade, 0.25)
        compare(photo.height, Math.round(shelf.bandLift + 1.9 * shelf.bandH))
        // The worked example's gaps: the first row leaves the columns under its middle empty.
        compare(findChild(shelf, "grid").holes, [1, 2])

        waitForRendering(ground)
        const shot = grabImage(ground)
        // The shelf's top is 126 px down and the photograph starts 126 px above it: at the top of
        // the ground. 200 px down lies below the tabs' veil and above the bottom fade.
        const y = 200
        verify(y < shelf.bandFadeFrom * photo.height)
        const middle = shot.pixel(photo.x + photo.width / 2, y)
        verify(near(middle, photoColour, 24), "the photograph's middle is itself: " + colourText(middle))
        const edge = shot.pixel(photo.x + 2, y)
        verify(near(edge, ground.color, 12), "the side fades to nothing: " + colourText(edge))
        const halfway = shot.pixel(photo.x + photo.width * photo.fade / 2, y)
        verify(halfway.r > ground.color.r + 0.15 && halfway.r < photoColour.r - 0.15,
               "half way through the side's fade the photograph is half there: " + colourText(halfway))
        // The bottom falls away too: the last rows of the photograph's middle are the ground.
        const bottom = shot.pixel(photo.x + photo.width / 2, photo.height - 3)
        verify(near(bottom, ground.color, 12), "the bottom fades to nothing: " + colourText(bottom))
        const lower = shot.pixel(photo.x + photo.width / 2, Math.round((shelf.bandFadeFrom + 0.96) / 2 * photo.height))
        verify(!near(lower, ground.color, 12) && !near(lower, photoColour, 24),
               "part way down the bottom fade the photograph is part there: " + colourText(lower))
        shot.save(shellTest.scratch() + "/wall-photo.png")
    }

    function test_noPhotograph_data() {
        return [
            { tag: "resolved to none", name: () => withNone },
            { tag: "never resolved", name: () => "Nobody Here At All" }
        ]
    }

    function test_noPhotograph(data) {
        const name = data.name()
        const shelf = artistShelf(name)
        compare(shelf.bandFace, "")
        verify(!findChild(shelf, "bandClip").visible)
        compare(String(findChild(shelf, "bandImg").source), "")
        compare(findChild(shelf, "grid").holes, [])
        compare(findChild(shelf, "bandName").text, name)
        verify(!findChild(shelf, "bandCreditLine").visible)
    }
}
