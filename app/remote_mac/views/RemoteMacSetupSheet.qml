import QtQuick
import QtQuick.Controls

// The remote connection setup as it stands until the setup view itself
// arrives: a sheet that only closes.
Item {
    id: root

    property bool dark: true
    property string closeLabel: "OK"

    // The sheet asks to be closed.
    signal done()

    implicitWidth: 420
    implicitHeight: 120

    Button {
        objectName: "remote-setup-done"
        anchors.centerIn: parent
        text: root.closeLabel
        onClicked: root.done()
    }
}
