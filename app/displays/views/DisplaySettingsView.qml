import QtQuick
import QtQuick.Controls

// The settings of one display: the title line with its name, which a click
// turns into the rename field, its context menu, and the form with the role
// picker, the text-size slider, the "Set size separately" checkbox and the
// host's rotation row. Every action goes to the view state, which turns it
// into at most one callback. Names and titles are plain text.
Item {
    id: root

    required property var view
    required property var editorPalette

    readonly property var p: view.presentation
    readonly property var labels: view.labels
    readonly property string restrictionText: p.restriction === undefined || p.restriction === null ? "" : p.restriction
    // The context menu is open: the focus it takes from the rename field is
    // not the user leaving the field.
    property bool menuShown: false

    implicitHeight: stack.implicitHeight

    // The host's row, made in C++, is placed here.
    function placeRotationControl(item) {
        for (let i = rotationSlot.children.length - 1; i >= 0; --i) rotationSlot.children[i].parent = null;
        if (!item) return;
        item.parent = rotationSlot;
        item.width = Qt.binding(() => rotationSlot.width);
        item.height = Qt.binding(() => rotationSlot.height);
    }

    // A click anywhere else takes the focus, so the rename field loses it.
    MouseArea {
        id: focusCatcher
        objectName: "focusCatcher"
        anchors.fill: parent
        onPressed: focusCatcher.forceActiveFocus()
    }

    Column {
        id: stack
        objectName: "stack"
        width: root.width
        spacing: 16

        Item {
            id: titleLine
            objectName: "titleLine"
            width: stack.width
            height: 24

            Text {
                id: titleText
                objectName: "titleText"
                visible: !root.view.editingName
                anchors.fill: parent
                text: root.p.displayName
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.editorPalette.label
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                maximumLineCount: 1
                elide: Text.ElideRight
                property string tip: root.labels["Click to rename"]
                ToolTip.text: tip
                ToolTip.visible: titleMouse.containsMouse
                Accessible.role: Accessible.Button
                Accessible.name: root.view.renameLabel
                Accessible.onPressAction: root.view.beginNameEditing()

                MouseArea {
                    id: titleMouse
                    objectName: "titleMouse"
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: root.view.beginNameEditing()
                }
            }

            TextField {
                id: nameField
                objectName: "nameField"
                visible: root.view.editingName
                anchors.fill: parent
                text: root.view.draftName
                placeholderText: root.labels["Display name"]
                font.pixelSize: 13
                font.weight: Font.DemiBold
                horizontalAlignment: TextInput.AlignHCenter
                color: root.editorPalette.label
                selectionColor: root.editorPalette.accent
                selectedTextColor: "white"
                background: null
                Accessible.name: root.labels["Display name"]
                onTextEdited: root.view.draftName = text
                onAccepted: root.view.finishNameEditing()
                Keys.onEscapePressed: (event) => {
                    root.view.cancelNameEditing();
                    event.accepted = true;
                }
                onActiveFocusChanged: {
                    if (!activeFocus && root.menuShown) return;
                    root.view.nameFocused = activeFocus;
                }
            }

            // The context menu of the title line.
            MouseArea {
                objectName: "titleMenuArea"
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onPressed: (mouse) => root.openMenu(mouse.x, mouse.y)
            }
        }

        // The form takes 40 points less than its own size, overlapping its
        // surroundings by 20 points on each side.
        Item {
            width: stack.width
            height: root.view.formHeight - 40

            Rectangle {
                id: form
                objectName: "form"
                x: -20
                y: -20
                width: parent.width + 40
                height: root.view.formHeight
                radius: 8
                color: root.editorPalette.quaternarySystemFill
                border.width: 0.5
                border.color: root.editorPalette.separator

                Column {
                    id: rows
                    x: 30
                    y: 30
                    width: form.width - 60
                    spacing: 10

                    Item {
                        objectName: "roleRow"
                        width: rows.width
                        height: 28

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.labels["Use as"]
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: root.editorPalette.label
                        }

                        ComboBox {
                            id: rolePicker
                            objectName: "rolePicker"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(220, rows.width * 0.6)
                            // One item showing the role title while there are no roles.
                            readonly property var entries: root.p.roles.length > 0
                                ? root.p.roles
                                : [{ id: "", title: root.p.roleTitle, selected: false, enabled: true }]
                            readonly property string selection: root.view.roleSelection
                            function selectionIndex() {
                                for (let i = 0; i < entries.length; ++i) {
                                    if (entries[i].id === selection) return i;
                                }
                                return -1;
                            }
                            model: entries
                            textRole: "title"
                            valueRole: "id"
                            currentIndex: selectionIndex()
                            displayText: currentIndex >= 0 ? entries[currentIndex].title : ""
                            enabled: root.view.changesOpen && root.p.roles.length > 0
                            hoverEnabled: true
                            font.pixelSize: 13
                            property string tip: root.restrictionText !== "" ? root.restrictionText
                                                                              : root.labels["Display role"]
                            ToolTip.text: tip
                            ToolTip.visible: hovered
                            Accessible.name: root.labels["Display role"]
                            Accessible.description: root.p.roleTitle
                            contentItem: Text {
                                leftPadding: 8
                                rightPadding: rolePicker.indicator ? rolePicker.indicator.width : 0
                                text: rolePicker.displayText
                                textFormat: Text.PlainText
                                font: rolePicker.font
                                color: root.editorPalette.label
                                opacity: rolePicker.enabled ? 1 : 0.5
                                verticalAlignment: Text.AlignVCenter
                                maximumLineCount: 1
                                elide: Text.ElideMiddle
                            }
                            // The field and its menu in the palette's colours: the
                            // style's own light fill would hide the label-coloured
                            // value in the dark appearance.
                            background: Rectangle {
                                implicitHeight: 24
                                radius: 5
                                color: root.editorPalette.controlBackground
                                border.width: rolePicker.visualFocus ? 2 : 1
                                border.color: rolePicker.visualFocus ? root.editorPalette.keyboardFocusIndicator
                                                                     : root.editorPalette.separator
                                opacity: rolePicker.enabled ? 1 : 0.6
                            }
                            popup.background: Rectangle {
                                radius: 6
                                color: root.editorPalette.controlBackground
                                border.color: root.editorPalette.separator
                            }
                            delegate: ItemDelegate {
                                id: roleItem
                                required property var modelData
                                required property int index
                                objectName: "roleItem"
                                width: rolePicker.width
                                enabled: modelData.enabled
                                highlighted: rolePicker.highlightedIndex === index
                                text: modelData.title
                                contentItem: Text {
                                    text: roleItem.modelData.title
                                    textFormat: Text.PlainText
                                    font: rolePicker.font
                                    color: root.editorPalette.label
                                    opacity: enabled ? 1 : 0.4
                                    maximumLineCount: 1
                                    elide: Text.ElideMiddle
                                }
                            }
                            // The picker shows the presentation's role, not the pick.
                            onActivated: (index) => {
                                root.view.chooseRole(entries[index].id);
                                currentIndex = Qt.binding(() => selectionIndex());
                            }
                        }
                    }

                    Column {
                        width: rows.width
                        spacing: 12
                        topPadding: 6
                        bottomPadding: 6

                        Item {
                            id: sliderSlot
                            objectName: "sliderSlot"
                            width: rows.width
                            height: 50.4
                        }

                        CheckBox {
                            id: individualBox
                            objectName: "individualBox"
                            text: root.labels["Set size separately"]
                            checked: root.p.individual
                            enabled: root.view.changesOpen && root.p.individualEnabled
                            hoverEnabled: true
                            font.pixelSize: 13
                            property string tip: root.restrictionText !== ""
                                ? root.restrictionText : root.labels["Adjust this display’s text size on its own."]
                            ToolTip.text: tip
                            ToolTip.visible: hovered
                            // The box shows the presentation's state, not the click.
                            onToggled: {
                                root.view.setIndividual(checked);
                                checked = Qt.binding(() => root.p.individual);
                            }
                        }
                    }

                    Item {
                        id: rotationSlot
                        objectName: "rotationSlot"
                        visible: root.view.hasRotationControl
                        width: rows.width
                        height: visible ? 40 : 0
                    }
                }
            }
        }
    }

    // The view state moves the focus into the field when editing begins and
    // out of it when editing ends.
    Connections {
        target: root.view
        function onNameFocusedChanged() {
            if (root.view.nameFocused) {
                // The menu's closing hands the focus to the field.
                if (root.menuShown) return;
                nameField.forceActiveFocus();
                if (!nameField.activeFocus) root.view.focusUnavailable();
            } else if (nameField.activeFocus) focusCatcher.forceActiveFocus();
        }
    }

    Menu {
        id: contextMenu
        objectName: "contextMenu"
        onClosed: {
            if (root.view.editingName) {
                nameField.forceActiveFocus();
                if (!nameField.activeFocus) root.view.focusUnavailable();
            }
            root.menuShown = false;
        }
    }
    Component {
        id: menuEntry
        MenuItem {
            id: entry
            contentItem: Text {
                leftPadding: entry.checkable ? entry.indicator.width + entry.spacing : 0
                text: entry.text
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: root.editorPalette.label
                opacity: entry.enabled ? 1 : 0.4
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
    Component { id: subMenu; Menu {} }
    Component { id: menuSeparator; MenuSeparator {} }
    property var linkMenu: null

    function addEntry(menu, name, text, enabled, action, checked) {
        const entry = menuEntry.createObject(root, { objectName: name, text: text, enabled: enabled });
        if (checked !== undefined) {
            entry.checkable = true;
            entry.checked = checked;
        }
        entry.triggered.connect(action);
        menu.addItem(entry);
        return entry;
    }

    // The menu is built afresh from the presentation each time it opens.
    function openMenu(x, y) {
        if (linkMenu) {
            contextMenu.removeMenu(linkMenu);
            linkMenu = null;
        }
        while (contextMenu.count > 0) contextMenu.removeItem(contextMenu.itemAt(0));

        addEntry(contextMenu, "renameEntry", labels["Rename"], p.canEditName, () => view.beginNameEditing());
        addEntry(contextMenu, "restoreEntry", labels["Restore Original Name"], p.canEditName && p.hasCustomName,
                 () => view.restoreOriginalName());
        if (p.pairingChoices.length > 0) {
            linkMenu = subMenu.createObject(contextMenu, { objectName: "linkMenu",
                                                           title: labels["Link Previous Display…"] });
            for (const choice of p.pairingChoices) {
                const id = choice.id;
                addEntry(linkMenu, "linkChoice", choice.title, true, () => view.pairIdentity(id));
            }
            contextMenu.addMenu(linkMenu);
            const holder = contextMenu.itemAt(contextMenu.count - 1);
            holder.objectName = "linkEntry";
            holder.enabled = p.canPairIdentity;
        }
        if (p.showDisplaySwitcher) {
            contextMenu.addItem(menuSeparator.createObject(root, { objectName: "switcherSeparator" }));
            for (const choice of p.displayChoices) {
                const id = choice.id;
                addEntry(contextMenu, "switcherChoice", choice.title, true, () => view.selectDisplay(id),
                         choice.selected);
            }
        }
        menuShown = true;
        contextMenu.popup(titleLine, x, y);
    }
}
