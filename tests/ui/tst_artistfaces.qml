import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// The artist's round face on OpenGL, so its circular mask takes effect: the colour and initial
// drawn from a name, the fan of a collection's sleeves, the search form's count line, a face that
// takes another name, a photograph placed as a finished faces job leaves it, and the colours on
// screen.
TestCase {
    id: testCase
    name: "ArtistFaces"
    when: windowShown
    visible: true
    width: 600
    height: 400

    Rectangle {
        id: ground
        width: 600
        height: 400
        color: "#000000"
    }

    Component { id: faceMaker; ArtistFace {} }
    Component { id: findMaker; FindFace {} }

    function face(props) {
        const f = createTemporaryObject(faceMaker, ground, props)
        verify(f !== null)
        return f
    }

    function initTestCase() {
        if (library.folders.length === 0) {
            library.addFolder(shellTest.scratch())
            tryCompare(library.folders, "length", 1)
        }
        // An artist of the generated library; the library reads the faces' list once, at its first ask.
        for (let i = 0; i < 60 && photoArtist === ""; ++i) {
            const row = library.albumByDir(shellTest.albumKey(i))
            if (row && row.artist)
                photoArtist = String(row.artist)
        }
        verify(photoArtist !== "")
        photoUrl = shellTest.placeArtistFace(photoArtist, "portrait.png")
    }

    property string photoUrl: ""
    property string photoArtist: ""

    // ---- The colour and the initial from the name ---------------------------------------------
    function test_nameHue_data() {
        return [
            { tag: "A", name: "A", hue: 65, initial: "A" },
            { tag: "AB", name: "AB", hue: 281, initial: "A" },
            { tag: "Trio", name: "Trio", hue: 324, initial: "T" },
            { tag: "trio differs from Trio", name: "trio", hue: 356, initial: "T" },
            { tag: "Ensemble", name: "Ensemble", hue: 241, initial: "E" },
            { tag: "empty", name: "", hue: 0, initial: "" },
            { tag: "lower-case accented", name: "élan", hue: -1, initial: "É" },
            // A whole code point, never half a surrogate pair; the hue still counts code units.
            { tag: "outside the basic plane", name: "\ud834\udd1e Ensemble", hue: -1, initial: "\ud834\udd1e" }
        ]
    }

    function test_nameHue(data) {
        const f = face({ name: data.name, side: 88 })
        if (data.hue >= 0)
            compare(f.hue, data.hue)
        let h = 0
        for (let i = 0; i < data.name.length; ++i)
            h = (h * 31 + data.name.charCodeAt(i)) % 360
        compare(f.hue, h)
        compare(f.initial, data.initial)
        compare(findChild(f, "faceInitial").text, data.initial)
    }

    // ---- The fan of a collection's sleeves ------------------------------------------------------
    function test_fan_data() {
        const D = 162
        return [
            { tag: "one sleeve", n: 1, tops: [0.24 * D], angles: [0], shades: [0], z: [10] },
            { tag: "two sleeves", n: 2, tops: [0.2525 * D, 0.2525 * D], angles: [-5.5, 5.5], shades: [0.07, 0.07],
              z: [9, 9] },
            { tag: "five sleeves", n: 5, tops: [0.29 * D, 0.265 * D, 0.24 * D, 0.265 * D, 0.29 * D],
              angles: [-22, -11, 0, 11, 22], shades: [0.28, 0.14, 0, 0.14, 0.28], z: [6, 8, 10, 8, 6] },
            { tag: "more than five shows five", n: 7, tops: [0.29 * D, 0.265 * D, 0.24 * D, 0.265 * D, 0.29 * D],
              angles: [-22, -11, 0, 11, 22], shades: [0.28, 0.14, 0, 0.14, 0.28], z: [6, 8, 10, 8, 6] }
        ]
    }

    function test_fan(data) {
        const f = face({ name: "Various Artists", side: 162 })
        const list = []
        for (let i = 0; i < data.n; ++i)
            list.push("file:///nowhere/sleeve" + i + ".jpg")
        f.crate = list
        const sleeves = []
        tryVerify(() => {
            sleeves.length = 0
            for (const c of Array.from(findChild(f, "faceContent").children))
                if (c.objectName === "fanSleeve")
                    sleeves.push(c)
            return sleeves.length === data.tops.length
        })
        sleeves.sort((a, b) => a.index - b.index)
        for (let i = 0; i < sleeves.length; ++i) {
            const s = sleeves[i]
            fuzzyCompare(s.width, 0.46 * 162, 0.01)
            fuzzyCompare(s.x, (162 - 0.46 * 162) / 2, 0.01)
            fuzzyCompare(s.y, data.tops[i], 0.01)
            fuzzyCompare(s.transform[0].angle, data.angles[i], 0.001)
            // Turned about its bottom centre.
            fuzzyCompare(s.transform[0].origin.x, s.width / 2, 0.01)
            fuzzyCompare(s.transform[0].origin.y, s.height, 0.01)
            fuzzyCompare(findChild(s, "fanShade").opacity, data.shades[i], 0.001)
            compare(s.z, data.z[i])
        }
        // A fan hides the initial and takes the dark ground.
        verify(!findChild(f, "faceInitial").visible)
        compare(String(f.ground), String(Pal.ink40))
    }

    // ---- The search form ------------------------------------------------------------------------
    function test_findFaceCount_data() {
        return [
            { tag: "a composer with no album of their own", n: 0, line: "composer" },
            { tag: "one", n: 1, line: "1 album" },
            { tag: "two", n: 2, line: "2 albums" },
            { tag: "no grouping", n: 1234, line: "1234 albums" }
        ]
    }

    function test_findFaceCount(data) {
        const ff = createTemporaryObject(findMaker, ground, { who: "Ann Arbor", n: data.n })
        verify(ff !== null)
        compare(findChild(ff, "findFaceCount").text, data.line)
        compare(ff.width, 120)
        compare(ff.height, 150)
        const disc = findChild(ff, "findFaceDisc")
        compare(disc.side, 88)
        compare(disc.y, 8)
        compare(findChild(ff, "findFaceName").y, 104)
    }

    function test_findFaceTap() {
        const results = Qt.createQmlObject("import QtQuick; QtObject { property var opened: []; "
                                           + "function openArtist(n) { opened = opened.concat([n]) } }", testCase)
        const ff = createTemporaryObject(findMaker, ground, { who: "Ann Arbor", n: 3, results: results })
        mouseClick(ff, 60, 140)
        compare(results.opened, ["Ann Arbor"])
        results.destroy()
    }

    // ---- A reused face follows its new name at once ---------------------------------------------
    function test_pooledFaceTakesNewName() {
        const f = face({ name: "AB", side: 162 })
        compare(f.hue, 281)
        f.name = "Trio"
        compare(f.hue, 324)
        compare(f.initial, "T")
        compare(findChild(f, "faceInitial").text, "T")
        compare(String(findChild(f, "faceGround").color), String(Qt.hsla(324 / 360, 0.22, 0.17, 1)))
    }

    // ---- Names from tags are plain text ----------------------------------------------------------
    function test_plainTextNames() {
        const tagged = "<b>x</b><img src=\"file:///nowhere.png\">"
        const ff = createTemporaryObject(findMaker, ground, { who: tagged, n: 2 })
        const nameText = findChild(ff, "findFaceName")
        compare(nameText.textFormat, Text.PlainText)
        compare(nameText.text, tagged)
        compare(findChild(ff, "findFaceDisc").initial, "<")
    }

    // ---- On screen: the name colour inside the circle, nothing outside ----------------------------
    function test_pixels_data() {
        return [
            { tag: "AB", name: "AB", colour: "#2f2235" },
            { tag: "A", name: "A", colour: "#333522" }
        ]
    }

    function test_pixels(data) {
        const f = face({ name: data.name, side: 162, x: 20, y: 20 })
        waitForRendering(f)
        const shot = grabImage(ground)
        // Above the initial, inside the circle.
        const inside = shot.pixel(20 + 81, 20 + 25)
        const want = Qt.color(data.colour)
        verify(Math.abs(inside.r - want.r) * 255 <= 2 && Math.abs(inside.g - want.g) * 255 <= 2
               && Math.abs(inside.b - want.b) * 255 <= 2, "inside is " + inside + ", not " + data.colour)
        // The square's corner lies outside the circle: the ground shows.
        const corner = shot.pixel(20 + 4, 20 + 4)
        verify(corner.r * 255 <= 2 && corner.g * 255 <= 2 && corner.b * 255 <= 2, "the corner is " + corner)
    }

    // ---- A photograph on disk shows instead of the initial ---------------------------------------
    function test_photo() {
        const url = photoUrl
        verify(url !== "" && !url.startsWith("error"), url)
        const f = face({ name: photoArtist, side: 162, x: 200, y: 20 })
        compare(f.faceUrl, url)
        const photo = findChild(f, "facePhoto")
        tryCompare(photo, "status", Image.Ready, 10000)
        verify(!findChild(f, "faceInitial").visible)
        compare(photo.sourceSize.width, 264)
        compare(photo.verticalAlignment, Image.AlignTop)
        waitForRendering(f)
        // The portrait's warm field near the top of the circle.
        const p = grabImage(ground).pixel(200 + 81, 20 + 12)
        verify(p.r > 0.7 && p.b < 0.35, "the photograph's top shows: " + p)
    }
}
