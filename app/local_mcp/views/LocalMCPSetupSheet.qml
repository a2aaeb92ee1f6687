import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The approval sheet of one local agent connection: the person pastes the
// connection code, has the broker confirm it, picks what the agent may do
// and for how long, then approves or revokes. Everything shown comes from
// the view model, and every press is one of its operations. Screen and
// profile names, the work display line and the error come from outside,
// so every text is plain text.
FocusScope {
    id: root

    required property var model
    property bool dark: true

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"
    readonly property color errorColor: dark ? "#ff453a" : "#d70015"
    readonly property color dividerColor: dark ? "#3a3a3c" : "#d1d1d6"

    readonly property int inset: 22
    readonly property int spacing: 14
    readonly property int choicesSpacing: 9
    readonly property int choicesTrailingInset: 8
    readonly property int choicesMaximumHeight: 400

    implicitWidth: 520
    implicitHeight: content.implicitHeight + 2 * inset

    // Escape is the cancel button's key, wherever the focus is in the sheet.
    focus: true
    Keys.onEscapePressed: event => {
        event.accepted = true;
        root.model.finish();
    }

    Column {
        id: content
        x: root.inset
        y: root.inset
        width: root.width - 2 * root.inset
        spacing: root.spacing

        LocalMCPSetupText {
            color: root.textColor
            objectName: "title"
            width: parent.width
            role: "headline"
            text: root.model.texts.title
        }
        LocalMCPSetupText {
            color: root.textColor
            objectName: "instruction"
            width: parent.width
            role: "callout"
            text: root.model.texts.instruction
        }
        RowLayout {
            width: parent.width
            spacing: 8
            TextField {
                id: codeField
                objectName: "code-field"
                Layout.fillWidth: true
                placeholderText: root.model.texts.placeholder
                enabled: root.model.codeEditable
                text: root.model.code
                onTextEdited: root.model.code = text
            }
            PushButton {
                objectName: "lookup"
                text: root.model.texts.lookup
                enabled: root.model.canLookup
                onClicked: root.model.lookup()
            }
        }

        ScrollView {
            id: choicesArea
            objectName: "choices"
            visible: root.model.matched
            width: parent.width
            height: Math.min(root.choicesMaximumHeight, choices.implicitHeight)
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            Column {
                id: choices
                width: choicesArea.availableWidth - root.choicesTrailingInset
                spacing: root.choicesSpacing

                Repeater {
                    // By count, so that a click re-binds the toggles instead of making them anew.
                    model: root.model.toolToggles.length
                    delegate: LocalMCPSetupToggle {
                        setup: root.model
                        textColor: root.textColor
                        required property int index
                        readonly property var entry: root.model.toolToggles[index] ?? ({})
                        width: choices.width
                        kind: "tool"
                        key: entry.key ?? ""
                        text: entry.label ?? ""
                        on: entry.on ?? false
                    }
                }

                Column {
                    objectName: "shared-desk"
                    visible: root.model.showsSharedSection
                    width: choices.width
                    spacing: root.choicesSpacing

                    Rectangle {
                        width: parent.width
                        height: 1
                        color: root.dividerColor
                    }
                    LocalMCPSetupText {
                        color: root.textColor
                        objectName: "shared-title"
                        width: parent.width
                        role: "subheadline"
                        text: root.model.sharedTitle
                    }
                    Repeater {
                        model: root.model.groupRows.length
                        delegate: RowLayout {
                            id: groupRow
                            required property int index
                            readonly property var modelData: root.model.groupRows[index] ?? ({})
                            objectName: "group-row"
                            width: choices.width
                            LocalMCPSetupText {
                                color: root.textColor
                                Layout.fillWidth: true
                                text: groupRow.modelData.label
                            }
                            LocalMCPSetupToggle {
                                setup: root.model
                                textColor: root.textColor
                                kind: "read"
                                key: groupRow.modelData.key
                                text: root.model.texts.read
                                on: groupRow.modelData.read
                            }
                            LocalMCPSetupToggle {
                                setup: root.model
                                textColor: root.textColor
                                kind: "publication"
                                key: groupRow.modelData.key
                                text: root.model.texts.publish
                                on: groupRow.modelData.published
                            }
                        }
                    }
                    LocalMCPSetupToggle {
                        setup: root.model
                        textColor: root.textColor
                        width: parent.width
                        kind: "inventory"
                        key: "inventory"
                        text: root.model.texts.inventory
                        on: root.model.inventoryOn
                    }
                    LocalMCPSetupText {
                        width: parent.width
                        role: "caption"
                        color: root.secondaryTextColor
                        text: root.model.texts.requirements
                    }
                    LocalMCPSetupText {
                        objectName: "work-summary"
                        visible: text !== ""
                        width: parent.width
                        role: "caption"
                        color: root.secondaryTextColor
                        text: root.model.workSummary
                    }
                    LocalMCPSetupText {
                        objectName: "publication-caption"
                        visible: root.model.showsPublicationCaption
                        width: parent.width
                        role: "caption"
                        color: root.secondaryTextColor
                        text: root.model.texts.publication
                    }
                    Repeater {
                        // By count, so that a click re-binds the toggles instead of making them anew.
                        model: root.model.screenToggles.length
                        delegate: LocalMCPSetupToggle {
                            setup: root.model
                            textColor: root.textColor
                            required property int index
                            readonly property var entry: root.model.screenToggles[index] ?? ({})
                            width: choices.width
                            kind: "screen"
                            key: entry.key ?? ""
                            text: entry.label ?? ""
                            on: entry.on ?? false
                        }
                    }
                    LocalMCPSetupText {
                        objectName: "shortcuts-caption"
                        visible: root.model.showsShortcuts
                        width: parent.width
                        role: "caption"
                        color: root.secondaryTextColor
                        text: root.model.texts.shortcuts
                    }
                    Repeater {
                        // By count, so that a click re-binds the toggles instead of making them anew.
                        model: root.model.shortcutToggles.length
                        delegate: LocalMCPSetupToggle {
                            setup: root.model
                            textColor: root.textColor
                            required property int index
                            readonly property var entry: root.model.shortcutToggles[index] ?? ({})
                            width: choices.width
                            kind: "shortcut"
                            key: entry.key ?? ""
                            text: entry.label ?? ""
                            on: entry.on ?? false
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "period"
            visible: root.model.matched
            width: parent.width
            spacing: 8
            LocalMCPSetupText {
                color: root.textColor
                text: root.model.texts.period
                wrapMode: Text.NoWrap
            }
            MenuPicker {
                objectName: "period-picker"
                accessibleName: root.model.texts.period
                entries: root.model.periodOptions.map(option => ({ "text": option }))
                selected: root.model.periodIndex
                textColor: root.textColor
                onChosen: index => root.model.choosePeriod(index)
            }
            Item { Layout.fillWidth: true }
        }

        LocalMCPSetupText {
            objectName: "error"
            visible: root.model.hasError
            width: parent.width
            role: "caption"
            color: root.errorColor
            text: root.model.error
        }

        PushButton {
            objectName: "restart"
            visible: root.model.showsRestart
            text: root.model.texts.restart
            enabled: root.model.canRestart
            onClicked: root.model.restart()
        }

        RowLayout {
            width: parent.width
            spacing: 8
            PushButton {
                objectName: "cancel"
                text: root.model.texts.cancel
                onClicked: root.model.finish()
            }
            Item { Layout.fillWidth: true }
            PushButton {
                objectName: "revoke"
                visible: root.model.matched
                text: root.model.texts.revoke
                enabled: root.model.canRevoke
                onClicked: root.model.revoke()
            }
            PushButton {
                objectName: "approve"
                text: root.model.texts.approve
                enabled: root.model.canApprove
                onClicked: root.model.approve()
            }
        }
    }
}
