#include "app/qml/canvas_appearance.hpp"

#include "app/qml/editor_palette.hpp"

namespace tw::CanvasAppearance {

Style style(const EditorPalette& palette) {
  const bool dark = palette.dark();
  return {palette.quaternarySystemFill(),
          palette.accent(),
          dark ? QColor(Qt::white) : QColor(Qt::black),
          dark ? 0.8 : 1.0,
          dark ? 0.32 : 0.84,
          dark ? 4.5 : 5.0};
}

}  // namespace tw::CanvasAppearance
