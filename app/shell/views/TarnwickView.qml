import QtQuick
import QtQuick.Controls
import Tarnwick

// The content of the settings window: one scrolling column with the call to
// fix missing permissions (only while one is missing), the displays section,
// the Mac section and the shortcut button, and the window's two sheets. The
// state and the rules of when the sheets open live in `view` (TarnwickView);
// the two sections come from the window, as items or as components, so this
// view knows nothing of their content.
Item {
    id: root

    required property TarnwickViewState view
    property var displays: null
    property var mac: null

    // Where the column stands, and whether it is moving towards the Mac section.
    readonly property alias scrollY: flick.contentY
    readonly property bool scrolling: scrollAnimation.running
    // The sheets dim the page in the window's appearance.
    readonly property bool dark: palette.window.hslLightness < 0.5

    implicitWidth: 580
    implicitHeight: 700

    // Scrolls so that the Mac section is at the top, as far as the column
    // reaches.
    function scrollToMacSection(animated) {
        scrollAnimation.stop();
        column.forceLayout();
        const target = Math.min(macSection.y, Math.max(0, flick.contentHeight - flick.height));
        if (animated) {
            scrollAnimation.from = flick.contentY;
            scrollAnimation.to = target;
            scrollAnimation.start();
        } else {
            flick.contentY = target;
        }
    }

    SystemPalette {
        id: palette
        colorGroup: SystemPalette.Active
    }

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    ScrollView {
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        Flickable {
            id: flick
            objectName: "root-scroll"
            contentWidth: width
            contentHeight: column.height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: column
                width: flick.width
                spacing: 0

                Item {
                    objectName: "permissions-row"
                    visible: root.view.needsSetup
                    width: column.width
                    height: visible ? permissionsButton.implicitHeight + 24 : 0

                    Button {
                        id: permissionsButton
                        objectName: "app-permissions"
                        anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                        text: root.view.permissionsLabel
                        highlighted: true
                        onClicked: root.view.openPermissions()
                    }
                }

                SettingsSectionHost {
                    objectName: "displays-section"
                    width: column.width
                    section: root.displays
                }

                SettingsSectionHost {
                    id: macSection
                    objectName: "mac-power-settings"
                    width: column.width
                    section: root.mac
                }

                Item {
                    width: column.width
                    height: shortcutsButton.implicitHeight + 40

                    AppShortcutsButton {
                        id: shortcutsButton
                        anchors { right: parent.right; rightMargin: 20; verticalCenter: parent.verticalCenter }
                        label: root.view.shortcutsLabel
                        showing: root.view.showingShortcuts
                        onShowingEdited: value => root.view.showingShortcuts = value
                    }
                }
            }
        }
    }

    NumberAnimation {
        id: scrollAnimation
        target: flick
        property: "contentY"
        duration: 250
        // The standard ease-in-out curve.
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }

    Connections {
        target: root.view
        // On the next turn of the loop, once the sections have their places.
        function onScrollToMacSection(animated) { Qt.callLater(root.scrollToMacSection, animated); }
    }

    SheetPopup {
        id: shortcutsSheet
        objectName: "shortcuts-sheet"
        dark: root.dark
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: root.view.showingShortcuts
        onClosed: root.view.showingShortcuts = false
        // The sheet takes the keys while it is shown: Return is its "Done".
        onOpened: shortcutsContent.forceActiveFocus()

        Loader {
            id: shortcutsContent
            objectName: "shortcuts-content"
            focus: true
            active: root.view.showingShortcuts
            sourceComponent: AppShortcutsView {
                model: root.view.controls
                onDismiss: root.view.showingShortcuts = false
            }
        }
    }

    SheetPopup {
        id: publicUpdatesSheet
        objectName: "public-updates-sheet"
        dark: root.dark
        focus: true
        // The sheet takes the exit command itself: while an update installs
        // it offers no way out.
        closePolicy: Popup.NoAutoClose
        visible: root.view.showingPublicUpdates
        onClosed: root.view.showingPublicUpdates = false
        onOpened: publicUpdatesContent.forceActiveFocus()

        Loader {
            id: publicUpdatesContent
            objectName: "public-updates-content"
            focus: true
            active: root.view.showingPublicUpdates
            sourceComponent: PublicUpdateView {
                model: root.view.publicUpdates
                dismissal: ({ dismiss: () => { root.view.showingPublicUpdates = false; } })
                phases: root.view.publicUpdatePhases
                labels: root.view.publicUpdateLabels
                versionLine: root.view.publicUpdateVersion
            }
        }
    }

    Component.onCompleted: root.view.appear()
}
