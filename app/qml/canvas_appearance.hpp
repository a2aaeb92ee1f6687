#pragma once

#include <QColor>

namespace tw {

class EditorPalette;

// The colours of the arrangement canvas and of its placement glow.
namespace CanvasAppearance {

struct Style {
  QColor canvas;        // the canvas background
  QColor sameMacGlow;   // the glow between displays of one Mac
  QColor otherMacGlow;  // the neutral glow (other Macs)
  double sameMacOpacity = 1;
  double otherMacOpacity = 1;
  double glowBlur = 0;  // points

  friend bool operator==(const Style&, const Style&) = default;
};

// The style of the palette's colour scheme. The colours are the palette's,
// which follow the scheme and the accent colour, so a view asks for the
// style each time it draws and keeps none.
Style style(const EditorPalette& palette);

}  // namespace CanvasAppearance

}  // namespace tw
