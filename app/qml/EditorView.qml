import QtQuick

// The arrangement editor as it stands until the editor itself arrives: the
// arrangement canvas with the layout actions, and a list of the displays
// under it. Names come from other Macs and the user, so
// every text is plain text.
Item {
    id: root

    // One entry a screen, in layout points: id, title, mac, x, y, width,
    // height, primary, connected, selected.
    required property var screens
    property string status: ""
    required property var editorPalette
    readonly property bool dark: editorPalette.dark
    property bool previewOnly: false
    property bool embedded: false
    property real canvasHeight: 304
    property string applyError: ""

    implicitWidth: 580
    implicitHeight: screenList.y + screenList.height + 16

    readonly property color windowColor: editorPalette.windowBackground
    readonly property color textColor: editorPalette.label
    readonly property color secondaryTextColor: editorPalette.secondaryLabel
    readonly property color accentColor: editorPalette.accent

    Rectangle {
        anchors.fill: parent
        color: root.windowColor
    }

    // The arrangement canvas, with the layout actions over its lower right
    // corner; both are made by the view's creator.
    Item {
        id: canvas
        objectName: "canvasSlot"
        x: 16
        y: 16
        width: root.width - 32
        height: root.canvasHeight
        clip: true

        Item {
            id: actionsSlot
            objectName: "actionsSlot"
            z: 1
            anchors { right: parent.right; bottom: parent.bottom; margins: 10 }
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    Column {
        id: screenList
        anchors { left: parent.left; right: parent.right; top: canvas.bottom; margins: 16 }
        spacing: 6

        Repeater {
            model: root.screens
            delegate: Row {
                required property var modelData
                spacing: 8
                Rectangle {
                    width: 10
                    height: 10
                    radius: 5
                    anchors.verticalCenter: parent.verticalCenter
                    color: modelData.connected ? "#30d158" : root.secondaryTextColor
                }
                Text {
                    text: modelData.title
                    textFormat: Text.PlainText
                    color: root.textColor
                    font.pixelSize: 13
                }
                Text {
                    text: modelData.mac
                    textFormat: Text.PlainText
                    color: root.secondaryTextColor
                    font.pixelSize: 13
                }
            }
        }

        Text {
            text: root.status
            textFormat: Text.PlainText
            color: root.secondaryTextColor
            font.pixelSize: 12
        }

        // The first line of the latest failed apply.
        Text {
            objectName: "applyError"
            visible: text.length > 0
            text: root.applyError
            textFormat: Text.PlainText
            color: root.editorPalette.red
            font.pixelSize: 12
        }

        // The window's rotation control, when it gives one.
        Item {
            id: rotationSlot
            objectName: "rotationSlot"
            width: screenList.width
            height: children.length > 0 ? 40 : 0
        }
    }

    function placeCanvas(item, actions) {
        item.parent = canvas;
        item.anchors.fill = canvas;
        actions.parent = actionsSlot;
    }

    function placeRotationControl(item) {
        for (let i = rotationSlot.children.length - 1; i >= 0; --i) rotationSlot.children[i].parent = null;
        if (!item) return;
        item.parent = rotationSlot;
        item.width = Qt.binding(() => rotationSlot.width);
        item.height = Qt.binding(() => rotationSlot.height);
    }
}
