import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The controls: a brightness slider per display, the rotation menu, the two
// display-off buttons, the model's error line and the footer. It keeps no
// state of its own: it shows what the model publishes and turns every
// action into a call on the model through `support`.
Item {
    id: view

    required property var controls
    required property var rows
    required property var support
    property bool dark: true

    readonly property color foreground: dark ? Qt.rgba(1, 1, 1, 0.92) : Qt.rgba(0, 0, 0, 0.88)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12)

    implicitWidth: 340
    implicitHeight: stack.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Column {
        id: stack
        width: 340
        spacing: 0

        Flickable {
            id: list
            objectName: "list"
            width: 340
            height: Math.min(380, listColumn.implicitHeight)
            contentWidth: 340
            contentHeight: listColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                objectName: "scrollBar"
                policy: list.contentHeight > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }

            Column {
                id: listColumn
                width: 340
                padding: 20
                spacing: 22

                Repeater {
                    model: view.rows
                    delegate: Column {
                        id: row
                        objectName: "monitorRow"
                        required property string id
                        required property string title
                        required property real brightness
                        required property string method
                        // The row's display is being dragged: from the press
                        // to its end, or until the slider leaves the screen.
                        property bool dragging: false
                        readonly property var shownWindow: Window.window

                        width: 340 - 2 * 20
                        spacing: 10

                        function endDrag() {
                            if (!dragging) return;
                            dragging = false;
                            view.support.brightnessEditing(id, false);
                        }

                        Text {
                            objectName: "rowTitle"
                            width: parent.width
                            text: row.title
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: view.foreground
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }

                        Row {
                            id: brightnessLine
                            objectName: "brightnessLine"
                            readonly property string toolTip: view.support.methodTip(row.method)
                            spacing: 10
                            HoverHandler { id: lineHover }
                            ToolTip.text: toolTip
                            ToolTip.visible: lineHover.hovered
                            ToolTip.delay: 600

                            MonitorSymbol {
                                width: 15
                                height: 15
                                anchors.verticalCenter: parent.verticalCenter
                                name: "sun.min"
                                color: view.secondary
                            }
                            Slider {
                                id: slider
                                objectName: "slider"
                                width: 340 - 2 * 20 - 15 - 17 - 2 * 10
                                anchors.verticalCenter: parent.verticalCenter
                                from: 0
                                to: 1
                                live: true
                                value: row.brightness
                                enabled: row.method !== "unavailable"
                                Accessible.name: view.support.brightnessName(row.title)
                                Accessible.description: view.support.percentText(row.brightness)
                                onMoved: view.support.brightness(row.id, value)
                                onPressedChanged: {
                                    if (pressed) {
                                        row.dragging = true;
                                        view.support.brightnessEditing(row.id, true);
                                    } else {
                                        row.endDrag();
                                    }
                                }
                            }
                            MonitorSymbol {
                                width: 17
                                height: 17
                                anchors.verticalCenter: parent.verticalCenter
                                name: "sun.max.fill"
                                color: view.secondary
                            }
                        }

                        // Leaving the screen ends a drag: the row goes away,
                        // or its window (popover or panel) is hidden.
                        Component.onDestruction: endDrag()
                        Connections {
                            target: row.shownWindow
                            ignoreUnknownSignals: true
                            function onVisibleChanged() {
                                if (!row.shownWindow.visible) row.endDrag();
                            }
                        }
                    }
                }

                Text {
                    objectName: "emptyLine"
                    visible: view.rows.count === 0
                    text: view.support.text(view.controls.refreshing ? "Loading displays…" : "No displays connected")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: view.secondary
                }
            }
        }

        MonitorMenuDivider { menu: view }

        Item {
            width: 340
            height: rotation.implicitHeight + 2 * 12

            AbstractButton {
                id: rotation
                objectName: "rotationMenu"
                x: 20
                y: 12
                implicitWidth: rotationLabel.implicitWidth
                implicitHeight: rotationLabel.implicitHeight
                enabled: view.controls.rotationAvailable && view.controls.powerEnabled
                opacity: enabled ? 1 : 0.45
                text: view.controls.rotationDisplayName
                Accessible.name: text
                contentItem: Row {
                    id: rotationLabel
                    spacing: 6
                    MonitorSymbol {
                        width: 13
                        height: 13
                        anchors.verticalCenter: parent.verticalCenter
                        name: "rotate.right"
                        color: view.foreground
                    }
                    Text {
                        text: rotation.text + " ▾"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: view.foreground
                    }
                }
                onClicked: rotationItems.popup(rotation, 0, rotation.height)

                Menu {
                    id: rotationItems
                    objectName: "rotationItems"
                    Repeater {
                        model: view.support.angles
                        MenuItem {
                            id: angleItem
                            required property int modelData
                            objectName: "angle"
                            readonly property bool marked: view.controls.rotationDegrees === modelData
                            // The angle itself, not looked up.
                            text: modelData + "°"
                            font.pixelSize: 12
                            indicator: MonitorSymbol {
                                objectName: "checkmark"
                                x: 6
                                y: (angleItem.height - height) / 2
                                width: 12
                                height: 12
                                visible: angleItem.marked
                                name: "checkmark"
                                color: view.foreground
                            }
                            onTriggered: view.support.rotate(modelData)
                        }
                    }
                    MenuSeparator { objectName: "rotationSeparator" }
                    MenuItem {
                        objectName: "resetRotation"
                        text: view.support.text("Reset Rotation on This Mac")
                        font.pixelSize: 12
                        onTriggered: view.support.resetRotation()
                    }
                    MenuItem {
                        objectName: "saveRotation"
                        text: view.support.text("Save as Rotation Reference")
                        font.pixelSize: 12
                        onTriggered: view.support.saveRotationReference()
                    }
                }
            }
        }

        MonitorMenuDivider { menu: view }

        Item {
            width: 340
            height: powerRow.implicitHeight + 2 * 17
            RowLayout {
                id: powerRow
                x: 20
                y: 17
                width: 340 - 2 * 20
                spacing: 12
                MonitorMenuPowerButton {
                    menu: view
                    objectName: "powerHere"
                    text: view.support.text("Turn off this Mac’s displays")
                    caption: view.support.text("Turn off displays here")
                    symbol: "display"
                    all: false
                }
                MonitorMenuPowerButton {
                    menu: view
                    objectName: "powerAll"
                    text: view.support.text("Turn off all Mac displays")
                    caption: view.support.text("Turn off all displays")
                    symbol: "display.2"
                    all: true
                }
            }
        }

        Item {
            objectName: "errorArea"
            width: 340
            visible: view.controls.error !== undefined && view.controls.error !== null
            height: visible ? errorLine.implicitHeight + 12 : 0
            Text {
                id: errorLine
                objectName: "errorLine"
                x: 20
                width: 340 - 2 * 20
                text: view.support.message(view.controls.error)
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: "red"
                wrapMode: Text.Wrap
            }
        }

        MonitorMenuDivider { menu: view }

        Item {
            width: 340
            height: footer.implicitHeight + 2 * 10
            RowLayout {
                id: footer
                objectName: "footer"
                x: 20
                y: 10
                width: 340 - 2 * 20

                MonitorMenuPlainButton {
                    menu: view
                    objectName: "settingsButton"
                    text: view.support.text("Display Settings…")
                    onClicked: view.support.showSettings()
                }
                AbstractButton {
                    id: permissionsButton
                    objectName: "permissionsButton"
                    visible: view.controls.permissionSetupNeeded
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 22
                    text: view.support.permissionText("Permissions…")
                    Accessible.name: text
                    hoverEnabled: true
                    ToolTip.text: text
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    contentItem: Item {
                        MonitorSymbol {
                            width: 14
                            height: 14
                            anchors.centerIn: parent
                            name: "hand.raised"
                            color: view.secondary
                        }
                    }
                    onClicked: view.support.showPermissions()
                }
                Item {
                    objectName: "footerSpacer"
                    Layout.fillWidth: true
                }
                MonitorMenuPlainButton {
                    menu: view
                    objectName: "quitButton"
                    text: view.support.text("Quit")
                    Accessible.name: view.support.text("Quit Tarnwick")
                    hoverEnabled: true
                    ToolTip.text: view.support.text("Quit Tarnwick")
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: view.support.quit()
                }
            }
        }
    }
}
