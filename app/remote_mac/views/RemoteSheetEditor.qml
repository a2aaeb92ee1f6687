import QtQuick
import QtQuick.Controls

// An editor of the remote sheets for a card or a frame: plain text only, in
// a fixed-width face, wrapped anywhere.
TextArea {
    textFormat: TextEdit.PlainText
    font.family: "monospace"
    font.pixelSize: 11
    wrapMode: TextEdit.WrapAnywhere
}
