import QtQuick

// The controls in a glass tile of their own size with corners of 22, for a
// window of their own. A translucent tile stands in for the system's glass.
Item {
    id: glass

    required property var controls
    required property var rows
    required property var support
    property bool dark: true

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        objectName: "glass"
        anchors.fill: parent
        radius: 22
        color: glass.dark ? Qt.rgba(0.16, 0.16, 0.17, 0.82) : Qt.rgba(0.96, 0.96, 0.97, 0.82)
    }

    MonitorMenuView {
        id: content
        objectName: "view"
        controls: glass.controls
        rows: glass.rows
        support: glass.support
        dark: glass.dark
    }
}
