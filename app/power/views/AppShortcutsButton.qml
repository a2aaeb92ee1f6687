import QtQuick
import QtQuick.Controls

// The button that opens the keyboard shortcuts sheet: bordered, at the
// regular size, a small keyboard glyph before its label. `showing` is one
// half of a two-way binding to the window's state that presents the sheet:
// the owner binds it and takes `showingEdited`, which pressing the button
// sends with true.
Button {
    id: root

    property bool showing: false
    property string label: ""

    signal showingEdited(bool value)

    objectName: "app-shortcuts"
    text: label
    onClicked: root.showingEdited(true)

    contentItem: Row {
        spacing: 6

        // A keyboard: a rounded outline with two rows of keys and a space bar.
        Item {
            objectName: "keyboard-glyph"
            width: 17
            height: 12
            anchors.verticalCenter: parent.verticalCenter

            Rectangle {
                anchors.fill: parent
                radius: 2
                color: "transparent"
                border.width: 1.2
                border.color: caption.color
            }
            Repeater {
                model: 8
                delegate: Rectangle {
                    required property int index
                    x: 3 + (index % 4) * 3
                    y: 3 + Math.floor(index / 4) * 2.5
                    width: 1.6
                    height: 1.6
                    color: caption.color
                }
            }
            Rectangle {
                x: 5
                y: 8.2
                width: 7
                height: 1.4
                color: caption.color
            }
        }

        Text {
            id: caption
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            font: root.font
            color: root.palette.buttonText
            opacity: root.enabled ? 1 : 0.45
        }
    }
}
