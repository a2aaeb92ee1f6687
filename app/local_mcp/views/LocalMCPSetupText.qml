import QtQuick

// A text of the approval sheet in one of its font roles. Much of what the
// sheet shows comes from outside (screen and profile names, the error), so
// it is always plain text.
Text {
    // "headline", "callout", "subheadline", "caption" or "body".
    property string role: "body"

    readonly property var roles: ({
        "headline": { "pixelSize": 13, "bold": true },
        "callout": { "pixelSize": 12, "bold": false },
        "subheadline": { "pixelSize": 11, "bold": false },
        "caption": { "pixelSize": 10, "bold": false },
        "body": { "pixelSize": 13, "bold": false }
    })

    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: roles[role].pixelSize
    font.bold: roles[role].bold
}
