import QtQuick
import QtQuick.Layouts

// The About panel's content: the application's name, its version with the
// build number and the bundle's copyright line, one under another and
// centred as the platform sets its own panel, then the button that closes
// it. The texts come from the bundle, so they are plain text; the panel is as
// wide as its longest line up to `maximumTextWidth`, past which a line wraps.
FocusScope {
    id: root

    // The scene's `about`: its name, version and copyright texts.
    required property var about
    required property string closeTitle
    property bool dark: true

    signal closeRequested()

    readonly property color textColor: dark ? "#f2f2f2" : "#1c1c1e"
    readonly property color secondaryTextColor: dark ? "#a0a0a5" : "#6c6c70"

    readonly property int inset: 24
    readonly property int minimumTextWidth: 240
    readonly property int maximumTextWidth: 320
    readonly property real textWidth: Math.min(maximumTextWidth, Math.max(
        minimumTextWidth, nameMetrics.advanceWidth(root.about.name), detailMetrics.advanceWidth(root.about.version),
        copyrightMetrics.advanceWidth(root.about.copyright)))

    implicitWidth: textWidth + 2 * inset
    implicitHeight: content.implicitHeight + 2 * inset

    // Return is the close button's key, as the default button's, and so is
    // Escape.
    focus: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Escape) {
            event.accepted = true;
            root.closeRequested();
        }
    }

    FontMetrics {
        id: nameMetrics
        font: nameText.font
    }
    FontMetrics {
        id: detailMetrics
        font: versionText.font
    }
    FontMetrics {
        id: copyrightMetrics
        font: copyrightText.font
    }

    ColumnLayout {
        id: content
        x: root.inset
        y: root.inset
        width: root.textWidth
        spacing: 6

        Text {
            id: nameText
            objectName: "about-name"
            Layout.fillWidth: true
            text: root.about.name
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.textColor
            font.pixelSize: 17
            font.bold: true
        }
        Text {
            id: versionText
            objectName: "about-version"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.about.version
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.secondaryTextColor
            font.pixelSize: 12
        }
        Text {
            id: copyrightText
            objectName: "about-copyright"
            Layout.fillWidth: true
            Layout.topMargin: 6
            visible: text !== ""
            text: root.about.copyright
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: root.secondaryTextColor
            font.pixelSize: 11
        }
        PushButton {
            objectName: "close"
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 14
            text: root.closeTitle
            highlighted: true
            onClicked: root.closeRequested()
        }
    }
}
