import QtQuick

// The details panel of one display as it stands until the editor itself
// arrives: its name, its Mac and what is known of its panel.
Item {
    id: root

    // title, mac, pixelWidth, pixelHeight, diagonalInches (0: unknown).
    required property var screen
    property bool dark: true

    readonly property color windowColor: dark ? "#1e1e1e" : "#ececec"
    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"

    Rectangle {
        anchors.fill: parent
        color: root.windowColor
    }

    Column {
        anchors { fill: parent; margins: 16 }
        spacing: 6

        Text {
            width: parent.width
            text: root.screen.title
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: 15
            font.bold: true
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            text: root.screen.mac
            textFormat: Text.PlainText
            color: root.secondaryTextColor
            font.pixelSize: 12
            elide: Text.ElideRight
        }
        Text {
            visible: root.screen.pixelWidth > 0 && root.screen.pixelHeight > 0
            text: root.screen.pixelWidth + " × " + root.screen.pixelHeight
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: 12
        }
        Text {
            visible: root.screen.diagonalInches > 0
            text: root.screen.diagonalInches.toFixed(1) + "\""
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: 12
        }
    }
}
