import QtQuick
import QtQuick.Controls

// The settings window: the root settings view over the window chrome, the
// application's menu commands, the About panel, the local MCP approval and
// remote connection sheets and the display-off alert. Every value comes
// from the scene; every command is the scene's.
ApplicationWindow {
    id: root

    required property var scene
    // The root settings view and the chrome, made by the program and placed here.
    property Item content
    property Item chrome
    property bool dark: true

    readonly property color windowColor: dark ? "#1e1e1e" : "#ececec"

    // A window title is never rich text.
    title: scene.name
    color: windowColor

    // Every item of every menu, by its title; for those who check the menus.
    function menuItemTitles() {
        const titles = [];
        for (let m = 0; m < applicationMenuBar.count; ++m) {
            const menu = applicationMenuBar.menuAt(m);
            titles.push(menu.title);
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i);
                if (item && item.text !== undefined && item.text !== "")
                    titles.push(item.text);
            }
        }
        return titles;
    }

    // The menu commands in order, each with its title, whether it can be
    // chosen and the keys it shows; for those who choose them from outside
    // the window.
    function menuCommands() {
        const commands = [];
        for (let m = 0; m < applicationMenuBar.count; ++m) {
            const menu = applicationMenuBar.menuAt(m);
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i);
                if (item && item.action)
                    commands.push({"title": item.text, "enabled": item.enabled, "keys": item.keys ?? ""});
            }
        }
        return commands;
    }

    // Chooses the command at `place` of menuCommands(), as a click on its
    // item would.
    function chooseMenuCommand(place) {
        let seen = 0;
        for (let m = 0; m < applicationMenuBar.count; ++m) {
            const menu = applicationMenuBar.menuAt(m);
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i);
                if (!item || !item.action)
                    continue;
                if (seen++ === place) {
                    if (item.enabled)
                        item.action.trigger(item);
                    return;
                }
            }
        }
    }

    function follow(popup, shown) {
        if (shown && !popup.visible)
            popup.open();
        else if (!shown && popup.visible)
            popup.close();
    }

    menuBar: MenuBar {
        id: applicationMenuBar
        objectName: "application-menu-bar"

        // No item opens a new window: the window group has one window.
        Menu {
            title: root.scene.name
            delegate: MenuEntry {}
            Action {
                objectName: "about"
                text: root.scene.labels.about
                onTriggered: root.scene.showAbout()
            }
            Action {
                objectName: "check-for-updates"
                text: root.scene.labels.checkForUpdates
                onTriggered: root.scene.checkForUpdates()
            }
            MenuSeparator {}
            Action {
                objectName: "mac-settings"
                text: root.scene.labels.macSettings
                shortcut: "Ctrl+,"
                onTriggered: root.scene.requestMacSection()
            }
            Action {
                objectName: "permissions"
                text: root.scene.labels.permissions
                onTriggered: root.scene.showPermissions()
            }
            MenuSeparator {}
            Action {
                objectName: "quit"
                text: root.scene.labels.quit
                shortcut: StandardKey.Quit
                onTriggered: root.scene.quit()
            }
        }
        Menu {
            title: root.scene.labels.view
            delegate: MenuEntry {}
            Action {
                objectName: "local-mcp"
                text: root.scene.labels.localMCP
                onTriggered: root.scene.beginLocalMCP()
            }
            Action {
                objectName: "remote-setup"
                text: root.scene.labels.remoteSetup
                onTriggered: root.scene.showRemoteSetup()
            }
            Action {
                objectName: "brightness-and-volume"
                text: root.scene.labels.brightnessAndVolume
                onTriggered: root.scene.showBrightnessAndVolume()
            }
        }
    }

    // The chrome sits behind the content, centred.
    background: Rectangle {
        id: chromeHolder
        color: root.windowColor
    }

    SheetPopup {
        id: localMCPSheet
        objectName: "local-mcp-sheet"
        dark: root.dark
        // Escape is the sheet's own "취소", which ends the lease first.
        closePolicy: Popup.NoAutoClose
        focus: true
        Loader {
            focus: true
            active: root.scene.localMCPSetup !== null
            sourceComponent: Component {
                LocalMCPSetupSheet {
                    model: root.scene.localMCPSetup
                    dark: root.dark
                }
            }
        }
        onClosed: root.scene.dismissLocalMCP()
    }

    SheetPopup {
        id: remoteSetupSheet
        objectName: "remote-setup-sheet"
        dark: root.dark
        // Escape is the sheet's own "닫기", which ends a sign-in first.
        closePolicy: Popup.NoAutoClose
        focus: true
        Loader {
            focus: true
            active: root.scene.remoteSetup !== null
            sourceComponent: Component {
                RemoteMacSetupSheet {
                    model: root.scene.remoteSetup
                    dark: root.dark
                    availableHeight: remoteSetupSheet.maximumHeight
                }
            }
        }
        onClosed: root.scene.showingRemoteSetup = false
    }

    Dialog {
        id: displaySleepAlert
        objectName: "display-sleep-alert"
        modal: true
        anchors.centerIn: Overlay.overlay
        title: root.scene.labels.turnOffAllMacDisplays
        // The message wraps at this width, which the dialog takes as its
        // content's: a width it read from the label would follow the text's
        // own layout, which follows the width.
        contentWidth: 320
        Label {
            width: displaySleepAlert.contentWidth
            text: root.scene.displaySleepErrorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "display-sleep-alert-ok"
                text: root.scene.labels.ok
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        // However it closes, the error is cleared.
        onClosed: root.scene.clearDisplaySleepError()
    }

    SheetPopup {
        id: aboutPanel
        objectName: "about-panel"
        dark: root.dark
        closePolicy: Popup.CloseOnEscape
        focus: true
        // Made while the panel is asked for, as the other sheets are.
        Loader {
            focus: true
            active: root.scene.showingAbout
            sourceComponent: Component {
                AboutPanel {
                    about: root.scene.about
                    closeTitle: root.scene.labels.close
                    dark: root.dark
                    onCloseRequested: aboutPanel.close()
                }
            }
        }
        onClosed: root.scene.showingAbout = false
    }

    Connections {
        target: root.scene
        function onLocalMCPPresentationChanged() { root.follow(localMCPSheet, root.scene.localMCPShown) }
        function onShowingRemoteSetupChanged() { root.follow(remoteSetupSheet, root.scene.showingRemoteSetup) }
        function onDisplaySleepErrorChanged() { root.follow(displaySleepAlert, root.scene.displaySleepErrorShown) }
        function onShowingAboutChanged() { root.follow(aboutPanel, root.scene.showingAbout) }
    }

    Component.onCompleted: {
        if (root.chrome) {
            root.chrome.parent = chromeHolder;
            root.chrome.anchors.centerIn = chromeHolder;
        }
        if (root.content) {
            root.content.parent = root.contentItem;
            root.content.anchors.fill = root.contentItem;
        }
        root.follow(localMCPSheet, root.scene.localMCPShown);
        root.follow(remoteSetupSheet, root.scene.showingRemoteSetup);
        root.follow(displaySleepAlert, root.scene.displaySleepErrorShown);
    }
}
