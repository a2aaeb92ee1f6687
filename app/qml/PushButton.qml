import QtQuick
import QtQuick.Controls

// A push button of a sheet or an alert, with room on either side of its
// title as the platform draws one: a long translation widens the button
// rather than running to its edges.
Button {
    horizontalPadding: 12
}
