import QtQuick
import QtQuick.Controls
import Tarnwick

// One handle of the power timeline: the knob of the screen-saver or the
// display-off timer with its title and value, its highlight and focus ring.
// A press, drag and release move the timer from allowed value to allowed
// value; the arrow keys step it, Escape drops a drag. `info` is what the
// view model says of this handle; every action goes back to it.
Item {
    id: handle

    required property MacPowerSettingsViewModel viewModel
    required property EditorPalette editorPalette
    required property string field
    required property Item timelineItem
    property var info: ({})

    readonly property bool isTimelineHandle: true
    readonly property int order: info.order !== undefined ? info.order : 0
    readonly property bool upper: field === "screenSaver"
    readonly property bool reduceMotion: viewModel.reduceMotion
    readonly property string helpText: info.help || ""
    readonly property string accessibilityHint: viewModel.timeline.handleHint
    readonly property bool wantsFocus: info.focused === true

    objectName: "handle_" + field
    visible: info.present === true
    x: (info.x || 0) - width / 2
    y: (info.y || 0) - height / 2
    width: 120
    height: 50
    // Handles of one layer are drawn in the time order of their timers.
    z: (info.z !== undefined ? info.z : 1) + order / 100
    opacity: info.opacity !== undefined ? info.opacity : 1
    enabled: info.enabled === true
    activeFocusOnTab: true

    Behavior on opacity {
        enabled: !handle.reduceMotion
        NumberAnimation { duration: 160; easing.type: Easing.InOutQuad }
    }

    onWantsFocusChanged: {
        if (wantsFocus && !activeFocus) forceActiveFocus();
    }
    // Later, as the hover: focus may leave while the timeline's bindings update.
    onActiveFocusChanged: Qt.callLater(reportFocus)

    function reportHover() { viewModel.hoverHandle(field, hover.hovered); }
    function reportFocus() { viewModel.focusHandle(field, activeFocus); }

    Keys.onPressed: event => {
        if (handle.viewModel.handleKey(handle.field, event.key)) event.accepted = true;
    }

    Accessible.role: Accessible.Slider
    Accessible.name: info.title || ""
    Accessible.description: info.accessibilityValue || ""
    Accessible.focusable: true
    Accessible.onIncreaseAction: viewModel.accessibilityStep(field, 1)
    Accessible.onDecreaseAction: viewModel.accessibilityStep(field, -1)

    ToolTip.text: helpText
    ToolTip.visible: hover.hovered && helpText.length > 0
    ToolTip.delay: 500

    HoverHandler {
        id: hover
        enabled: handle.info.takesPointer === true
        // Later: the hover may end while the timeline's own bindings update.
        onHoveredChanged: Qt.callLater(handle.reportHover)
    }

    // The translation is measured in the timeline's coordinates: the handle
    // itself moves under the pointer.
    MouseArea {
        objectName: "dragArea"
        anchors.fill: parent
        enabled: handle.info.takesPointer === true
        preventStealing: true
        property real startX: 0

        function timelineX(mouse) { return mapToItem(handle.timelineItem, mouse.x, mouse.y).x; }

        onPressed: mouse => {
            startX = timelineX(mouse);
            handle.viewModel.dragChanged(handle.field, 0);
            // Also when the view model already held this handle as focused.
            if (handle.wantsFocus) handle.forceActiveFocus();
        }
        onPositionChanged: mouse => handle.viewModel.dragChanged(handle.field, timelineX(mouse) - startX)
        onReleased: mouse => handle.viewModel.dragEnded(handle.field, timelineX(mouse) - startX)
        onCanceled: handle.viewModel.dragCancelled(handle.field)
    }

    // The knob and its ring, 19 points towards the rail.
    MacPowerTimelineThumb {
        objectName: "marker"
        x: (handle.width - width) / 2
        y: (handle.height - height) / 2 + (handle.upper ? 19 : -19)
        width: 20
        height: 12
        editorPalette: handle.editorPalette
        highlighted: handle.info.highlighted === true
        reducedMotion: handle.reduceMotion
        pointsDown: handle.upper
    }
    MacPowerShape {
        objectName: "focusRing"
        visible: handle.info.focusRing === true
        x: (handle.width - width) / 2
        y: (handle.height - height) / 2 + (handle.upper ? 19 : -19)
        width: 26
        height: 18
        shape: MacPowerShape.Wedge
        pointsDown: handle.upper
        lineWidth: 1.5
        color: handle.editorPalette.keyboardFocusIndicator
    }

    // The title and the value, 5 points away from the rail.
    Column {
        objectName: "label"
        x: (handle.width - width) / 2
        y: (handle.height - height) / 2 + (handle.upper ? -5 : 5)
        spacing: 3
        opacity: handle.info.labelShown === false ? 0 : 1

        Behavior on opacity {
            enabled: !handle.reduceMotion
            NumberAnimation { duration: 160; easing.type: Easing.InOutQuad }
        }

        Text {
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: handle.info.title || ""
            textFormat: Text.PlainText
            color: handle.editorPalette.label
            font.pixelSize: 10
            maximumLineCount: 1
            wrapMode: Text.NoWrap
        }
        Text {
            objectName: "value"
            anchors.horizontalCenter: parent.horizontalCenter
            text: handle.info.valueText || ""
            textFormat: Text.PlainText
            color: handle.editorPalette.secondaryLabel
            font.pixelSize: 10
            maximumLineCount: 1
            wrapMode: Text.NoWrap
        }
    }
}
