import QtQuick

// A text of the remote sheets: what comes from outside this Mac shows as
// plain text only, wrapped.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
}
