import QtQuick
import QtQuick.Controls

// The button that opens the keyboard-shortcut sheet. `showing` is one half of
// a two-way binding to the sheet's state: the owner binds it and takes
// `showingEdited`, which pressing the button sends with true.
Button {
    id: root

    property bool showing: false
    property string label: ""

    signal showingEdited(bool value)

    objectName: "app-shortcuts"
    text: label
    onClicked: root.showingEdited(true)
}
