import QtQuick

// The arrangement editor as it stands until the editor itself arrives: the
// screens of the model drawn as tiles on a canvas that fits them all, and a
// list of the displays under it. Names come from other Macs and the user, so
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

    implicitWidth: 580
    implicitHeight: screenList.y + screenList.height + 16

    readonly property color windowColor: editorPalette.windowBackground
    readonly property color canvasColor: dark ? "#2b2b2e" : "#dcdce0"
    readonly property color textColor: editorPalette.label
    readonly property color secondaryTextColor: editorPalette.secondaryLabel
    readonly property color accentColor: editorPalette.accent

    // The bounds of every screen, and the scale and offset that fit them into
    // the canvas with a margin.
    readonly property var fitting: {
        const margin = 24;
        const list = screens || [];
        if (list.length === 0)
            return { scale: 1, dx: 0, dy: 0 };
        let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
        for (const s of list) {
            minX = Math.min(minX, s.x);
            minY = Math.min(minY, s.y);
            maxX = Math.max(maxX, s.x + s.width);
            maxY = Math.max(maxY, s.y + s.height);
        }
        const w = Math.max(maxX - minX, 1), h = Math.max(maxY - minY, 1);
        const scale = Math.min((canvas.width - 2 * margin) / w, (canvas.height - 2 * margin) / h);
        return {
            scale: scale,
            dx: (canvas.width - w * scale) / 2 - minX * scale,
            dy: (canvas.height - h * scale) / 2 - minY * scale
        };
    }

    Rectangle {
        anchors.fill: parent
        color: root.windowColor
    }

    Rectangle {
        id: canvas
        x: 16
        y: 16
        width: root.width - 32
        height: root.canvasHeight
        radius: 12
        color: root.canvasColor
        clip: true

        Repeater {
            model: root.screens
            delegate: Rectangle {
                required property var modelData
                x: root.fitting.dx + modelData.x * root.fitting.scale
                y: root.fitting.dy + modelData.y * root.fitting.scale
                width: modelData.width * root.fitting.scale
                height: modelData.height * root.fitting.scale
                radius: 4
                opacity: modelData.connected ? 1 : 0.45
                gradient: Gradient {
                    GradientStop { position: 0; color: "#3a7bd5" }
                    GradientStop { position: 1; color: "#6a3dd8" }
                }
                border.width: modelData.selected ? 3 : 1
                border.color: modelData.selected ? root.accentColor : "#40000000"

                // The menu-bar band of the main display.
                Rectangle {
                    visible: modelData.primary
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
                    height: Math.max(3, parent.height * 0.05)
                    color: "#f0ffffff"
                }
                Text {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 6 }
                    text: modelData.title + "\n" + modelData.mac
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    maximumLineCount: 2
                }
            }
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

        // The window's rotation control, when it gives one.
        Item {
            id: rotationSlot
            objectName: "rotationSlot"
            width: screenList.width
            height: children.length > 0 ? 40 : 0
        }
    }

    function placeRotationControl(item) {
        for (let i = rotationSlot.children.length - 1; i >= 0; --i) rotationSlot.children[i].parent = null;
        if (!item) return;
        item.parent = rotationSlot;
        item.width = Qt.binding(() => rotationSlot.width);
        item.height = Qt.binding(() => rotationSlot.height);
    }
}
