import QtQuick
import QtQuick.Controls
import Tarnwick

// The first row of the power editor: a rail from now to three hours, a
// dashed gap for never, the tick marks of the allowed times, one handle per
// timer the Mac reported (the screen saver above the rail, the display off
// below it) and the lock mark. Everything it draws, and every x, comes from
// `viewModel` (MacPowerSettingsViewModel), which mirrors by formula: inside
// the row the layout always runs left to right.
Item {
    id: timeline
    objectName: "timeline"

    required property MacPowerSettingsViewModel viewModel
    required property EditorPalette editorPalette

    readonly property var layout: viewModel.timeline
    readonly property bool reduceMotion: viewModel.reduceMotion

    height: 120
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    onWidthChanged: viewModel.setTimelineWidth(width)
    Component.onCompleted: {
        viewModel.setTimelineWidth(width);
        viewModel.appear();
    }

    HoverHandler {
        objectName: "pointer"
        onPointChanged: timeline.viewModel.pointerOverTimeline(hovered, point.position.x, point.position.y)
        onHoveredChanged: {
            if (!hovered) timeline.viewModel.pointerOverTimeline(false, 0, 0);
        }
    }

    Rectangle {
        objectName: "rail"
        x: timeline.layout.railX - width / 2
        y: 60 - height / 2
        width: timeline.layout.timedWidth
        height: 4.8
        radius: 2.4
        color: timeline.editorPalette.secondarySystemFill
        enabled: false
    }

    // Dashed from the three-hour end towards never, whichever way that runs.
    MacPowerShape {
        objectName: "neverGap"
        x: Math.min(timeline.layout.gapFrom, timeline.layout.gapTo)
        y: 59
        width: Math.abs(timeline.layout.gapTo - timeline.layout.gapFrom)
        height: 2
        rotation: timeline.layout.gapTo < timeline.layout.gapFrom ? 180 : 0
        shape: MacPowerShape.Line
        lineWidth: 2
        dash: [2, 3]
        color: timeline.editorPalette.secondaryLabel
        opacity: 0.3
        enabled: false
    }

    Repeater {
        objectName: "ticks"
        model: timeline.viewModel.ticks
        delegate: Item {
            id: tick
            required property var modelData
            readonly property string helpText: timeline.layout.lockHovered ? "" : modelData.help

            objectName: modelData.never ? "tick_never" : "tick_" + modelData.seconds
            x: modelData.x - width / 2
            y: 60 - height / 2
            width: 4
            height: 12
            ToolTip.text: helpText
            ToolTip.visible: tickHover.hovered && helpText.length > 0
            ToolTip.delay: 500

            HoverHandler { id: tickHover }
            Rectangle {
                anchors.centerIn: parent
                width: 2.4
                height: 2.4
                radius: 1.2
                color: timeline.editorPalette.tertiaryLabel
            }
        }
    }

    Repeater {
        model: timeline.viewModel.handleFields
        delegate: MacPowerTimelineHandle {
            required property string modelData
            field: modelData
            viewModel: timeline.viewModel
            editorPalette: timeline.editorPalette
            timelineItem: timeline
            info: timeline.layout.handles[modelData] || ({})
        }
    }

    MacPowerLockIndicator {
        objectName: "lockIndicator"
        editorPalette: timeline.editorPalette
        powerState: timeline.viewModel.shown
        containerWidth: timeline.width
        timeWidth: timeline.layout.timedWidth
        deadlinePosition: timeline.layout.lockPosition
        mirrored: timeline.viewModel.rightToLeft
        available: timeline.viewModel.lockMomentAvailable
        hovered: timeline.layout.lockHovered
        reduceMotion: timeline.reduceMotion
        z: timeline.layout.lockZ
    }
}
