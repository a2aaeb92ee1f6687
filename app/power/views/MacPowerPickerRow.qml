import QtQuick
import QtQuick.Controls

// One labelled menu picker on one line; the value elides in the middle.
Item {
    id: row

    property string title
    property var items: []
    property int selected: -1
    property bool pickerEnabled: true
    property string valueText
    property string helpText
    property var colors
    property bool reduceMotion: false
    signal chosen(int index)

    height: visible ? 40 : 0

    Label {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width / 2 - 12
        text: row.title
        textFormat: Text.PlainText
        color: row.colors.label
        elide: Text.ElideRight
    }
    ComboBox {
        id: picker
        objectName: "picker"
        x: parent.width / 2
        width: parent.width / 2 - 12
        anchors.verticalCenter: parent.verticalCenter
        model: row.items
        textRole: "text"
        currentIndex: row.selected
        enabled: row.pickerEnabled
        Accessible.name: row.title
        Accessible.description: row.valueText
        ToolTip.text: row.helpText
        ToolTip.visible: hovered && row.helpText.length > 0
        ToolTip.delay: 500
        onActivated: index => {
            // The model decides; the selection follows the binding it publishes.
            row.chosen(index);
            currentIndex = Qt.binding(() => row.selected);
        }
        contentItem: Text {
            leftPadding: 8
            rightPadding: picker.indicator ? picker.indicator.width + 4 : 8
            text: picker.displayText
            textFormat: Text.PlainText
            color: row.colors.label
            elide: Text.ElideMiddle
            maximumLineCount: 1
            verticalAlignment: Text.AlignVCenter
        }
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: picker.width
            text: modelData.text
            enabled: modelData.enabled
            highlighted: picker.highlightedIndex === index
        }
        popup.enter: Transition {
            enabled: !row.reduceMotion
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 100 }
        }
        popup.exit: Transition {
            enabled: !row.reduceMotion
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 }
        }
    }
}
