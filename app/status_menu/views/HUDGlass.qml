import QtQuick

// The HUD's glass tile, always in the dark scheme: 292 × 64 points with
// corners of 24, carrying the view and, over it, the rim.
//
// It stands in for the system's glass material with a translucent dark tile.
// The software scene graph draws no shader effect, so what lies behind the
// panel is not blurred; and there is no variant of the material to switch
// to, so `nativeRecipe` stays false and the material is never tuned.
Item {
    id: glass

    required property var content
    required property var support
    property bool reduceMotion: false
    property bool reduceTransparency: false
    property color windowBackground: "#323232"
    readonly property bool nativeRecipe: false

    width: 292
    height: 64

    Rectangle {
        objectName: "glass"
        anchors.fill: parent
        radius: 24
        color: Qt.rgba(0.11, 0.11, 0.12, 0.6)
    }

    MonitorHUDView {
        objectName: "view"
        anchors.centerIn: parent
        content: glass.content
        support: glass.support
        reduceMotion: glass.reduceMotion
        reduceTransparency: glass.reduceTransparency
        windowBackground: glass.windowBackground
    }

    MonitorHUDOutline {
        objectName: "outline"
        anchors.centerIn: parent
        reduceTransparency: glass.reduceTransparency
    }
}
