import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The remote connection sheet: the controller's card and what it may do,
// or this Mac's card once paired; switching remote control off, retiring
// the old registration, the external MCP connection sheet and the local
// approval of the monitor-sleep work mode. Every value is the view model's
// and every press one of its actions. The cards, the fingerprint and the
// messages are shown exactly as given, as plain text.
FocusScope {
    id: root

    required property var model
    property bool dark: true

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"
    readonly property color sheetColor: dark ? "#2c2c2e" : "#ececec"

    // The height the presenter can give the sheet. When its content is
    // taller, everything above the button row scrolls and the row stays in
    // view at the bottom.
    property real availableHeight: Number.POSITIVE_INFINITY
    readonly property real naturalHeight: content.implicitHeight + content.spacing + actions.implicitHeight + 48

    implicitWidth: 480
    implicitHeight: Math.min(naturalHeight, availableHeight)

    // Escape is "닫기", wherever the focus is in the sheet.
    focus: true
    Keys.onEscapePressed: event => {
        event.accepted = true;
        root.model.close();
    }

    Flickable {
        id: scroll
        objectName: "content-scroll"
        x: 24
        y: 24
        width: root.width - 48
        height: Math.max(0, root.height - 48 - content.spacing - actions.height)
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: scroll.contentHeight > scroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Column {
            id: content
            width: scroll.width
            spacing: 12

            RemoteSheetText {
                color: root.textColor
                objectName: "title"
                width: parent.width
                font.pixelSize: 17
                font.bold: true
                text: root.model.texts.title
            }

            Column {
                objectName: "paired"
                visible: root.model.paired
                width: parent.width
                spacing: 12
                RemoteSheetText { color: root.textColor; width: parent.width; text: root.model.texts.hostPrompt }
                RemoteSheetEditor {
                    color: root.textColor
                    font.pixelSize: 10
                    objectName: "host-card"
                    width: parent.width
                    height: 110
                    readOnly: true
                    selectByMouse: true
                    text: root.model.hostCard
                }
                TextEdit {
                    objectName: "fingerprint"
                    visible: root.model.hasHostFingerprint
                    width: parent.width
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: root.textColor
                    text: root.model.hostFingerprint
                }
                PushButton {
                    objectName: "copy"
                    text: root.model.texts.copy
                    onClicked: root.model.copyHostCard()
                }
            }

            Column {
                objectName: "unpaired"
                visible: !root.model.paired
                width: parent.width
                spacing: 12
                RemoteSheetText { color: root.textColor; width: parent.width; text: root.model.texts.cardPrompt }
                RemoteSheetEditor {
                    color: root.textColor
                    font.pixelSize: 10
                    objectName: "card-editor"
                    width: parent.width
                    height: 110
                    enabled: !root.model.working
                    placeholderText: root.model.texts.cardPlaceholder
                    placeholderTextColor: root.secondaryTextColor
                    text: root.model.card
                    onTextChanged: if (text !== root.model.card) root.model.card = text
                }
                Repeater {
                    // By count, so that a click re-binds the toggles instead of making them anew.
                    model: root.model.toggles.length
                    delegate: Switch {
                        id: toggle
                        required property int index
                        readonly property var entry: root.model.toggles[index] ?? ({})
                        objectName: "permission"
                        // A row as high as its switch, like the sheet's other lines.
                        topPadding: 0
                        bottomPadding: 0
                        enabled: !root.model.working
                        text: entry.label ?? ""
                        checked: entry.on ?? false
                        onToggled: root.model.setToggle(index, checked)
                        contentItem: Text {
                            text: toggle.text
                            textFormat: Text.PlainText
                            color: root.textColor
                            font.pixelSize: 13
                            verticalAlignment: Text.AlignVCenter
                            leftPadding: toggle.indicator.width + toggle.spacing
                        }
                    }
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

            PushButton {
                objectName: "retire"
                visible: root.model.needsRecovery
                enabled: !root.model.working
                text: root.model.texts.retire
                onClicked: root.model.retireRegistration()
            }
            PushButton {
                objectName: "external"
                enabled: !root.model.working
                text: root.model.texts.external
                onClicked: root.model.showExternalEnrollment()
            }
            PushButton {
                objectName: "agent-mode"
                enabled: !root.model.working
                text: root.model.texts.agentMode
                onClicked: root.model.approveAgentMode()
            }
        }
    }

    RowLayout {
        id: actions
        x: 24
        y: root.height - 24 - height
        width: root.width - 48
        spacing: 8
        PushButton {
            objectName: "pair"
            visible: !root.model.paired
            enabled: root.model.canPair
            text: root.model.texts.pair
            onClicked: root.model.pair()
        }
        PushButton {
            objectName: "disable"
            enabled: !root.model.working
            text: root.model.texts.disable
            onClicked: root.model.disable()
        }
        Item { Layout.fillWidth: true }
        PushButton {
            objectName: "close"
            text: root.model.texts.close
            onClicked: root.model.close()
        }
    }

    // The external MCP connection sheet, over this one while it is shown;
    // its own "닫기" brings this one back. It hangs from the same edge and
    // covers this one whole.
    SheetPopup {
        id: externalSheet
        objectName: "external-enrollment-sheet"
        dark: root.dark
        maximumHeight: root.availableHeight
        // Escape is the sheet's own "닫기", which ends its attempt first.
        closePolicy: Popup.NoAutoClose
        visible: root.model.externalEnrollment !== null
        background: Rectangle { color: root.sheetColor }
        Loader {
            focus: true
            active: root.model.externalEnrollment !== null
            sourceComponent: Component {
                RemoteExternalEnrollmentSheet {
                    sheet: root.model.externalEnrollment
                    dark: root.dark
                    minimumHeight: root.height
                }
            }
        }
    }
}
