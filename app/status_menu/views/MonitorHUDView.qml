import QtQuick
import Tarnwick

// The HUD's content: the changed display's title, then a small icon, the
// progress bar and a large icon, over a faint tile (an opaque one under
// Reduce Transparency). Empty while nothing is shown. Nothing here takes
// the mouse: the panel lets clicks through.
Item {
    id: view

    required property var content
    required property var support
    property bool reduceMotion: false
    property bool reduceTransparency: false
    property color windowBackground: "#323232"

    readonly property bool shown: content.value !== undefined && content.value !== null
    readonly property string title: shown ? content.value.title : ""
    readonly property real level: shown ? content.value.level : 0
    readonly property bool volume: shown ? content.value.volume : false
    readonly property color foreground: Qt.rgba(1, 1, 1, 0.95)

    width: 292
    height: 64

    Rectangle {
        objectName: "tile"
        anchors.centerIn: parent
        width: 292
        height: 64
        radius: 24
        color: view.reduceTransparency ? view.windowBackground : Qt.rgba(0, 0, 0, 0.06)
    }

    Loader {
        objectName: "stack"
        x: 16
        y: 11
        active: view.shown
        sourceComponent: Column {
            spacing: 7

            Text {
                objectName: "title"
                width: 292 - 2 * 16
                text: view.title
                textFormat: Text.PlainText
                color: view.foreground
                font.pointSize: view.support.titlePointSize
                font.weight: Font.DemiBold
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }

            Row {
                objectName: "controls"
                spacing: 8
                Accessible.role: Accessible.ProgressBar
                Accessible.name: view.support.quantityName(view.volume)
                Accessible.description: view.support.percentText(view.level)

                MonitorSymbol {
                    objectName: "smallIcon"
                    width: 12
                    height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    name: view.volume ? (view.level <= 0 ? "speaker.slash.fill" : "speaker.wave.1.fill") : "sun.min.fill"
                    color: view.foreground
                    Accessible.ignored: true
                }

                // The bar's identity is the seed generation: a new one is a
                // new bar, starting again from the seed.
                Loader {
                    id: bar
                    objectName: "bar"
                    width: 218
                    height: 4
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true

                    property var builtFor: undefined

                    function rebuild() {
                        if (status === Loader.Ready && builtFor === view.content.seedGeneration) return;
                        builtFor = view.content.seedGeneration;
                        const seed = view.content.seedLevel;
                        source = "";
                        setSource("MonitorHUDProgress.qml", {
                            level: view.level,
                            displayed: seed === undefined || seed === null ? view.level : seed,
                            goal: view.level,
                            reduceMotion: view.reduceMotion,
                            duration: view.support.rampDuration,
                            curve: view.support.rampCurve
                        });
                    }

                    Component.onCompleted: rebuild()

                    Connections {
                        target: view.content
                        function onSeedGenerationChanged() { bar.rebuild(); }
                    }
                    Binding {
                        target: bar.item
                        property: "level"
                        value: view.level
                        when: bar.status === Loader.Ready
                        restoreMode: Binding.RestoreNone
                    }
                    Binding {
                        target: bar.item
                        property: "reduceMotion"
                        value: view.reduceMotion
                        when: bar.status === Loader.Ready
                        restoreMode: Binding.RestoreNone
                    }
                }

                MonitorSymbol {
                    objectName: "largeIcon"
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: view.volume ? "speaker.wave.3.fill" : "sun.max.fill"
                    color: view.foreground
                    Accessible.ignored: true
                }
            }
        }
    }
}
