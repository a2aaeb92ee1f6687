import QtQuick
import Tarnwick

// The knob of a timeline handle: a rounded wedge of translucent glass that
// grows a little and takes the system blue while highlighted. The handle
// decides when; the knob fills the frame it is given.
Item {
    id: thumb

    required property var editorPalette
    property bool highlighted: false
    property bool reducedMotion: false
    property bool pointsDown: true

    // A translucent grey that stands out from the card in both appearances:
    // a white glass vanishes on the light card.
    readonly property color glass: editorPalette.dark ? Qt.rgba(1, 1, 1, 0.34) : Qt.rgba(0, 0, 0, 0.2)
    readonly property color tint: Qt.rgba(editorPalette.blue.r, editorPalette.blue.g, editorPalette.blue.b, 0.72)

    implicitWidth: 120
    implicitHeight: 50

    MacPowerShape {
        id: knob
        objectName: "knob"
        anchors.fill: parent
        shape: MacPowerShape.Wedge
        pointsDown: thumb.pointsDown
        color: thumb.highlighted ? thumb.tint : thumb.glass
        rimColor: thumb.editorPalette.tertiaryLabel
        scale: thumb.highlighted ? 1.08 : 1
        transformOrigin: Item.Center

        Behavior on scale {
            enabled: !thumb.reducedMotion
            NumberAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }
        Behavior on color {
            enabled: !thumb.reducedMotion
            ColorAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }
    }
}
