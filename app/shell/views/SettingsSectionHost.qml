import QtQuick

// Holds one section: an item given by the window is placed here, a
// component is made here.
Item {
    id: host

    property var section: null
    readonly property bool madeHere: !!section && typeof section.createObject === "function"
    readonly property Item content: madeHere ? made.item : (section ? section : null)

    height: content ? content.height : 0

    function place() {
        if (!content || content === made.item)
            return;
        content.parent = host;
        if (content.width <= 0)
            content.width = Qt.binding(() => host.width);
        else
            content.x = Qt.binding(() => (host.width - content.width) / 2);
    }

    onContentChanged: place()
    Component.onCompleted: place()

    Loader {
        id: made
        width: host.width
        active: host.madeHere
        sourceComponent: host.madeHere ? host.section : null
    }
}
