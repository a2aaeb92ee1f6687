import QtQuick
import QtQuick.Controls

// An alert over the panel: a title, a message and a row of buttons,
// each of which reports its name.
Popup {
    id: dialog
    property string title
    property string message
    // [{ name, title }], in order.
    property var buttons: []
    // The colours of the editor around it.
    required property var editorPalette
    signal chosen(string name)

    anchors.centerIn: parent
    width: 260
    modal: true
    focus: true
    padding: 16
    closePolicy: Popup.CloseOnEscape
    background: Rectangle {
        radius: 12
        color: dialog.editorPalette.windowBackground
        border.width: 1
        border.color: dialog.editorPalette.separator
    }
    contentItem: Column {
        spacing: 8
        Text {
            objectName: dialog.objectName + "Title"
            width: dialog.availableWidth
            text: dialog.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 13
            font.bold: true
            color: dialog.editorPalette.label
        }
        Text {
            objectName: dialog.objectName + "Message"
            width: dialog.availableWidth
            visible: text.length > 0
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 11
            color: dialog.editorPalette.label
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: dialog.buttons
                Button {
                    required property var modelData
                    objectName: modelData.name
                    text: modelData.title
                    onClicked: dialog.chosen(modelData.name)
                }
            }
        }
    }
}
