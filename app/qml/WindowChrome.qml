import QtQuick

// The settings window's chrome, behind the window's content. It draws
// nothing; what it sets up belongs to the window it is placed in.
Item {
    property bool allowsWidthResizing: false
    property bool combined: false
}
