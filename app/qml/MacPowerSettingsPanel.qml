import QtQuick

// The Mac settings section as it stands until the page itself arrives: its
// heading and the Macs of the arrangement. Mac names come from other Macs, so
// they are plain text.
Item {
    id: root

    required property var macs
    property bool dark: true
    property bool inlined: true

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"
    readonly property color groupColor: dark ? "#2b2b2e" : "#ffffff"

    implicitWidth: 580
    implicitHeight: content.height + 32

    Column {
        id: content
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8

        Text {
            text: "Mac"
            textFormat: Text.PlainText
            color: root.textColor
            font.pixelSize: 15
            font.bold: true
        }
        Rectangle {
            width: parent.width
            height: rows.height + 16
            radius: 8
            color: root.groupColor

            Column {
                id: rows
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 6

                Repeater {
                    model: root.macs
                    delegate: Text {
                        required property var modelData
                        width: rows.width
                        text: modelData
                        textFormat: Text.PlainText
                        color: root.textColor
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
