import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

AbstractButton {
    id: button
    // The menu it stands in, whose colours and model it shows.
    required property var menu
    property string symbol
    property bool all
    property string caption
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    enabled: !menu.controls.sleeping && menu.controls.powerEnabled
    Accessible.name: text
    hoverEnabled: true
    ToolTip.text: text
    ToolTip.visible: hovered
    ToolTip.delay: 600
    opacity: enabled ? 1 : 0.45
    // The whole rectangle takes the click.
    background: Item {}
    contentItem: Column {
        spacing: 8
        Item {
            objectName: "powerIcon"
            width: 52
            height: 52
            anchors.horizontalCenter: parent.horizontalCenter
            Accessible.ignored: true
            // The interactive glass in a circle, stood in for by a soft disc.
            Rectangle {
                anchors.fill: parent
                radius: 26
                color: button.down ? Qt.rgba(0.5, 0.5, 0.5, 0.35) : Qt.rgba(0.5, 0.5, 0.5, 0.2)
                border.color: button.menu.separator
            }
            MonitorSymbol {
                width: 24
                height: 24
                anchors.centerIn: parent
                name: button.symbol
                color: button.menu.foreground
            }
            MonitorSymbol {
                width: button.all ? 7 : 8
                height: width
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: button.all ? 7 : 0
                anchors.verticalCenterOffset: button.all ? 1 : -2
                name: "power"
                color: button.menu.foreground
            }
        }
        Text {
            objectName: "caption"
            width: button.availableWidth
            horizontalAlignment: Text.AlignHCenter
            text: button.caption
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: button.menu.foreground
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    onClicked: button.menu.support.sleep(button.all)
}
