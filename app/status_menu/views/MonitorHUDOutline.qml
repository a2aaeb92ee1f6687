import QtQuick
import Tarnwick

// The rim of the HUD's tile: a light upper edge that fades towards the
// bottom; nothing under Reduce Transparency. Its slight blur is not drawn:
// the software scene graph has no shader effects.
Item {
    id: outline

    property bool reduceTransparency: false

    width: 292
    height: 64

    HUDRim {
        objectName: "rim"
        anchors.fill: parent
        visible: !outline.reduceTransparency
    }
}
