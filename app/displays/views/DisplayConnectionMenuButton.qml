import QtQml
import QtQuick
import QtQuick.Controls
import Tarnwick

// The connection menu button of the editor's layout actions: "plus" and a
// chevron, or a spinner while the menu is read or a choice carried out. The
// coordinator runs every pass; this view shows its menu from the invisible
// anchor behind the button and its failure alert on the window. Entry
// titles and error texts come from outside and are shown as plain text.
Item {
    id: root

    required property DisplayConnectionMenuCoordinator coordinator
    required property var activity
    required property var labels
    // Whether the editor allows a connection change now.
    property bool allowed: true

    readonly property bool showsProgress: activity.showsProgress

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    // The menu pops up from here: it takes no clicks and is hidden from
    // accessibility. Its enabled state is the editor's and the enclosing
    // views' (an item is disabled with its parent), never the activity's.
    Item {
        id: anchor
        objectName: "connection-menu-anchor"
        anchors.centerIn: button
        width: button.width
        height: button.height
        enabled: root.allowed
        Accessible.ignored: true
    }

    Button {
        id: button
        objectName: "connection-menu-button"

        readonly property color ink: palette.buttonText
        property string accessibleName: root.labels.addDisplay
        property string help: root.labels.connectDevice

        anchors.centerIn: parent
        enabled: root.allowed && !root.activity.busy
        hoverEnabled: true
        Accessible.name: accessibleName
        ToolTip.text: help
        ToolTip.visible: hovered
        ToolTip.delay: 600
        onClicked: root.coordinator.press()

        // One element for accessibility: the parts below have no names.
        contentItem: Item {
            implicitWidth: 30
            implicitHeight: 17
            opacity: button.enabled ? 1.0 : 0.4

            Row {
                anchors.centerIn: parent
                spacing: 8

                Item {
                    width: 13
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter

                    BusyIndicator {
                        objectName: "connection-menu-spinner"
                        anchors.fill: parent
                        padding: 0
                        visible: root.showsProgress
                        running: visible
                        Accessible.ignored: true
                    }
                    // "plus"
                    Item {
                        objectName: "connection-menu-plus"
                        anchors.fill: parent
                        visible: !root.showsProgress
                        Rectangle {
                            anchors.centerIn: parent
                            width: 11
                            height: 1.5
                            radius: 0.75
                            color: button.ink
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            width: 1.5
                            height: 11
                            radius: 0.75
                            color: button.ink
                        }
                    }
                }
                // "chevron.down"
                Item {
                    width: 8
                    height: 5
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle {
                        x: 0.2
                        y: 1.6
                        width: 5
                        height: 1.8
                        radius: 0.9
                        rotation: 45
                        color: button.ink
                    }
                    Rectangle {
                        x: 2.8
                        y: 1.6
                        width: 5
                        height: 1.8
                        radius: 0.9
                        rotation: -45
                        color: button.ink
                    }
                }
            }
        }
    }

    Menu {
        id: menu
        objectName: "connection-menu"
        // The menu is drawn inside the window: a menu that would reach past
        // its edge moves in, clear of the edge and of the scroll bar there,
        // so that its border shows whole.
        margins: 8
        rightMargin: 18

        Instantiator {
            model: root.coordinator.menu
            delegate: MenuItem {
                id: row

                required property string kind
                required property string title
                required property string mark
                required property bool selectable
                required property string tip
                required property int tag

                objectName: "connection-menu-" + kind
                text: title
                enabled: kind === "item" && selectable
                height: kind === "separator" ? 9 : implicitHeight
                hoverEnabled: true
                ToolTip.text: tip
                ToolTip.visible: hovered && tip !== ""
                ToolTip.delay: 600

                contentItem: Item {
                    implicitWidth: row.kind === "separator" ? 0 : label.implicitWidth + label.x
                    implicitHeight: row.kind === "separator" ? 1 : label.implicitHeight

                    Rectangle {
                        visible: row.kind === "separator"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: row.palette.mid
                    }
                    Text {
                        objectName: "connection-menu-mark"
                        visible: row.kind === "item"
                        width: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.mark === "on" ? "✓" : row.mark === "mixed" ? "–" : ""
                        color: label.color
                        font: label.font
                    }
                    Text {
                        id: label
                        objectName: "connection-menu-title"
                        visible: row.kind !== "separator"
                        x: row.kind === "header" ? 0 : 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: row.kind === "header" ? 11 : 13
                        font.weight: row.kind === "header" ? Font.DemiBold : Font.Normal
                        color: row.palette.windowText
                        opacity: row.enabled || row.kind === "header" ? 1.0 : 0.45
                    }
                }

                onTriggered: root.coordinator.select(tag)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }

        onClosed: root.coordinator.menuClosed()
    }

    // The failure alert, on the button's window; nothing waits for it.
    Dialog {
        id: alert
        objectName: "connection-menu-alert"
        parent: root.Window.window ? root.Window.window.contentItem : root
        anchors.centerIn: parent
        modal: true
        header: Label {
            objectName: "connection-menu-alert-message"
            text: root.coordinator.alertMessage
            textFormat: Text.PlainText
            font.bold: true
            padding: 12
        }
        Label {
            objectName: "connection-menu-alert-text"
            width: 300
            text: root.coordinator.alertInformativeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "connection-menu-alert-ok"
                text: root.coordinator.alertButton
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onClosed: root.coordinator.dismissAlert()
    }

    Connections {
        target: root.coordinator
        function onPopUpMenu(x, y) { menu.popup(anchor, x, y) }
        function onCancelMenu() {
            if (menu.visible)
                menu.dismiss()
        }
        function onAlertChanged() {
            if (root.coordinator.alertShown && !alert.visible)
                alert.open()
            else if (!root.coordinator.alertShown && alert.visible)
                alert.close()
        }
    }
}
