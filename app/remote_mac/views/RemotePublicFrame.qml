import QtQuick
import QtQuick.Controls

// A frame to copy: the editor shows it but typing changes nothing.
Column {
    id: block
    property string frame
    property string label
    property color textColor
    // While the sheet's model works, nothing is copied.
    property bool working: false
    signal copy
    spacing: 6
    RemoteSheetEditor {
        objectName: "frame-editor"
        width: block.width
        height: 100
        color: block.textColor
        text: block.frame
        onTextChanged: if (text !== block.frame) text = block.frame
    }
    PushButton {
        text: block.label
        enabled: !block.working
        onClicked: block.copy()
    }
}
