import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarnwick

// The power editor of one Mac for one power source: one grouped section
// with the timeline, the power-source picker, a menu picker per timer and
// the keep-working row. Every value and item comes from `viewModel`
// (MacPowerSettingsViewModel); every edit goes back through it. The form
// reaches 20 points past the space laid out for it on every side.
Item {
    id: view

    required property MacPowerSettingsViewModel viewModel
    required property EditorPalette editorPalette

    readonly property bool reduceMotion: viewModel.reduceMotion
    // The direction around the view; the timeline mirrors itself by formula.
    readonly property bool rightToLeft: LayoutMirroring.enabled || Qt.application.layoutDirection === Qt.RightToLeft

    Binding {
        target: view.viewModel
        property: "rightToLeft"
        value: view.rightToLeft
    }

    implicitWidth: 560
    implicitHeight: viewModel.formHeight - 40

    // Leaving the screen ends any drag without committing it.
    Component.onDestruction: viewModel.leaveScreen()
    onWindowChanged: shownIn => { if (!shownIn) view.viewModel.leaveScreen(); }

    Rectangle {
        id: form
        objectName: "form"
        x: -20
        y: -20
        width: view.width + 40
        height: view.viewModel.formHeight
        color: "transparent"
        clip: true

        Rectangle {
            objectName: "section"
            x: 20
            y: 20
            width: parent.width - 40
            height: rows.height
            radius: 8
            color: view.editorPalette.controlBackground
            border.color: view.editorPalette.separator

            Column {
                id: rows
                width: parent.width

                // The timeline's row: a frame of 120 points, 4 above and below.
                Item {
                    objectName: "timelineRow"
                    width: parent.width
                    height: 128
                    Item {
                        objectName: "timelineFrame"
                        y: 4
                        width: parent.width
                        height: 120

                        MacPowerTimeline {
                            width: parent.width
                            viewModel: view.viewModel
                            editorPalette: view.editorPalette
                        }
                    }
                }

                MacPowerPickerRow {
                    objectName: "powerSourceRow"
                    width: rows.width
                    colors: view.editorPalette
                    reduceMotion: view.reduceMotion
                    visible: view.viewModel.powerSourceRowShown
                    title: view.viewModel.powerSourceTitle
                    items: view.viewModel.powerSourceItems
                    selected: view.viewModel.powerSourceIndex
                    pickerEnabled: !view.viewModel.editing
                    valueText: selected >= 0 && selected < items.length ? items[selected].text : ""
                    helpText: ""
                    onChosen: index => view.viewModel.choosePowerSource(index)
                }

                // The rows by place: a change of their values keeps every row,
                // and the picker a person has just chosen from, where it is;
                // only another number of rows makes them anew. (A row made anew
                // under a picker that is still closing its menu takes the
                // program down.)
                Repeater {
                    model: view.viewModel.pickers.length
                    delegate: MacPowerPickerRow {
                        required property int index
                        readonly property var modelData: view.viewModel.pickers[index]
                        objectName: "picker_" + modelData.field
                        width: rows.width
                        colors: view.editorPalette
                        reduceMotion: view.reduceMotion
                        title: modelData.title
                        items: modelData.items
                        selected: modelData.selected
                        pickerEnabled: modelData.enabled
                        valueText: modelData.accessibilityValue
                        helpText: modelData.help
                        onChosen: chosen => view.viewModel.choose(modelData.field, chosen)
                    }
                }

                Item {
                    objectName: "keepWorkingRow"
                    width: parent.width
                    height: 40

                    CheckBox {
                        objectName: "keepWorking"
                        visible: view.viewModel.editableKeepWorking
                        x: 12
                        y: 6
                        height: 28
                        text: view.viewModel.keepWorkingTitle
                        checked: view.viewModel.keepWorking
                        enabled: !view.viewModel.editing
                        // The model decides; the box follows the binding it publishes.
                        onToggled: {
                            view.viewModel.setKeepWorking(checked);
                            checked = Qt.binding(() => view.viewModel.keepWorking);
                        }
                    }
                    RowLayout {
                        objectName: "keepWorkingReadOnly"
                        visible: !view.viewModel.editableKeepWorking
                        x: 12
                        width: parent.width - 24
                        height: parent.height
                        Label {
                            text: view.viewModel.keepWorkingTitle
                            textFormat: Text.PlainText
                            color: view.editorPalette.label
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "keepWorkingValue"
                            text: view.viewModel.unavailableText
                            textFormat: Text.PlainText
                            color: view.editorPalette.secondaryLabel
                        }
                    }
                }
            }
        }
    }

}
