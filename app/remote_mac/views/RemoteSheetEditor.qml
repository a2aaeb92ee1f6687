import QtQuick
import QtQuick.Controls

// An editor of the remote sheets for a card or a frame: plain text only, in
// a fixed-width face, wrapped anywhere, in a bordered field of its own so
// that it reads as a place to paste into, and ringed while it has the focus.
TextArea {
    id: editor
    textFormat: TextEdit.PlainText
    font.family: "monospace"
    font.pixelSize: 11
    wrapMode: TextEdit.WrapAnywhere
    background: Rectangle {
        color: editor.palette.base
        border.width: editor.activeFocus && !editor.readOnly ? 2 : 1
        border.color: editor.activeFocus && !editor.readOnly ? editor.palette.highlight : editor.palette.mid
        radius: 4
        opacity: editor.enabled ? 1 : 0.6
    }
}
