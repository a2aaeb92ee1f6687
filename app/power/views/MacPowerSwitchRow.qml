import QtQuick
import QtQuick.Controls

// One labelled switch on one line; the model decides, the switch follows it.
Item {
    id: row

    property string title
    property string toggleName
    property bool on: false
    property bool toggleEnabled: true
    property var colors
    signal toggled(bool value)

    height: 44

    Label {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - toggle.width - 36
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: row.colors.label
    }
    Switch {
        id: toggle
        objectName: row.toggleName
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        checked: row.on
        enabled: row.toggleEnabled
        Accessible.name: row.title
        onToggled: {
            row.toggled(checked);
            checked = Qt.binding(() => row.on);
        }
    }
}
