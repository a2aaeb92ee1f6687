import QtQuick
import QtQuick.Controls

// The details of one display: its name and Mac, what is known of its panel,
// the name field, restoring the original name and linking a remembered
// record of the same monitor. Every name shown is plain text.
Item {
    id: root

    required property var details
    required property var editorPalette

    // Focuses the name field; the panel does so when it comes into view.
    function focusName() { nameField.forceActiveFocus(); }

    implicitWidth: 254
    implicitHeight: stack.implicitHeight + 36

    Column {
        id: stack
        objectName: "stack"
        x: Math.max(0, (root.width - 254) / 2) + 18
        y: 18
        width: 254 - 36
        spacing: 16

        Row {
            objectName: "header"
            spacing: 10

            Rectangle {
                id: iconWell
                objectName: "icon"
                property string symbol: root.details.icon
                width: 36
                height: 36
                radius: 9
                color: root.editorPalette.quaternaryLabel

                // The symbol's outline: a screen, over a laptop's base or a stand.
                Rectangle {
                    x: 8; y: root.details.icon === "laptopcomputer" ? 11 : 9
                    width: 20; height: 13
                    radius: 2
                    color: "transparent"
                    border.width: 1.5
                    border.color: root.editorPalette.secondaryLabel
                }
                Rectangle {
                    visible: root.details.icon === "laptopcomputer"
                    x: 5; y: 25; width: 26; height: 1.5
                    radius: 0.75
                    color: root.editorPalette.secondaryLabel
                }
                Rectangle {
                    visible: root.details.icon !== "laptopcomputer"
                    x: 14; y: 22; width: 8; height: 4
                    color: root.editorPalette.secondaryLabel
                }
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                width: stack.width - 46

                Text {
                    objectName: "headerTitle"
                    text: root.details.labels.header
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.editorPalette.label
                }
                Text {
                    objectName: "macName"
                    width: parent.width
                    text: root.details.macName
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: root.editorPalette.secondaryLabel
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }

        Column {
            objectName: "facts"
            width: stack.width
            visible: root.details.facts.length > 0
            spacing: 3

            Repeater {
                model: root.details.facts
                Text {
                    required property string modelData
                    objectName: "fact"
                    width: stack.width
                    wrapMode: Text.Wrap
                    text: modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: root.editorPalette.secondaryLabel
                }
            }
        }

        TextField {
            id: nameField
            objectName: "nameField"
            width: stack.width
            height: 28
            font.pixelSize: 13
            text: root.details.draftName
            color: root.editorPalette.label
            selectionColor: root.editorPalette.accent
            selectedTextColor: "white"
            enabled: root.details.fieldEnabled
            Accessible.name: root.details.labels.header
            background: Rectangle {
                radius: 6
                color: root.editorPalette.controlBackground
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? root.editorPalette.keyboardFocusIndicator
                                                    : root.editorPalette.separator
            }
            onTextEdited: root.details.draftName = text
            onAccepted: root.details.submit()

            // The placeholder, the display's default name, drawn here as
            // plain text.
            Text {
                objectName: "placeholder"
                visible: nameField.length === 0 && nameField.preeditText.length === 0
                x: nameField.leftPadding
                width: nameField.width - nameField.leftPadding - nameField.rightPadding
                anchors.verticalCenter: parent.verticalCenter
                text: root.details.placeholder
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: nameField.font
                color: root.editorPalette.tertiaryLabel
            }
        }

        AbstractButton {
            id: restoreButton
            objectName: "restoreButton"
            enabled: root.details.restoreEnabled
            text: root.details.labels.restore
            implicitWidth: restoreLabel.implicitWidth
            implicitHeight: restoreLabel.implicitHeight
            opacity: enabled ? 1 : 0.5
            contentItem: Text {
                id: restoreLabel
                text: "↺ " + restoreButton.text
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: root.editorPalette.secondaryLabel
            }
            onClicked: root.details.restoreOriginalName()
        }

        AbstractButton {
            id: linkButton
            objectName: "linkMenu"
            visible: root.details.linkShown
            enabled: root.details.linkEnabled
            text: root.details.labels.link
            implicitWidth: linkLabel.implicitWidth
            implicitHeight: linkLabel.implicitHeight
            opacity: enabled ? 1 : 0.5
            contentItem: Text {
                id: linkLabel
                text: linkButton.text + " ▾"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: root.editorPalette.label
            }
            onClicked: linkMenu.popup(linkButton, 0, linkButton.height)

            Menu {
                id: linkMenu
                objectName: "linkMenuItems"
                Repeater {
                    model: root.details.candidateTitles
                    MenuItem {
                        id: candidate
                        required property string modelData
                        required property int index
                        objectName: "candidate"
                        contentItem: Text {
                            text: candidate.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: root.editorPalette.label
                        }
                        text: modelData
                        onTriggered: root.details.chooseCandidate(index)
                    }
                }
            }
        }
    }

    // The confirmation is shown exactly while a candidate is chosen; any
    // dismissal clears the candidate.
    Connections {
        target: root.details
        function onPairingCandidateChanged() {
            if (root.details.confirming) confirmation.open();
            else confirmation.close();
        }
    }

    Popup {
        id: confirmation
        objectName: "confirmation"
        modal: true
        focus: true
        anchors.centerIn: parent
        width: Math.max(root.width - 20, 200)
        padding: 14
        closePolicy: Popup.CloseOnEscape
        onClosed: root.details.confirming = false
        background: Rectangle {
            radius: 10
            color: root.editorPalette.windowBackground
            border.width: 1
            border.color: root.editorPalette.separator
        }
        contentItem: Column {
            spacing: 10
            Text {
                objectName: "confirmationTitle"
                width: confirmation.availableWidth
                text: root.details.labels.confirmTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.editorPalette.label
            }
            Text {
                objectName: "confirmationMessage"
                width: confirmation.availableWidth
                text: root.details.confirmationMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: root.editorPalette.label
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                Button {
                    objectName: "cancelButton"
                    text: root.details.labels.cancel
                    onClicked: root.details.confirming = false
                }
                Button {
                    objectName: "confirmButton"
                    text: root.details.labels.confirm
                    highlighted: true
                    onClicked: root.details.linkDisplays()
                }
            }
        }
    }
}
