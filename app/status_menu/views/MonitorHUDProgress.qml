import QtQuick
import QtQuick.Window

// The HUD's progress bar: a track with the fill at `displayed`, and 17 tick
// dots 3 points under it. Once on screen it moves the fill to `goal`, so a
// bar made with a seed first draws the seed and then slides to the level;
// every later change of `level` slides from where the fill is. The fill
// moves on the brightness ramp's curve, and jumps under Reduce Motion.
Item {
    id: bar

    property real level: 0
    property real displayed: 0
    property real goal: 0
    property bool reduceMotion: false
    property int duration: 250
    property var curve: [0.42, 0, 0.58, 1, 1, 1]

    // Below 0 (or not a number) counts as 0, above 1 as 1.
    readonly property real clamped: displayed > 0 ? Math.min(displayed, 1) : 0
    property real presented: clamped
    Behavior on presented {
        enabled: !bar.reduceMotion
        NumberAnimation {
            duration: bar.duration
            easing.type: Easing.Bezier
            easing.bezierCurve: bar.curve
        }
    }

    onLevelChanged: {
        goal = level;
        displayed = level;
    }

    readonly property bool onScreen: Window.window !== null
    property bool started: false

    function start() {
        if (started || !onScreen) return;
        started = true;
        Qt.callLater(function() {
            if (bar) bar.displayed = bar.goal;
        });
    }

    onOnScreenChanged: start()
    Component.onCompleted: start()

    Rectangle {
        objectName: "track"
        width: bar.width
        height: 4
        radius: 2
        color: Qt.rgba(1, 1, 1, 0.2)
    }

    Rectangle {
        objectName: "fill"
        width: bar.width * bar.presented
        height: 4
        radius: 2
        color: "white"
    }

    Row {
        objectName: "ticks"
        y: 7

        Repeater {
            model: 17

            Item {
                objectName: "tickSlot"
                width: bar.width / 17
                height: 2

                Rectangle {
                    anchors.centerIn: parent
                    anchors.alignWhenCentered: false
                    width: 2
                    height: 2
                    radius: 1
                    color: Qt.rgba(1, 1, 1, 0.22)
                }
            }
        }
    }
}
