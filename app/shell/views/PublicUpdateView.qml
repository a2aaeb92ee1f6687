import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The public update sheet over one public update model: the running
// version, what the model says, a spinner or the download's bar, and phase
// by phase the buttons that fit. Every decision is the model's; the sheet
// holds only the model and its presenter's dismiss action. A button that does
// not fit the phase is absent, never disabled. The message is plain text.
FocusScope {
    id: root

    required property var model
    // dismiss() closes the sheet.
    required property var dismissal
    // The model's phases by name.
    required property var phases
    // The labels by their English keys, and the version line.
    required property var labels
    required property string versionLine

    readonly property int phase: model.phase
    readonly property bool installing: phase === phases.installing
    // The default action's title in this phase; empty where there is none.
    readonly property string actionTitle: phase === phases.available ? labels["Download and Install"]
                                        : phase === phases.failed ? labels["Check Again"] : ""

    readonly property int padding: 24
    readonly property int spacing: 16

    readonly property color textColor: systemPalette.windowText
    readonly property color secondaryTextColor: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.6)

    implicitWidth: 460
    implicitHeight: 240
    focus: true

    function act() {
        if (phase === phases.available) root.model.install();
        else if (phase === phases.failed) root.model.check();
    }
    // "Close" and the exit command; an installation offers no way out.
    function close() {
        if (root.installing) return;
        root.model.cancel();
        root.dismissal.dismiss();
    }

    Keys.onPressed: event => {
        const exit = event.matches(StandardKey.Cancel) || event.key === Qt.Key_Escape
                     || (event.key === Qt.Key_Period && (event.modifiers & Qt.ControlModifier));
        if (exit) {
            event.accepted = true;
            root.close();
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true;
            if (root.actionTitle !== "") root.act();
        }
    }

    // However the sheet goes (hidden, its window closed, destroyed), the
    // model's work stops with it; the model ignores this while installing.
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
            text: root.labels["Update"]
            color: root.textColor
            font.pixelSize: 17
            font.bold: true
        }
        Text {
            objectName: "version"
            text: root.versionLine
            textFormat: Text.PlainText
            color: root.secondaryTextColor
            font.pixelSize: 13
        }
        BusyIndicator {
            objectName: "spinner"
            visible: root.phase === root.phases.checking || root.installing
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
        ProgressBar {
            objectName: "progress"
            visible: root.phase === root.phases.downloading
            Layout.fillWidth: true
            from: 0
            to: 100
            value: root.model.progress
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
            PushButton {
                objectName: "close"
                visible: !root.installing
                text: root.labels["Close"]
                onClicked: root.close()
            }
            PushButton {
                objectName: "action"
                visible: root.actionTitle !== ""
                text: root.actionTitle
                highlighted: true
                onClicked: root.act()
            }
        }
    }
}
