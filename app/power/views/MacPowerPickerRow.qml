import QtQuick
import QtQuick.Controls

// One labelled menu picker on one line. The picker sits at the trailing
// edge at the width of its longest item, as far as the title leaves room;
// only a value that still does not fit elides, in the middle.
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

    readonly property real sideInset: 12
    readonly property real gap: 16
    // The picker's text, chevron and padding around its longest item.
    readonly property real pickerNaturalWidth: {
        let widest = 0;
        for (const item of row.items)
            widest = Math.max(widest, metrics.advanceWidth(item.text));
        return Math.ceil(widest) + 8 + (picker.indicator ? picker.indicator.width + 4 : 8) + picker.leftPadding
            + picker.rightPadding;
    }

    FontMetrics {
        id: metrics
        font: picker.font
    }

    Label {
        id: titleLabel
        x: row.sideInset
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, picker.x - row.gap - x)
        text: row.title
        textFormat: Text.PlainText
        color: row.colors.label
        elide: Text.ElideRight
    }
    ComboBox {
        id: picker
        objectName: "picker"
        // The title keeps at least its own width, up to half the row.
        width: Math.max(0, Math.min(row.pickerNaturalWidth,
                                    row.width - 2 * row.sideInset - row.gap
                                        - Math.min(titleLabel.implicitWidth, row.width / 2)))
        x: row.width - row.sideInset - width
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
