import QtQuick
import QtQuick.Controls

// The section under the canvas: the settings of the selected display, made
// in C++ and placed in the slot, with the alert of a failed settings, name
// or link change and the confirmation of a link. Every value comes from the
// panel's state. Messages, names and Mac names are plain text.
Item {
    id: root

    required property var panel
    required property var editorPalette

    implicitHeight: settingsSlot.height

    Item {
        id: settingsSlot
        objectName: "settingsSlot"
        width: root.width
        height: children.length > 0 ? children[0].implicitHeight : 0
    }

    function follow(popup, shown) {
        if (shown && !popup.visible)
            popup.open();
        else if (!shown && popup.visible)
            popup.close();
    }

    // Each popup is shown exactly while its value is set; any dismissal
    // clears the value.
    Connections {
        target: root.panel
        function onChanged() {
            root.follow(errorAlert, root.panel.errorShown);
            root.follow(confirmation, root.panel.confirming);
        }
    }
    Component.onCompleted: {
        root.follow(errorAlert, root.panel.errorShown);
        root.follow(confirmation, root.panel.confirming);
    }

    // An alert over the panel: a title, a message and a row of buttons,
    // each of which reports its name.
    component PanelDialog: Popup {
        id: dialog
        property string title
        property string message
        // [{ name, title }], in order.
        property var buttons: []
        signal chosen(string name)

        anchors.centerIn: parent
        width: 260
        modal: true
        focus: true
        padding: 16
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            radius: 12
            color: root.editorPalette.windowBackground
            border.width: 1
            border.color: root.editorPalette.separator
        }
        contentItem: Column {
            spacing: 8
            Text {
                objectName: dialog.objectName + "Title"
                width: dialog.availableWidth
                text: dialog.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                font.bold: true
                color: root.editorPalette.label
            }
            Text {
                objectName: dialog.objectName + "Message"
                width: dialog.availableWidth
                visible: text.length > 0
                text: dialog.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 11
                color: root.editorPalette.label
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Repeater {
                    model: dialog.buttons
                    Button {
                        objectName: modelData.name
                        text: modelData.title
                        onClicked: dialog.chosen(modelData.name)
                    }
                }
            }
        }
    }

    PanelDialog {
        id: errorAlert
        objectName: "settingsErrorAlert"
        title: root.panel.labels.errorTitle
        message: root.panel.errorMessage
        buttons: [{ name: "settingsErrorOK", title: root.panel.labels.ok }]
        onChosen: root.panel.errorShown = false
        onClosed: root.panel.errorShown = false
    }

    PanelDialog {
        id: confirmation
        objectName: "linkConfirmation"
        title: root.panel.labels.confirmTitle
        message: root.panel.confirmationMessage
        buttons: [{ name: "linkCancel", title: root.panel.labels.cancel },
                  { name: "linkConfirm", title: root.panel.labels.confirm }]
        onChosen: (name) => {
            if (name === "linkConfirm")
                root.panel.linkDisplays();
            else
                root.panel.confirming = false;
        }
        onClosed: root.panel.confirming = false
    }
}
