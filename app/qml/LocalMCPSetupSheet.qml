import QtQuick
import QtQuick.Controls

// The local MCP approval as it stands until the approval view itself
// arrives: the approval's identifier and the tools it asks for. The tool
// names come from the agent, so every text is plain text.
Item {
    id: root

    required property string managementID
    required property var tools
    property bool dark: true
    property string closeLabel: "OK"

    // The sheet asks to be closed.
    signal done()

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"

    implicitWidth: 420
    implicitHeight: content.height + 32

    Column {
        id: content
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8

        Text {
            width: parent.width
            text: root.managementID
            textFormat: Text.PlainText
            color: root.secondaryTextColor
            font.pixelSize: 12
            elide: Text.ElideMiddle
        }
        Repeater {
            model: root.tools
            delegate: Text {
                required property var modelData
                width: content.width
                text: modelData
                textFormat: Text.PlainText
                color: root.textColor
                font.pixelSize: 13
                elide: Text.ElideRight
            }
        }
        Button {
            objectName: "local-mcp-done"
            text: root.closeLabel
            onClicked: root.done()
        }
    }
}
