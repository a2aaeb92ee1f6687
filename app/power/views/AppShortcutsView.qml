import QtQuick
import QtQuick.Controls
import Tarnwick

// The keyboard shortcuts sheet over the Mac power settings model: the title,
// a grouped form of three sections (display blanking, notification
// dismissal, display rotation) with one row a shortcut, the model's
// rotation-shortcut error when it has one, and a bar with "Done". Every
// control reads the model and writes through one model call; none keeps a
// value of its own, and all stay enabled whatever the model's
// `controllerAllowed` and `isBusy` say. Return presses "Done"; Escape closes
// the sheet too.
FocusScope {
    id: root

    required property MacPowerSettingsModel model

    signal dismiss()

    readonly property var texts: support.texts

    implicitWidth: 540
    implicitHeight: column.implicitHeight
    width: 540
    focus: true

    Keys.onReturnPressed: doneButton.clicked()
    Keys.onEnterPressed: doneButton.clicked()
    Keys.onEscapePressed: root.dismiss()

    AppShortcutsSupport {
        id: support
        model: root.model
    }

    SystemPalette {
        id: palette
        colorGroup: SystemPalette.Active
    }

    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color labelColor: palette.windowText
    readonly property color secondaryColor: dark ? "#98989d" : "#6e6e73"
    readonly property color groupColor: dark ? "#1c1c1e" : "#ffffff"
    readonly property color separatorColor: dark ? "#38383a" : "#d8d8dc"
    readonly property color errorColor: dark ? "#ff453a" : "#ff3b30"
    readonly property color menuColor: dark ? "#3a3a3c" : "#ffffff"

    // The window background, under the whole sheet.
    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    Column {
        id: column
        width: root.width
        spacing: 0

        Text {
            objectName: "title"
            width: parent.width
            leftPadding: 24
            rightPadding: 24
            topPadding: 24
            bottomPadding: 4
            text: root.texts.title
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.bold: true
            color: root.labelColor
        }

        Flickable {
            id: form
            objectName: "form"
            width: parent.width
            height: 388
            contentWidth: width
            contentHeight: sections.height
            clip: true
            // Bounces only when the rows are taller than the form.
            interactive: contentHeight > height
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick

            Column {
                id: sections
                x: 20
                width: form.width - 40
                topPadding: 12
                bottomPadding: 12
                spacing: 16

                Repeater {
                    model: root.sections
                    delegate: Column {
                        id: section

                        required property var modelData

                        objectName: "section-" + modelData.name
                        width: sections.width
                        spacing: 6

                        Text {
                            objectName: "header"
                            leftPadding: 8
                            text: section.modelData.header
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.bold: true
                            color: root.labelColor
                        }

                        Rectangle {
                            width: section.width
                            height: group.height
                            radius: 8
                            color: root.groupColor
                            border.color: root.separatorColor

                            Column {
                                id: group
                                width: parent.width

                                Repeater {
                                    model: section.modelData.rows
                                    delegate: shortcutRow
                                }
                            }
                        }
                    }
                }
            }
        }

        // The rotation hot keys' failure: outside text, wrapped at full width.
        Text {
            objectName: "rotation-shortcut-error"
            visible: root.model.rotationShortcutError !== null && root.model.rotationShortcutError !== undefined
            width: parent.width
            leftPadding: 24
            rightPadding: 24
            text: visible ? support.message(root.model.rotationShortcutError) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: root.errorColor
        }

        Item {
            objectName: "bar"
            width: parent.width
            height: doneButton.implicitHeight + 16 + 24

            PushButton {
                id: doneButton
                objectName: "done"
                anchors { right: parent.right; rightMargin: 24; top: parent.top; topMargin: 16 }
                text: root.texts.done
                highlighted: true
                onClicked: root.dismiss()
            }
        }
    }

    // The sections of the form in order, each row naming its switch: the
    // shortcut setting it writes and the model property it shows.
    readonly property var sections: [
        { name: "blanking", header: texts.displayBlanking, rows: [
            { setting: "local", shown: "localShortcutEnabled", title: texts.thisMac, keys: texts.thisMacKeys },
            { setting: "all", shown: "allShortcutEnabled", title: texts.allMacs, keys: texts.allMacsKeys }
        ] },
        { name: "dismiss", header: texts.dismissNotifications, rows: [
            { setting: "dismiss", shown: "dismissShortcutEnabled", title: texts.visibleNotifications, keyMenu: true }
        ] },
        { name: "rotation", header: texts.displayRotation, rows: [
            { setting: "arrows", shown: "rotationShortcutEnabled", title: texts.pointerDisplay,
              keys: texts.pointerDisplayKeys },
            { setting: "reset", shown: "resetRotationShortcutEnabled", title: texts.resetAll,
              keys: texts.resetAllKeys }
        ] }
    ]

    // One shortcut on one line, centred vertically: the title on a single
    // line, a flexible space of at least 16 points, the key (its text, or
    // the notification key menu), and the switch menu ("On", "Off") labelled
    // with the title. Rows after the first of a section have a separator.
    Component {
        id: shortcutRow

        Item {
            id: row

            required property var modelData
            required property int index
            readonly property bool on: root.model[modelData.shown]

            objectName: "row-" + modelData.setting
            width: sections.width
            height: Math.max(40, Math.max(key.height, switchMenu.implicitHeight) + 12)

            Rectangle {
                visible: row.index > 0
                x: 12
                width: row.width - 24
                height: 1
                color: root.separatorColor
            }

            Text {
                objectName: "row-title"
                anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                width: Math.min(implicitWidth, key.x - 16 - x)
                text: row.modelData.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 13
                color: root.labelColor
            }

            Loader {
                id: key
                objectName: "row-key"
                anchors { right: switchMenu.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                sourceComponent: row.modelData.keyMenu ? keyMenu : keyText
            }

            Component {
                id: keyText
                Text {
                    objectName: "row-key-text"
                    text: row.modelData.keys
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: root.secondaryColor
                }
            }

            // The notification key menu: usable whatever the row's switch says.
            Component {
                id: keyMenu
                MenuPicker {
                    objectName: "dismiss-key"
                    entries: support.dismissKeys
                    selected: root.model.dismissUsesControlEscape ? 1 : 0
                    accessibleName: root.texts.keyMenu
                    textColor: root.labelColor
                    fillColor: root.menuColor
                    borderColor: root.separatorColor
                    onChosen: index => support.selectDismissKey(support.dismissKeys[index].key)
                }
            }

            MenuPicker {
                id: switchMenu
                objectName: "row-switch"
                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                entries: [{ text: root.texts.on }, { text: root.texts.off }]
                selected: row.on ? 0 : 1
                accessibleName: row.modelData.title
                textColor: root.labelColor
                fillColor: root.menuColor
                borderColor: root.separatorColor
                onChosen: index => support.enable(row.modelData.setting, index === 0)
            }
        }
    }
}
