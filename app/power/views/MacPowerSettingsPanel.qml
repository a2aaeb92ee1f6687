import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The Mac settings section: the power and lock settings of the Mac of the
// display selected on the canvas, that Mac's read error, and the
// application's menu-bar and login preferences. Everything shown comes from
// `page` (MacPowerSettingsPanelState); every action goes back through it.
// Mac names and error texts come from outside, so they are plain text.
Item {
    id: root

    required property MacPowerSettingsPanelState page
    required property EditorPalette editorPalette
    property bool dark: true
    // In the window's own column; otherwise the column scrolls by itself.
    property bool inlined: true

    implicitWidth: 580
    implicitHeight: inlined ? column.height : 700

    Rectangle {
        anchors.fill: parent
        color: root.editorPalette.windowBackground
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        interactive: !root.inlined
        contentWidth: width
        contentHeight: column.height + (root.inlined ? 0 : 20)
        boundsBehavior: Flickable.StopAtBounds
        clip: !root.inlined

        Column {
            id: column
            objectName: "column"
            x: 20
            width: scroller.width - 40
            spacing: 16

            Item {
                objectName: "header"
                width: column.width
                height: Math.max(title.implicitHeight, busy.height)

                Text {
                    id: title
                    objectName: "title"
                    anchors.centerIn: parent
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: root.page.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    font.bold: true
                    color: root.editorPalette.label
                }
                BusyIndicator {
                    id: busy
                    objectName: "busy"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    width: 16
                    height: 16
                    running: root.page.busy
                    visible: root.page.busy
                }
            }

            Item {
                objectName: "editorSlot"
                width: column.width
                height: root.page.slotKind === "editor" ? editor.height
                      : root.page.slotKind === "progress" ? progress.height
                      : root.page.slotKind === "unavailable" ? unavailable.implicitHeight : 0

                // A new Mac, machine or power source gives a new editor, made afresh.
                Loader {
                    id: editor
                    objectName: "hostEditor"
                    width: parent.width
                    height: item ? (item as Item).implicitHeight : 0
                    enabled: root.page.editorEnabled
                    active: root.page.slotKind === "editor" && root.page.editor !== null
                    visible: active
                    sourceComponent: hostEditor
                }
                Connections {
                    target: root.page
                    function onEditorChanged() {
                        editor.sourceComponent = null;
                        // Without an editor the slot shows none, and makes
                        // none before its `active` has caught up.
                        if (root.page.editor !== null)
                            editor.sourceComponent = hostEditor;
                    }
                }
                BusyIndicator {
                    id: progress
                    objectName: "progress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: 220
                    visible: root.page.slotKind === "progress"
                    running: visible
                }
                Text {
                    id: unavailable
                    objectName: "unavailable"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.page.slotKind === "unavailable"
                    text: root.page.unavailableText
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: root.editorPalette.secondaryLabel
                }
            }

            Text {
                objectName: "hostError"
                width: column.width
                visible: root.page.hostError !== null && root.page.hostError !== undefined
                text: visible ? root.page.hostError : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: root.editorPalette.secondaryLabel
            }

            // The preferences: one grouped section, reaching 20 points past
            // the space laid out for it on every side.
            Item {
                objectName: "preferences"
                width: column.width
                height: root.page.formHeight - 40

                Rectangle {
                    objectName: "preferencesForm"
                    x: -20
                    y: -20
                    width: parent.width + 40
                    height: root.page.formHeight
                    color: "transparent"

                    Rectangle {
                        x: 20
                        y: 20
                        width: parent.width - 40
                        height: rows.height
                        radius: 8
                        color: root.editorPalette.controlBackground
                        border.color: root.editorPalette.separator

                        Column {
                            id: rows
                            width: parent.width

                            MacPowerSwitchRow {
                                objectName: "menuBarRow"
                                width: rows.width
                                colors: root.editorPalette
                                toggleName: "menuBarToggle"
                                title: root.page.menuBarTitle
                                on: root.page.menuBarIconVisible
                                toggleEnabled: root.page.menuBarToggleEnabled
                                onToggled: value => root.page.setMenuBarIconVisible(value)
                            }
                            MacPowerSwitchRow {
                                objectName: "loginRow"
                                width: rows.width
                                colors: root.editorPalette
                                toggleName: "loginToggle"
                                title: root.page.loginTitle
                                on: root.page.loginOn
                                toggleEnabled: root.page.loginToggleEnabled
                                onToggled: value => root.page.setLoginEnabled(value)
                            }
                            Item {
                                objectName: "approvalRow"
                                visible: root.page.approvalShown
                                width: rows.width
                                height: visible ? 32 : 0

                                Label {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: root.page.approvalTitle
                                    textFormat: Text.PlainText
                                    color: root.editorPalette.label
                                }
                                Button {
                                    objectName: "approvalButton"
                                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                                    text: root.page.openSettingsTitle
                                    onClicked: root.page.openLoginItemsSettings()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: hostEditor
        MacPowerHostEditor {
            editor: root.page.editor
            editorPalette: root.editorPalette
        }
    }

    // The model's error, over the page until dismissed; any way of closing
    // it clears the error.
    Dialog {
        id: alert
        objectName: "alert"
        anchors.centerIn: parent
        width: Math.min(root.width - 80, 400)
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: root.page.alertTitle

        contentItem: Text {
            objectName: "alertMessage"
            text: root.page.alertMessage !== null && root.page.alertMessage !== undefined ? root.page.alertMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.editorPalette.label
        }
        footer: DialogButtonBox {
            Button {
                objectName: "alertOK"
                text: root.page.okTitle
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onClosed: root.page.dismissAlert()
    }

    function syncAlert() {
        const shown = root.page.alertMessage !== null && root.page.alertMessage !== undefined;
        if (shown && !alert.visible)
            alert.open();
        else if (!shown && alert.visible)
            alert.close();
    }

    Connections {
        target: root.page
        function onChanged() { root.syncAlert(); }
    }
    Component.onCompleted: syncAlert()
}
