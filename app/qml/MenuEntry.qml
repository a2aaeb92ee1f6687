import QtQuick
import QtQuick.Controls

// An entry of a window's menu as the platform draws one: its title, and at
// the trailing end the keys that choose it, where it has any.
MenuItem {
    id: entry
    objectName: "menu-entry"

    readonly property string keys: equivalent.nativeText
    readonly property color ink: entry.down || entry.highlighted ? entry.palette.highlightedText : entry.palette.text

    // Only names the keys; the action's own shortcut chooses the entry.
    Shortcut {
        id: equivalent
        enabled: false
        // A standard key as its number, any other as its text.
        sequence: {
            const keys = entry.action ? entry.action.shortcut : undefined;
            return typeof keys === "number" ? keys : keys ? String(keys) : "";
        }
    }

    contentItem: Item {
        implicitWidth: title.implicitWidth + (entry.keys !== "" ? 32 + keysText.implicitWidth : 0)
        implicitHeight: title.implicitHeight
        opacity: entry.enabled ? 1 : 0.45
        Text {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            textFormat: Text.PlainText
            font: entry.font
            color: entry.ink
        }
        Text {
            id: keysText
            objectName: "menu-entry-keys"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            text: entry.keys
            textFormat: Text.PlainText
            font: entry.font
            color: entry.ink
            opacity: 0.7
        }
    }
}
