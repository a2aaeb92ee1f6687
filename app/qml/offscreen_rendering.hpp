#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include "base/expected.hpp"

class QQuickItem;

// Drawing views into pictures without showing them: for `--render` and for
// tests that look at what a view draws.
namespace tw::OffscreenRendering {

// Chooses the software scene graph for every window made from now on, so
// that views draw without a GPU or a display server. Call it before the
// process makes its first window; later it changes nothing.
void useSoftwareSceneGraph();

// The property, true, of the window `grab` draws in: it is no window of the
// user's, so nothing sets it up.
inline constexpr const char* kOffscreenWindowProperty = "offscreenRendering";

// Puts `item` into a window of `size` points over `background` that is never
// shown, lays it out at that size, draws it and returns the picture (one
// pixel a point). The item goes back to its former parent item afterwards.
// Fails when the scene graph gives no picture.
Expected<QImage> grab(QQuickItem& item, QSize size, QColor background);

// The picture as PNG bytes, without extra properties; empty when encoding failed.
QByteArray pngBytes(const QImage& image);

}  // namespace tw::OffscreenRendering
