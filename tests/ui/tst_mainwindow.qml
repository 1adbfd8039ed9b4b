import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "MainWindow"

    function createWindow() {
        const component = Qt.createComponent("qrc:/QuenletUi/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = component.createObject(null)
        verify(window !== null)
        return window
    }

    function test_startingSize() {
        const window = createWindow()
        compare(window.width, 1200)
        compare(window.height, 860)
        compare(window.minimumWidth, 880)
        compare(window.minimumHeight, 560)
        window.destroy()
    }

    function test_bringBackShowsAHiddenWindow() {
        const window = createWindow()
        window.hide()
        verify(!window.visible)
        window.bringBack()
        verify(window.visible)
        window.destroy()
    }
}
