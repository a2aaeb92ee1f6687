import QtQuick
import Tarnwick

// The lock moment on the power timeline: a glass tick on the rail, or, when
// the Mac locks after the timed hours, a "Lock Mac" column at the far end;
// and a small bubble while the pointer rests on the tick. The timeline lays
// it over its whole area and decides `hovered`; it takes no pointer events.
// It mirrors by formula from `mirrored`, never by the layout direction.
Item {
    id: indicator

    required property var editorPalette
    // The draft on display, as the animator publishes drafts.
    property var powerState: ({})
    property real containerWidth: 0
    property real timeWidth: 0
    property real deadlinePosition: 0
    property bool mirrored: false
    property bool available: true
    property bool hovered: false
    property bool reduceMotion: false

    readonly property var content: support.content(powerState, containerWidth, timeWidth, deadlinePosition,
                                                   mirrored, available, hovered)
    // A translucent grey that stands out from the card in both appearances:
    // a white glass vanishes on the light card.
    readonly property color glass: editorPalette.dark ? Qt.rgba(1, 1, 1, 0.34) : Qt.rgba(0, 0, 0, 0.2)

    width: containerWidth
    height: 120
    enabled: false
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Accessible.role: Accessible.Indicator
    Accessible.name: content.title
    Accessible.description: content.accessibilityValue

    MacPowerLockIndicatorSupport { id: support }

    Item {
        id: mark
        objectName: "mark"
        visible: indicator.content.drawn
        x: indicator.content.anchorX
        y: 60
        Accessible.ignored: true

        Behavior on x {
            enabled: !indicator.reduceMotion
            NumberAnimation { duration: 210; easing.type: Easing.InOutQuad }
        }

        Column {
            objectName: "column"
            visible: indicator.content.beyond
            x: -width / 2
            y: -height / 2
            width: 64
            spacing: 1

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 3

                MacPowerShape {
                    objectName: "columnLock"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 10
                    shape: MacPowerShape.Padlock
                    color: indicator.editorPalette.tertiaryLabel
                }
                Text {
                    objectName: "columnTitle"
                    width: Math.min(implicitWidth, 64 - 11)
                    text: indicator.content.title
                    textFormat: Text.PlainText
                    color: indicator.editorPalette.secondaryLabel
                    font.pixelSize: 11
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 9
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }
            }
            Text {
                objectName: "columnDuration"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, 64)
                horizontalAlignment: Text.AlignHCenter
                text: indicator.content.duration
                textFormat: Text.PlainText
                color: indicator.editorPalette.secondaryLabel
                font.pixelSize: 11
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
        }

        // The frame is the tick's hit shape; the glass is 5 by 12 inside it.
        Item {
            objectName: "tick"
            visible: !indicator.content.beyond
            x: -6
            y: -9
            width: 12
            height: 18

            MacPowerShape {
                anchors.centerIn: parent
                width: 5
                height: 12
                shape: MacPowerShape.RoundedRect
                radius: 1.6
                color: indicator.glass
                rimColor: indicator.editorPalette.tertiaryLabel
            }
        }
    }

    // Shown only beside the tick; the bubble says nothing the element does not.
    Item {
        id: bubble
        objectName: "bubble"
        readonly property bool shown: indicator.content.bubbleShown
        x: indicator.content.bubbleX - width / 2
        y: indicator.content.bubbleY - height / 2
        width: label.width + 18
        height: label.height + 12
        opacity: shown ? 1 : 0
        scale: shown || indicator.reduceMotion ? 1 : 0.96
        visible: opacity > 0
        Accessible.ignored: true

        Behavior on opacity {
            enabled: !indicator.reduceMotion
            NumberAnimation { duration: 140; easing.type: Easing.OutQuad }
        }
        Behavior on scale {
            enabled: !indicator.reduceMotion
            NumberAnimation { duration: 140; easing.type: Easing.OutQuad }
        }

        MacPowerShape {
            anchors.fill: parent
            shape: MacPowerShape.RoundedRect
            radius: 7
            color: indicator.glass
            rimColor: indicator.editorPalette.separator
        }
        Row {
            id: label
            x: 9
            y: 6
            spacing: 4

            MacPowerShape {
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 11
                shape: MacPowerShape.Padlock
                color: indicator.editorPalette.secondaryLabel
            }
            Text {
                objectName: "bubbleTitle"
                text: indicator.content.title
                textFormat: Text.PlainText
                color: indicator.editorPalette.secondaryLabel
                font.pixelSize: 12
                maximumLineCount: 1
                wrapMode: Text.NoWrap
            }
        }
    }
}
