import QtQuick

// The arrangement editor: the canvas with the layout actions over its lower
// right corner and the display settings below it, in a column at most 600
// wide under 38 points of margin, with the alert of a failed apply. The
// canvas, the actions and the display settings are made by the view's
// creator and placed here. Error texts come from other Macs: plain text.
Item {
    id: root

    required property var editorPalette
    readonly property bool dark: editorPalette.dark
    property bool previewOnly: false
    property bool embedded: false
    // The device-connection menu is being driven.
    property bool connectionBusy: false
    // An apply preview is shown: nothing of the editor takes input.
    property bool previewing: false
    property real canvasHeight: 304
    property real standaloneWidth: 580
    property real minimumHeight: 600
    // The message of the apply-error alert; the alert shows while it is set.
    property string presentedError: ""
    property string alertTitle: ""
    property string okTitle: ""
    // The model's error line in the user's language: why the last read or
    // change of the desk failed. Without it a read that failed would look
    // like one still under way.
    property string errorText: ""

    readonly property real columnWidth: Math.max(0, Math.min(600, width - 40))

    implicitWidth: standaloneWidth
    implicitHeight: Math.max(minimumHeight, panelSlot.y + panelSlot.height + 8 + 20)

    Binding on width {
        when: !root.embedded
        value: root.standaloneWidth
    }

    Rectangle {
        anchors.fill: parent
        color: root.editorPalette.windowBackground
    }

    Item {
        id: content
        objectName: "editorContent"
        anchors.fill: parent
        enabled: !root.previewing

        Item {
            id: canvasSlot
            objectName: "canvasSlot"
            x: (root.width - root.columnWidth) / 2
            y: 38
            width: root.columnWidth
            height: root.canvasHeight
            clip: true
            enabled: !root.connectionBusy
        }

        // The software scene graph clips to rectangles only: the rounded
        // corners are the window background painted over the canvas's
        // corners, as a border whose inner edge is the rounded clip (radius
        // 12). It takes no input.
        Rectangle {
            id: roundedFrame
            objectName: "canvasFrame"
            readonly property real band: 8
            x: canvasSlot.x - band
            y: canvasSlot.y - band
            width: canvasSlot.width + 2 * band
            height: canvasSlot.height + 2 * band
            radius: 12 + band
            color: "transparent"
            border.color: root.editorPalette.windowBackground
            border.width: band
            antialiasing: true
            enabled: false
        }

        // Over the canvas, but not disabled with it.
        Item {
            id: actionsSlot
            objectName: "actionsSlot"
            anchors { right: canvasSlot.right; bottom: canvasSlot.bottom; margins: 16 }
            width: childrenRect.width
            height: childrenRect.height
        }

        // In the gap above the display settings, which it leaves where they
        // are: one line, cut short with an ellipsis when there is more.
        Text {
            id: errorLine
            objectName: "modelErrorLine"
            x: canvasSlot.x
            y: canvasSlot.y + canvasSlot.height + 5
            width: root.columnWidth
            visible: root.errorText.length > 0
            text: root.errorText
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font.pixelSize: 12
            color: root.editorPalette.red
        }

        Item {
            id: panelSlot
            objectName: "panelSlot"
            x: canvasSlot.x
            y: canvasSlot.y + canvasSlot.height + 14 + 12
            width: root.columnWidth
            height: childrenRect.height
            enabled: !root.previewOnly && !root.connectionBusy
        }
    }

    // The alert of a failed apply; "OK" or dismissing it clears the message.
    Item {
        id: alert
        objectName: "applyErrorAlert"
        anchors.fill: parent
        visible: root.presentedError.length > 0
        z: 10

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Rectangle {
            id: box
            anchors.centerIn: parent
            width: 260
            height: alertColumn.height + 32
            radius: 12
            color: root.editorPalette.windowBackground
            border.color: root.editorPalette.separator
            border.width: 1

            Column {
                id: alertColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 8

                Text {
                    objectName: "applyErrorTitle"
                    width: parent.width
                    text: root.alertTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.bold: true
                    font.pixelSize: 13
                    color: root.editorPalette.label
                }
                Text {
                    objectName: "applyErrorMessage"
                    width: parent.width
                    text: root.presentedError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 11
                    color: root.editorPalette.label
                }
                Rectangle {
                    objectName: "applyErrorOK"
                    width: parent.width
                    height: 24
                    radius: 6
                    color: root.editorPalette.accent
                    Text {
                        anchors.centerIn: parent
                        text: root.okTitle
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 13
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.presentedError = ""
                    }
                }
            }
        }

        Keys.onEscapePressed: root.presentedError = ""
    }

    function placeCanvas(item, actions) {
        item.parent = canvasSlot;
        item.anchors.fill = canvasSlot;
        actions.parent = actionsSlot;
    }

    // The section under the canvas: the display settings panel, as high as
    // it needs.
    function placePanel(item) {
        for (let i = panelSlot.children.length - 1; i >= 0; --i) panelSlot.children[i].parent = null;
        if (!item) return;
        item.parent = panelSlot;
        item.width = Qt.binding(() => panelSlot.width);
    }
}
