import QtQuick
import QtQuick.Controls

AbstractButton {
    id: plain
    // The menu it stands in, whose colours and model it shows.
    required property var menu
    property color tint: menu.secondary
    implicitWidth: plainLabel.implicitWidth
    implicitHeight: plainLabel.implicitHeight
    Accessible.name: text
    contentItem: Text {
        id: plainLabel
        text: plain.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: plain.tint
    }
}
