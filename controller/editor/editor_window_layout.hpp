#pragma once

#include "model/frame.hpp"

// The editor's window metrics, shared by the editor view, the settings
// window and the offscreen rendering.
namespace tw::EditorWindowLayout {

inline constexpr double width = 580;
// The height of the arrangement canvas.
inline constexpr double canvasHeight = 304;
// The editor's standard size, the size it is drawn at offscreen.
inline constexpr Size size{580, 600};

}  // namespace tw::EditorWindowLayout
