import QtQuick
import QtQuick.Controls

// The layout actions over the canvas's lower right corner: the spinner
// while an arrangement is applied or restored, Revert, Apply with the save
// shortcut, and the device-connection menu button, 9 points apart. The row
// keeps its ideal size.
Row {
    id: root

    required property var actions
    required property var editorPalette

    spacing: 9

    BusyIndicator {
        objectName: "spinner"
        visible: root.actions.spinner
        running: visible
        width: visible ? 16 + 5 : 0
        height: 16
        anchors.verticalCenter: parent.verticalCenter
        rightPadding: 5
        padding: 0
    }

    Button {
        objectName: "revert"
        text: root.actions.revertTitle
        enabled: root.actions.revertEnabled
        anchors.verticalCenter: parent.verticalCenter
        onClicked: root.actions.revert()
    }

    Button {
        id: applyButton
        objectName: "apply"
        text: root.actions.applyTitle
        enabled: root.actions.applyEnabled
        highlighted: enabled
        anchors.verticalCenter: parent.verticalCenter
        readonly property color tint: enabled ? root.editorPalette.accent : root.editorPalette.control
        palette.button: tint
        onClicked: root.actions.apply()
    }

    Shortcut {
        sequences: [StandardKey.Save]
        enabled: root.actions.applyEnabled
        context: Qt.WindowShortcut
        onActivated: root.actions.apply()
    }

    Item {
        objectName: "connectionSlot"
        width: childrenRect.width
        height: childrenRect.height
        anchors.verticalCenter: parent.verticalCenter
    }
}
