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

    DisplayPanelDialog {
        id: errorAlert
        editorPalette: root.editorPalette
        objectName: "settingsErrorAlert"
        title: root.panel.labels.errorTitle
        message: root.panel.errorMessage
        buttons: [{ name: "settingsErrorOK", title: root.panel.labels.ok }]
        onChosen: root.panel.errorShown = false
        onClosed: root.panel.errorShown = false
    }

    DisplayPanelDialog {
        id: confirmation
        editorPalette: root.editorPalette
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
