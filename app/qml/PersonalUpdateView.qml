import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The personal update sheet over one personal update model: the installed
// version, what the model says, and phase by phase the one action that
// fits. Every decision is the model's; the sheet holds only the model and
// the presenter's dismiss action. A button that does not fit the phase is
// absent, never disabled. The message, the release notes (which come from
// the service) and the code are plain text.
FocusScope {
    id: root

    required property var model
    // dismiss() closes the sheet.
    required property var dismissal
    // The model's phases by name.
    required property var phases
    // The sheet's fixed texts in the Mac's language, by name.
    required property var texts

    readonly property int phase: model.phase
    readonly property string notes: model.release.notes ?? ""

    readonly property int padding: 24
    readonly property int spacing: 16
    readonly property int phaseSpacing: 12
    readonly property int notesMaximumHeight: 100

    readonly property color textColor: systemPalette.windowText
    readonly property color secondaryTextColor: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.6)

    // The action button's title in this phase; empty where there is none.
    readonly property string actionTitle: {
        switch (phase) {
        case phases.registration: return texts.enroll;
        case phases.pending: return texts.checkAgain;
        case phases.current: return texts.done;
        case phases.available: return texts.install;
        case phases.failed: return texts.checkAgain;
        default: return "";
        }
    }
    readonly property bool closable: phase !== phases.installing && phase !== phases.current

    implicitWidth: 480
    implicitHeight: 340
    focus: true

    function act() {
        switch (phase) {
        case phases.registration: root.model.enroll(); break;
        case phases.pending: root.model.check(); break;
        case phases.current: root.dismissal.dismiss(); break;
        case phases.available: root.model.install(); break;
        case phases.failed: root.model.check(); break;
        }
    }
    function close() {
        root.model.cancel();
        root.dismissal.dismiss();
    }

    // "닫기" takes Escape where it is shown; elsewhere the exit command does,
    // which leaves an installation alone: the sheet then has no way to close.
    Keys.onEscapePressed: event => {
        event.accepted = true;
        if (root.phase !== root.phases.installing) root.close();
    }
    Keys.onReturnPressed: event => {
        event.accepted = true;
        if (root.actionTitle !== "") root.act();
    }
    Keys.onEnterPressed: event => {
        event.accepted = true;
        if (root.actionTitle !== "") root.act();
    }

    // However the sheet goes (hidden, its window closed, destroyed), the
    // model's work stops with it.
    readonly property bool shown: visible && Window.window !== null && Window.window.visible
    onShownChanged: if (!shown) root.model.cancel()
    Component.onDestruction: if (root.model) root.model.cancel()

    SystemPalette {
        id: systemPalette
        colorGroup: SystemPalette.Active
    }

    Rectangle {
        anchors.fill: parent
        color: systemPalette.window
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.padding
        spacing: root.spacing

        Text {
            objectName: "title"
            text: root.texts.title
            color: root.textColor
            font.pixelSize: 17
            font.bold: true
        }
        Text {
            objectName: "version"
            text: root.texts.version
            color: root.secondaryTextColor
            font.pixelSize: 13
        }

        ColumnLayout {
            objectName: "phase-block"
            Layout.fillWidth: true
            spacing: root.phaseSpacing

            BusyIndicator {
                objectName: "spinner"
                visible: root.phase === root.phases.checking || root.phase === root.phases.installing
                running: visible
                implicitWidth: 20
                implicitHeight: 20
            }
            Text {
                objectName: "message"
                Layout.fillWidth: true
                text: root.model.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.textColor
                font.pixelSize: 13
            }
            TextEdit {
                objectName: "code"
                visible: root.phase === root.phases.pending
                text: root.model.verificationCode
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                color: root.textColor
                font.family: "monospace"
                font.pixelSize: 20
            }
            Text {
                objectName: "code-instruction"
                visible: root.phase === root.phases.pending
                text: root.texts.codeInstruction
                color: root.secondaryTextColor
                font.pixelSize: 12
            }
            ScrollView {
                id: notesArea
                objectName: "notes"
                visible: root.phase === root.phases.available && root.notes !== ""
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(root.notesMaximumHeight, notesText.implicitHeight)
                contentWidth: availableWidth
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                Text {
                    id: notesText
                    width: notesArea.availableWidth
                    text: root.notes
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.textColor
                    font.pixelSize: 13
                }
            }
            ProgressBar {
                objectName: "progress"
                visible: root.phase === root.phases.downloading
                Layout.fillWidth: true
                from: 0
                to: 100
                value: root.model.progress
            }
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }
            Button {
                objectName: "close"
                visible: root.closable
                text: root.texts.close
                onClicked: root.close()
            }
            Button {
                objectName: "action"
                visible: root.actionTitle !== ""
                text: root.actionTitle
                highlighted: true
                onClicked: root.act()
            }
        }
    }
}
