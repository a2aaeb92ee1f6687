import QtQuick

// The label over a fingerprint, shown exactly as given.
Column {
    property string label
    property string value
    property color textColor
    spacing: 2
    RemoteSheetText { color: parent.textColor; text: parent.label; font.pixelSize: 11; objectName: "fingerprint-label" }
    TextEdit {
        objectName: "fingerprint"
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        font.family: "monospace"
        font.pixelSize: 11
        color: parent.textColor
        text: parent.value
    }
}
