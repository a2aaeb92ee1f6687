import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The permissions the system needs on this Mac: one grouped section with a
// row a permission, its title on the left and, on the right, a green check
// when nothing is left to do, a small spinner while it is being read, and
// otherwise a link to the System Settings pane where the user grants it.
// Every text comes translated from `setup`; none of it is markup.
Item {
    id: root

    // rows (see PermissionRows), refresh(), open(permission).
    required property PermissionRows setup

    readonly property color windowColor: "#ececec"
    readonly property color sectionColor: "#ffffff"
    readonly property color separatorColor: "#dcdce0"
    readonly property color textColor: "#1c1c1e"
    readonly property color completeColor: "#28a745"
    readonly property color linkColor: "#0a6cdf"

    implicitWidth: 440
    implicitHeight: 270

    // Shows a failure on the panel: `message` in bold, `informative` below it,
    // and `dismiss` on its button.
    function showAlert(message, informative, dismiss) {
        alert.message = message;
        alert.informative = informative;
        alert.dismiss = dismiss;
        alert.open();
    }

    // Read the permissions again each time the list is shown, after the
    // current event rather than inside whoever made the list.
    Component.onCompleted: Qt.callLater(() => root.setup.refresh())

    Rectangle {
        anchors.fill: parent
        color: root.windowColor
    }

    Rectangle {
        id: section
        anchors.centerIn: parent
        width: parent.width - 40
        height: rows.implicitHeight
        radius: 8
        color: root.sectionColor
        border.color: root.separatorColor

        Column {
            id: rows
            width: parent.width

            Repeater {
                model: root.setup.rows

                delegate: Item {
                    id: row

                    required property var modelData
                    required property int index

                    objectName: "row-" + modelData.permission
                    width: rows.width
                    // Five points above and below the row's tallest item.
                    height: line.implicitHeight + 10

                    RowLayout {
                        id: line
                        anchors { left: parent.left; right: parent.right; margins: 12; verticalCenter: parent.verticalCenter }
                        spacing: 16

                        Text {
                            objectName: "title-" + row.modelData.permission
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            color: root.textColor
                            font.pixelSize: 13
                            Layout.alignment: Qt.AlignVCenter
                        }

                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 20
                        }

                        // Complete: a green circle with a check in it.
                        Rectangle {
                            id: checkmark
                            objectName: "checkmark-" + row.modelData.permission
                            visible: row.modelData.kind === "complete"
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            Layout.alignment: Qt.AlignVCenter
                            radius: 8
                            color: root.completeColor
                            Accessible.role: Accessible.Graphic
                            Accessible.name: row.modelData.stateTitle
                            ToolTip.text: row.modelData.stateTitle
                            ToolTip.visible: checkmarkHover.hovered
                            HoverHandler { id: checkmarkHover }

                            // Two strokes that meet at (7, 11).
                            Rectangle {
                                x: 2.8; y: 10; width: 4.2; height: 2; radius: 1
                                color: "white"
                                rotation: 45
                                transformOrigin: Item.Right
                            }
                            Rectangle {
                                x: 7; y: 10; width: 7.8; height: 2; radius: 1
                                color: "white"
                                rotation: -50
                                transformOrigin: Item.Left
                            }
                        }

                        BusyIndicator {
                            objectName: "progress-" + row.modelData.permission
                            visible: row.modelData.kind === "checking"
                            running: visible
                            padding: 0
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            Layout.alignment: Qt.AlignVCenter
                            Accessible.name: row.modelData.stateTitle
                        }

                        // Anything else: a link to the pane, even when the
                        // permission is optional or not needed now.
                        Button {
                            id: link
                            objectName: "settings-" + row.modelData.permission
                            visible: row.modelData.kind === "other"
                            flat: true
                            padding: 0
                            text: row.modelData.settingsTitle
                            Layout.alignment: Qt.AlignVCenter
                            Accessible.name: row.modelData.openLabel
                            ToolTip.text: row.modelData.stateTitle
                            ToolTip.visible: hovered
                            background: null
                            contentItem: Text {
                                text: link.text
                                textFormat: Text.PlainText
                                color: root.linkColor
                                font.pixelSize: 13
                                font.underline: link.hovered
                            }
                            onClicked: root.setup.open(row.modelData.permission)
                        }
                    }

                    Rectangle {
                        visible: row.index > 0
                        anchors { top: parent.top; left: parent.left; right: parent.right; leftMargin: 12 }
                        height: 1
                        color: root.separatorColor
                    }
                }
            }
        }
    }

    // A failure to open a pane, shown over the panel until dismissed; it
    // leads nowhere further.
    Dialog {
        id: alert
        objectName: "alert"

        property string message
        property string informative
        property string dismiss

        anchors.centerIn: parent
        width: parent.width - 80
        modal: true
        // The platform's own button texts are not translated here.
        footer: DialogButtonBox {
            Button {
                objectName: "alert-dismiss"
                text: alert.dismiss
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }

        contentItem: Column {
            spacing: 8
            Text {
                objectName: "alert-message"
                width: parent.width
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.bold: true
                color: root.textColor
            }
            Text {
                objectName: "alert-informative"
                width: parent.width
                text: alert.informative
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: root.textColor
            }
        }
    }
}
