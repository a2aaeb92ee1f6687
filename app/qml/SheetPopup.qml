import QtQuick
import QtQuick.Controls

// A sheet of a window: attached to the top edge of the item it is shown
// over (the window's content, under its menu bar), centred across it, over
// a dimmed page, so that it reads as the window's and not as part of the
// page. It is never taller than `maximumHeight`: a sheet longer than the
// window scrolls instead of running under the menu bar or past the bottom
// edge. Its content is what is declared inside it, laid out at its own
// implicit size.
Popup {
    id: sheet

    property bool dark: true
    // Where the sheet may reach, from the top of the item it is shown over;
    // a sheet over a sheet passes on the height its presenter had.
    property real maximumHeight: parent ? parent.height : implicitHeight
    // The height the content has within the sheet, for content that keeps
    // its own last row in view rather than scrolling it away.
    readonly property real contentAvailableHeight: Math.max(0, height - topPadding - bottomPadding)
    default property alias sheetData: body.data

    modal: true
    padding: 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: 0
    contentWidth: body.implicitWidth
    contentHeight: body.implicitHeight
    height: Math.min(implicitHeight, Math.max(0, maximumHeight))

    Overlay.modal: Rectangle {
        color: sheet.dark ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.22)
    }

    contentItem: Flickable {
        id: scroll
        objectName: "sheet-scroll"
        clip: true
        contentWidth: width
        contentHeight: body.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        ScrollBar.vertical: ScrollBar {
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: body
            // The content fills the sheet's width and, when it sizes itself to
            // what it is given, the height the sheet has.
            width: parent ? parent.width : implicitWidth
        }
    }
}
