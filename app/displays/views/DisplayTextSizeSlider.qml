import QtQuick
import Tarnwick

// The stepped text-size slider: a miniature window with the text sample at
// the chosen size, then the track with its stops and thumb. Its motion comes
// from the animator; its owner hears of every gesture through the signals.
Item {
    id: root

    property real value: 0
    property real maximum: 0
    property real fontPointSize: 13
    property string accessibilityValue: ""
    property bool reducedMotion: false
    required property var animator
    required property var support
    required property var editorPalette

    signal begin()
    signal presentation(real position)
    signal commit()
    signal discreteCommit()
    signal cancel()
    signal valueWritten(real value)

    readonly property real thumbWidth: 25.2
    readonly property real thumbHeight: 16.8
    readonly property real sampleWidth: 70
    readonly property real sampleHeight: 50.4

    // Whether the current drag has written the value.
    property bool dragChanged: false

    readonly property real inset: thumbWidth / 2 + 4
    readonly property real trackLength: Math.max(track.width - 2 * inset, 1)
    readonly property real fraction: maximum > 0 ? Math.min(Math.max(animator.position / maximum, 0), 1) : 0.5
    readonly property real thumbX: inset + trackLength * fraction

    implicitHeight: sampleHeight
    height: sampleHeight
    activeFocusOnTab: enabled

    function pointerStops(x) { return maximum * (x - inset) / trackLength; }

    // The owner hears of the stop first; the slider's own observer of
    // `value` follows.
    function writeValue(stop) {
        valueWritten(stop);
        value = stop;
    }

    function requestSelection() {
        const stop = support.selectionRequest(animator.selected, value, maximum);
        if (stop !== undefined) {
            writeValue(stop);
            dragChanged = true;
        }
    }

    // One change of the pointer gesture; the press is the first.
    function pointerChanged(startX, x) {
        if (!enabled) return;
        forceActiveFocus();
        if (!animator.isDragging) {
            begin();
            dragChanged = false;
            // Farther than 17.4 points from the thumb's centre (within the
            // motion model's tolerance of 1e-8) the press is a tap.
            const tap = Math.abs(startX - thumbX) > 17.4 + 1e-8;
            animator.begin(pointerStops(startX), tap, reducedMotion);
        }
        animator.move(pointerStops(x), reducedMotion);
        requestSelection();
    }

    function pointerEnded(x) {
        if (!animator.isDragging) return;
        animator.move(pointerStops(x), reducedMotion);
        const stop = support.selectionRequest(animator.selected, value, maximum);
        if (stop !== undefined) writeValue(stop);
        animator.end(reducedMotion);
        dragChanged = false;
        if (enabled) commit();
    }

    // One discrete step toward the stop `wanted` (keys and accessibility).
    function adjust(wanted) {
        if (animator.isDragging) return;
        if (support.selectionRequest(wanted, value, maximum) === undefined) return;
        begin();
        // The owner may have changed the value in its begin handler.
        const stop = support.selectionRequest(wanted, value, maximum);
        if (stop === undefined) return;
        writeValue(stop);
        const rounded = wanted < 0 ? -Math.round(-wanted) : Math.round(wanted);
        animator.select(Math.min(Math.max(rounded, 0), maximum), reducedMotion);
        discreteCommit();
    }

    function increment() { if (enabled) adjust(value + 1); }
    function decrement() { if (enabled) adjust(value - 1); }

    // Removed from the screen: the motion stops; a drag that had changed the
    // value is broken off.
    function disappear() {
        // The item's own end takes it from its window too; by then its scope
        // is gone, and nothing of it moves any more.
        if (typeof animator === "undefined")
            return;
        if (!animator.isDragging) {
            animator.stop();
            return;
        }
        const changed = dragChanged;
        animator.stop();
        if (changed) {
            dragChanged = false;
            cancel();
        }
    }

    onValueChanged: animator.synchronize(value, maximum, reducedMotion)
    onMaximumChanged: animator.synchronize(value, maximum, reducedMotion)
    onEnabledChanged: {
        if (enabled || !animator.isDragging) return;
        animator.end(reducedMotion);
        if (dragChanged) {
            dragChanged = false;
            cancel();
        }
    }

    Keys.onPressed: (event) => {
        if (!enabled) return;
        if (event.key === Qt.Key_Right || event.key === Qt.Key_Up) increment();
        else if (event.key === Qt.Key_Left || event.key === Qt.Key_Down) decrement();
        else return;
        event.accepted = true;
    }

    Accessible.role: enabled ? Accessible.Slider : Accessible.StaticText
    Accessible.name: support.label
    Accessible.description: accessibilityValue
    Accessible.focusable: enabled
    Accessible.onIncreaseAction: increment()
    Accessible.onDecreaseAction: decrement()

    // The miniature window.
    Item {
        id: sampleWindow
        objectName: "sampleWindow"
        width: root.sampleWidth
        height: root.sampleHeight
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true

        Rectangle {
            objectName: "sampleShadow"
            x: 0; y: 1
            width: parent.width; height: parent.height
            radius: 5
            color: "black"
            opacity: root.editorPalette.dark ? 0.2 : 0.08
        }
        Rectangle {
            id: sampleFrame
            anchors.fill: parent
            radius: 5
            clip: true
            color: root.editorPalette.controlBackground

            Rectangle {
                objectName: "titleBar"
                width: parent.width
                height: 10.8
                color: root.editorPalette.windowBackground
                Row {
                    x: 5
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2.4
                    Repeater {
                        model: [root.editorPalette.red, root.editorPalette.yellow, root.editorPalette.green]
                        Rectangle {
                            required property color modelData
                            width: 3.6; height: 3.6; radius: 1.8
                            color: modelData
                        }
                    }
                }
            }
            Rectangle {
                y: 10.8
                width: parent.width
                height: 0.5
                color: root.editorPalette.separator
            }
            SampleView {
                id: sample
                objectName: "sample"
                x: 5
                y: 11.3 + 3
                width: root.sampleWidth - 10
                height: root.sampleHeight - 16
                color: root.editorPalette.label
                pointSize: root.shownPointSize
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 5
            color: "transparent"
            border.width: 0.7
            border.color: root.editorPalette.separator
        }
    }

    // The sample's size follows `fontPointSize` along the display size curve,
    // at once under reduced motion.
    property real sizeFrom: fontPointSize
    property real sizeTo: fontPointSize
    property real sizeTime: support.sizeDuration
    readonly property real shownPointSize: sizeFrom + (sizeTo - sizeFrom) * support.sizeProgress(sizeTime)
    onFontPointSizeChanged: {
        const shown = shownPointSize;
        sizeAnimation.stop();
        if (reducedMotion) {
            sizeFrom = fontPointSize;
            sizeTo = fontPointSize;
            sizeTime = support.sizeDuration;
            return;
        }
        sizeFrom = shown;
        sizeTo = fontPointSize;
        sizeTime = 0;
        sizeAnimation.start();
    }
    NumberAnimation {
        id: sizeAnimation
        target: root
        property: "sizeTime"
        from: 0
        to: root.support.sizeDuration
        duration: root.support.sizeDuration * 1000
    }

    // The track area: every press and move in it drives the thumb.
    Item {
        id: track
        objectName: "track"
        x: root.sampleWidth + 24
        width: Math.max(root.width - x, 0)
        height: 44
        anchors.verticalCenter: parent.verticalCenter

        Rectangle {
            objectName: "trackLine"
            x: track.width / 2 - root.trackLength / 2
            y: 22 - 2.4
            width: root.trackLength
            height: 4.8
            radius: 2.4
            color: root.editorPalette.secondarySystemFill
        }
        Rectangle {
            objectName: "trackFill"
            x: root.inset
            y: 22 - 2.4
            width: Math.max(root.thumbX - root.inset, 0)
            height: 4.8
            radius: 2.4
            color: root.editorPalette.accent
            opacity: root.enabled ? 1 : 0.3
        }
        Repeater {
            id: stops
            objectName: "stops"
            model: root.maximum > 0 ? Math.floor(root.maximum) + 1 : 0
            Item {
                id: stopMark
                required property int index
                readonly property bool emphasized: root.animator.emphasizedStop === index
                objectName: "stop"
                width: 2.4; height: 2.4
                x: root.inset + root.trackLength * index / root.maximum - width / 2
                y: 22 - height / 2
                scale: emphasized ? 2.5 : 1
                Behavior on scale {
                    enabled: !root.reducedMotion
                    NumberAnimation { duration: root.support.sizeDuration * 1000; easing.type: Easing.OutCubic }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: root.enabled ? root.editorPalette.tertiaryLabel : root.editorPalette.quaternaryLabel
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: root.editorPalette.label
                    opacity: stopMark.emphasized ? 0.9 : 0
                }
            }
        }
        // The thumb: a capsule standing in for the system's knob, with the
        // focus ring, stretched while it travels.
        Item {
            id: thumb
            objectName: "thumb"
            width: root.thumbWidth
            height: root.thumbHeight
            x: root.thumbX - width / 2
            y: 22 - height / 2
            readonly property real stretchX: 1 + root.animator.deformation
            readonly property real stretchY: 1 + Math.min(0.45 * root.animator.deformation, 0.16)
            transform: Scale {
                origin.x: thumb.width / 2
                origin.y: thumb.height / 2
                xScale: thumb.stretchX
                yScale: thumb.stretchY
            }
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: root.enabled ? "#ffffff" : "#e6e6e6"
                border.width: 0.5
                border.color: Qt.rgba(0, 0, 0, 0.25)
            }
            Rectangle {
                objectName: "focusRing"
                anchors.fill: parent
                radius: height / 2
                color: "transparent"
                border.width: 2
                border.color: root.activeFocus ? root.editorPalette.keyboardFocusIndicator : "transparent"
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.enabled
            preventStealing: true
            property real startX: 0
            onPressed: (mouse) => { startX = mouse.x; root.pointerChanged(startX, mouse.x); }
            onPositionChanged: (mouse) => root.pointerChanged(startX, mouse.x)
            onReleased: (mouse) => root.pointerEnded(mouse.x)
        }
    }
}
