import QtQuick

// One display's place on the canvas and its accessibility element, which
// holds the tile. The canvas sets every property.
Item {
    property string label: ""
    property string value: ""
    property bool departing: false

    Accessible.role: Accessible.Grouping
    Accessible.name: label
    Accessible.description: value
    Accessible.ignored: departing
}
