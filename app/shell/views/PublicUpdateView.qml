import QtQuick
import QtQuick.Controls

// The public-update sheet over the public-update model: its message, and a
// button that closes the sheet.
Item {
    id: root

    required property QtObject model
    property string doneLabel: ""

    signal dismiss()

    implicitWidth: 420
    implicitHeight: 160

    Text {
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        text: root.model.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
    }

    Button {
        anchors { right: parent.right; bottom: parent.bottom; margins: 20 }
        text: root.doneLabel
        onClicked: root.dismiss()
    }
}
