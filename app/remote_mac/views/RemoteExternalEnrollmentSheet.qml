import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The external MCP connection sheet: one screen per phase of its enrolment
// model. The card, the request, the challenge, the sealed reply and the
// fingerprints all come from outside this Mac, so every editor takes and
// every text shows plain text only.
FocusScope {
    id: root

    // The sheet's own object: texts, rows, enabling rules, copy and close.
    required property var sheet
    readonly property var model: sheet.enrollment
    property bool dark: true

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"
    readonly property int phaseCard: 0
    readonly property int phaseRequest: 1
    readonly property int phaseSealed: 2

    // Shown over another sheet, it is at least as tall as that one, so that
    // none of the lower sheet's controls shows beside its own; its bottom
    // row then stays at its bottom edge.
    property real minimumHeight: 0

    implicitWidth: 480
    implicitHeight: Math.max(content.implicitHeight + content.spacing + actions.implicitHeight + 48, minimumHeight)

    focus: true
    Keys.onEscapePressed: event => {
        event.accepted = true;
        root.sheet.close();
    }

    Column {
        id: content
        x: 24
        y: 24
        width: root.width - 48
        spacing: 12

        RemoteSheetText {
            color: root.textColor
            objectName: "title"
            width: parent.width
            font.pixelSize: 17
            font.bold: true
            text: root.sheet.texts.title
        }

        Column {
            objectName: "card-phase"
            visible: root.model.phase === root.phaseCard
            width: parent.width
            spacing: 12
            RemoteSheetText { color: root.textColor; width: parent.width; text: root.sheet.texts.cardPrompt }
            RemoteSheetEditor {
                color: root.textColor
                objectName: "card-editor"
                width: parent.width
                height: 100
                enabled: !root.model.working
                text: root.model.card
                onTextChanged: if (text !== root.model.card) root.model.card = text
            }
            ScrollView {
                id: choicesArea
                width: parent.width
                height: Math.min(280, choices.implicitHeight)
                enabled: !root.model.working
                contentWidth: availableWidth
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                Column {
                    id: choices
                    width: choicesArea.availableWidth
                    spacing: 6
                    Repeater {
                        model: root.sheet.choices
                        delegate: Switch {
                            required property var modelData
                            objectName: "capability"
                            text: modelData.label
                            checked: root.model.caps.indexOf(modelData.name) >= 0
                            onToggled: root.model.setCapability(modelData.name, checked)
                        }
                    }
                    Switch {
                        objectName: "shared-approval"
                        text: root.sheet.texts.sharedApproval
                        checked: root.model.sharedApproval
                        onToggled: root.model.sharedApproval = checked
                    }
                }
            }
            PushButton {
                objectName: "begin"
                text: root.sheet.texts.begin
                enabled: root.sheet.canBegin
                onClicked: root.model.begin()
            }
        }

        Column {
            objectName: "request-phase"
            visible: root.model.phase === root.phaseRequest
            width: parent.width
            spacing: 12
            RemoteSheetText { color: root.textColor; width: parent.width; text: root.sheet.texts.compare }
            RemoteFingerprint { textColor: root.textColor; objectName: "host"; label: root.sheet.texts.thisMac; value: root.model.hostFingerprint }
            RemoteFingerprint {
                textColor: root.textColor
                objectName: "controller"
                label: root.sheet.texts.outsideMac
                value: root.model.controllerFingerprint
            }
            RemotePublicFrame {
                textColor: root.textColor
                working: root.model.working
                objectName: "challenge-block"
                width: parent.width
                frame: root.model.challenge
                label: root.sheet.texts.copyChallenge
                onCopy: root.sheet.copyChallenge()
            }
            RemoteSheetText { color: root.textColor; width: parent.width; text: root.sheet.texts.requestPrompt }
            RemoteSheetEditor {
                color: root.textColor
                objectName: "request-editor"
                width: parent.width
                height: 110
                enabled: !root.model.working
                text: root.model.request
                onTextChanged: if (text !== root.model.request) root.model.request = text
            }
            PushButton {
                objectName: "submit"
                text: root.sheet.texts.submit
                enabled: root.sheet.canSubmit
                onClicked: root.model.submit()
            }
        }

        Column {
            objectName: "sealed-phase"
            visible: root.model.phase === root.phaseSealed
            width: parent.width
            spacing: 12
            RemoteSheetText { color: root.textColor; width: parent.width; text: root.sheet.texts.sealedPrompt }
            RemotePublicFrame {
                textColor: root.textColor
                working: root.model.working
                objectName: "sealed-block"
                width: parent.width
                frame: root.model.sealed
                label: root.sheet.texts.copySealed
                onCopy: root.sheet.copySealed()
            }
        }

        RemoteSheetText {
            objectName: "message"
            visible: root.model.hasMessage
            width: parent.width
            font.pixelSize: 12
            color: root.secondaryTextColor
            text: root.model.message
        }

    }

    RowLayout {
        id: actions
        x: 24
        y: root.height - 24 - height
        width: root.width - 48
        BusyIndicator {
            objectName: "progress"
            visible: root.model.working
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Item { Layout.fillWidth: true }
        PushButton {
            objectName: "close"
            text: root.sheet.texts.close
            onClicked: root.sheet.close()
        }
    }
}
