import QtQuick
import Tarnwick

// The power editor of one Mac for one power source: the Mac's timeline and
// pickers, drawn from `editor` (MacPowerHostEditor), whose view model keeps
// the draft in step with the Mac's last read values and turns each commit
// into one change. The page makes a new one for another Mac, machine or
// power source.
Item {
    id: root

    required property MacPowerHostEditorModel editor
    required property EditorPalette editorPalette

    implicitWidth: view.implicitWidth
    implicitHeight: view.implicitHeight

    MacPowerSettingsView {
        id: view
        width: root.width
        viewModel: root.editor.view
        editorPalette: root.editorPalette
    }
}
