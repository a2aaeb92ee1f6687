import QtQuick
import QtQuick.Controls
import Tarnwick

// The editor's rotation control: "Display Rotation" and a menu of the
// selected display's angle. The state works every value out from the power
// model and the central model; the menu shows the angle of the Mac's
// rotation record and moves only when that record changes. The help text
// may carry a helper's message, so it is plain text.
Item {
    id: root

    required property DisplayRotationSettingsRowState rowState
    required property EditorPalette editorPalette

    objectName: "display-rotation"
    implicitWidth: caption.implicitWidth + 16 + picker.implicitWidth + 24
    implicitHeight: 40

    Text {
        id: caption
        objectName: "rotation-label"
        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
        width: Math.min(implicitWidth, picker.x - 16 - x)
        text: root.rowState.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font.pixelSize: 13
        color: root.editorPalette.label
        opacity: picker.enabled ? 1 : 0.45
    }

    MenuPicker {
        id: picker
        objectName: "rotation-picker"
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        entries: root.rowState.entries
        selected: root.rowState.selectedIndex
        enabled: root.rowState.controlEnabled
        accessibleName: root.rowState.label
        textColor: root.editorPalette.label
        fillColor: root.editorPalette.controlBackground
        borderColor: root.editorPalette.separator
        hoverEnabled: true
        onChosen: index => root.rowState.choose(index)

        ToolTip {
            objectName: "rotation-help"
            visible: rowHover.hovered
            delay: 500
            text: root.rowState.help
            contentItem: Text {
                text: root.rowState.help
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
            }
        }
    }

    // A disabled menu takes no hover: the help shows over the whole row.
    HoverHandler {
        id: rowHover
    }
}
