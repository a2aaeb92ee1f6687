import QtQuick
import QtQuick.Controls

// A menu at its natural size with its label hidden (the label only names it
// for accessibility): it shows the owner's `selected` entry and tells the
// owner of a choice through `chosen`; the owner's model decides what it
// shows next, so a click alone never moves it. Entries are {"text"} maps;
// their texts are shown as plain text.
ComboBox {
    id: picker

    property var entries: []
    property int selected: -1
    property string accessibleName
    property color textColor: palette.buttonText
    property color fillColor: palette.button
    property color borderColor: palette.mid
    signal chosen(int index)

    // As wide as the widest entry, so that the menu keeps its size
    // whichever entry it shows.
    readonly property real widestEntry: {
        let widest = 0;
        for (const entry of entries)
            widest = Math.max(widest, metrics.advanceWidth(entry.text));
        return Math.ceil(widest);
    }

    model: entries
    textRole: "text"
    currentIndex: selected
    Accessible.name: accessibleName
    font.pixelSize: 13
    leftPadding: 8
    rightPadding: 8 + chevron.width + 4
    topPadding: 3
    bottomPadding: 3
    implicitWidth: widestEntry + leftPadding + rightPadding
    implicitHeight: 24

    FontMetrics {
        id: metrics
        font: picker.font
    }

    onActivated: index => {
        picker.chosen(index);
        currentIndex = Qt.binding(() => picker.selected);
    }

    contentItem: Text {
        text: picker.displayText
        textFormat: Text.PlainText
        font: picker.font
        color: picker.textColor
        opacity: picker.enabled ? 1 : 0.45
        verticalAlignment: Text.AlignVCenter
    }
    // A small chevron pointing down, drawn as two strokes.
    indicator: Item {
        id: chevron
        x: picker.width - width - 8
        y: (picker.height - height) / 2
        width: 8
        height: 5
        opacity: picker.enabled ? 1 : 0.45
        Rectangle {
            x: 0.3
            y: 1.6
            width: 5
            height: 1.4
            radius: 0.7
            rotation: 40
            color: picker.textColor
        }
        Rectangle {
            x: 2.7
            y: 1.6
            width: 5
            height: 1.4
            radius: 0.7
            rotation: -40
            color: picker.textColor
        }
    }
    background: Rectangle {
        implicitHeight: 24
        radius: 5
        color: picker.fillColor
        border.color: picker.borderColor
        opacity: picker.enabled ? 1 : 0.6
    }
    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: Math.max(picker.width, implicitWidth)
        text: modelData.text
        font: picker.font
        highlighted: picker.highlightedIndex === index
    }
}
