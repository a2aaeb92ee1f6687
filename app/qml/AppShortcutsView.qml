import QtQuick
import QtQuick.Controls

// The keyboard-shortcut sheet over the Mac settings model, as it stands until
// the shortcut settings arrive: an empty sheet that closes itself.
Item {
    id: root

    required property QtObject model
    property string doneLabel: ""

    signal dismiss()

    implicitWidth: 420
    implicitHeight: 240

    Button {
        anchors { right: parent.right; bottom: parent.bottom; margins: 20 }
        text: root.doneLabel
        onClicked: root.dismiss()
    }
}
