import QtQuick
import QtQuick.Window
import QtTest
import QuenletUi

// On a screen of device pixel ratio 2 the wall's covers are decoded at twice their shown size,
// rounded up to a step of 64 pixels.
TestCase {
    id: testCase
    name: "DenseScreen"
    when: windowShown

    function test_coversFollowTheScreensRatio() {
        const w = shellTest.createWindow({ vizAvailable: false })
        verify(w !== null)
        tryCompare(w, "visibility", Window.Maximized)
        compare(Screen.devicePixelRatio, 2)
        compare(w.coverDecodePx, 448)
        w.placed = false
        w.destroy()
    }
}
