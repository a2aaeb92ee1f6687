import QtQuick
import QtQuick.Controls
import Tarnwick

// One display on the arrangement canvas: the backdrop, the interaction
// layer, the caption, the menu-bar band and the border, in that order from
// the bottom, with the details popover and the display's accessibility
// element. Titles and Mac names come from other Macs and the user, so they
// are plain text.
Item {
    id: root

    required property var tile
    required property var editorPalette

    readonly property bool small: tile.small
    readonly property bool presented: tile.inspectorPresented

    width: tile.width
    height: tile.height
    implicitWidth: tile.width
    implicitHeight: tile.height

    Accessible.role: Accessible.Button
    Accessible.name: tile.accessibleLabel
    Accessible.description: tile.accessibleValue
    Accessible.focusable: true
    Accessible.onPressAction: tile.activate()

    ToolTip.text: tile.tooltip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 800

    HoverHandler {
        id: hover
    }

    DisplayTileSurface {
        objectName: "backdrop"
        anchors.fill: parent
        anchors.margins: -shadowMargin
        picture: root.tile.picture
        connected: root.tile.connected
    }

    // Only a tile that takes input has the layer; without it clicks reach
    // the canvas beneath.
    Loader {
        objectName: "interactionLayer"
        anchors.fill: parent
        active: !root.tile.presentationOnly
        sourceComponent: TileInteraction {
            objectName: "interaction"
            callbacks: root.tile.interaction
        }
    }

    Item {
        objectName: "caption"
        anchors.fill: parent
        clip: true
        opacity: root.tile.dragging ? 0.35 : 1

        Column {
            id: captionStack
            objectName: "captionStack"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            leftPadding: root.small ? 4 : 7
            rightPadding: leftPadding
            bottomPadding: root.small ? 4 : 8
            spacing: root.small ? 1 : 2

            readonly property real lineWidth: Math.max(0, width - leftPadding - rightPadding)
            readonly property int pointSize: root.small ? 9 : 10

            Text {
                objectName: "title"
                width: captionStack.lineWidth
                text: root.tile.shortTitle
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: root.small ? 1 : 2
                elide: Text.ElideRight
                font.pixelSize: captionStack.pointSize
                font.weight: Font.DemiBold
                color: "white"
                style: Text.Raised
                styleColor: "#40000000"
                Accessible.ignored: true
            }
            Text {
                objectName: "macName"
                width: captionStack.lineWidth
                text: root.tile.macName
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                maximumLineCount: 1
                elide: Text.ElideRight
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(captionStack.pointSize * 0.8)
                font.pixelSize: captionStack.pointSize
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.85)
                style: Text.Raised
                styleColor: "#40000000"
                Accessible.ignored: true
            }
        }
    }

    DisplayTileSurface {
        objectName: "overlay"
        anchors.fill: parent
        anchors.margins: -shadowMargin
        overlay: true
        primary: root.tile.primary
        small: root.small
        selected: root.tile.selected
        accent: root.editorPalette.accent
    }

    // The details show while the model asks for them on this tile; any
    // dismissal tells the model.
    Popup {
        id: popover
        objectName: "popover"
        x: (root.width - width) / 2
        y: 0
        margins: 8
        padding: 0
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 10
            color: root.editorPalette.windowBackground
            border.width: 1
            border.color: root.editorPalette.separator
        }
        contentItem: Item {
            id: detailsHolder
            objectName: "detailsHolder"
            implicitWidth: 290
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
        onAboutToShow: root.tile.showDetails(detailsHolder)
        onClosed: {
            root.tile.inspectorPresented = false;
            root.tile.hideDetails();
        }
    }

    function followInspector() {
        if (presented && !popover.visible)
            popover.open();
        else if (!presented && popover.visible)
            popover.close();
    }
    onPresentedChanged: followInspector()
    Component.onCompleted: followInspector()
}
