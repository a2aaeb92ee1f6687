import QtQuick
import Tarnwick

// The arrangement canvas: from the bottom, the empty-canvas click catcher,
// the placement glow and the tiles, the alignment
// guides and, while no display is known yet, the placeholder, all clipped to
// the canvas over its two backgrounds. The view object lays the tiles and
// guides out; this file only holds the layers.
Item {
    id: root

    required property var editorPalette
    required property var canvasModel
    required property color canvasColor
    // The view object, set once the item exists.
    property var canvas: null

    implicitWidth: 548
    implicitHeight: 304

    Rectangle {
        anchors.fill: parent
        color: root.editorPalette.windowBackground
    }
    Rectangle {
        anchors.fill: parent
        color: root.canvasColor
    }

    Item {
        id: stack
        anchors.fill: parent
        clip: true

        EmptyCanvas {
            objectName: "emptyCanvas"
            anchors.fill: parent
            model: root.canvasModel
            Accessible.ignored: true
        }

        AnimatedCanvasGeometry {
            objectName: "geometry"
            anchors.fill: parent

            // The placement glow, under the tiles; the view object gives it
            // the model and the tiles' current rectangles.
            PlacementGlowLayer {
                objectName: "glowLayer"
                anchors.fill: parent
            }
            Item {
                objectName: "tileLayer"
                anchors.fill: parent
            }
        }

        Item {
            objectName: "guideLayer"
            anchors.fill: parent
            enabled: false
            Accessible.ignored: true
        }

        Column {
            objectName: "placeholder"
            visible: root.canvas !== null && root.canvas.empty
            anchors.centerIn: parent
            spacing: 10

            MonitorSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28
                height: 28
                name: "display.2"
                color: root.editorPalette.tertiaryLabel
            }
            Text {
                objectName: "placeholderText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.canvas ? root.canvas.placeholder : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: root.editorPalette.tertiaryLabel
            }
        }
    }
}
