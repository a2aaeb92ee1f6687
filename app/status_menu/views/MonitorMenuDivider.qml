import QtQuick

Item {
    id: divider
    // The menu it stands in, whose colours and model it shows.
    required property var menu
    width: 340
    height: 1
    Rectangle {
        objectName: "dividerLine"
        x: 18
        width: 340 - 2 * 18
        height: 1
        color: divider.menu.separator
    }
}
