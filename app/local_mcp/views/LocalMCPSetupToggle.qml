import QtQuick
import QtQuick.Controls

// One toggle of the approval sheet: it shows `on` and tells the view model
// of a click; the model decides what is on next (turning one tool on may
// turn others on with it). Its label may come from outside (a screen's
// name), so it is plain text.
CheckBox {
    id: toggle

    required property var setup
    property string kind
    property string key
    property bool on: false
    property color textColor: palette.windowText

    objectName: "toggle"
    checkable: false
    checked: on
    onClicked: setup.setToggle(kind, key, !on)
    contentItem: Text {
        text: toggle.text
        textFormat: Text.PlainText
        color: toggle.textColor
        font.pixelSize: 13
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        leftPadding: toggle.indicator.width + toggle.spacing
    }
}
