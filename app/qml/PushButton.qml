import QtQuick
import QtQuick.Controls

// A push button of a sheet or an alert, with room on either side of its
// title as the platform draws one: a long translation widens the button
// rather than running to its edges. A short title keeps the platform's
// smallest push button, which is narrower than this style's own.
Button {
    horizontalPadding: 12
    implicitWidth: Math.max(68, implicitContentWidth + leftPadding + rightPadding)
}
