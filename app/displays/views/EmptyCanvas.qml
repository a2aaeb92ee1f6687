import QtQuick
import QtQuick.Controls
import Tarnwick

// The bottom layer of the arrangement canvas: a click on empty canvas tidies
// the edited arrangement, and its context menu shows or hides the previous
// displays. The item decides when the menu opens and in which state.
EmptyCanvasClick {
    id: root

    Menu {
        id: contextMenu
        objectName: "historyMenu"

        MenuItem {
            id: historyItem
            objectName: "historyItem"
            text: root.menuTitle
            checkable: true
            onTriggered: root.toggleHistory()
        }
    }

    onMenuRequested: (position, checked, enabled) => {
        historyItem.checked = checked;
        historyItem.enabled = enabled;
        contextMenu.popup(root, position.x, position.y);
    }
}
