#include "app/qml/editor_palette.hpp"

namespace tw {
namespace {

// Text and fills are the scheme's ink (black on light, white on dark) at the
// system's opacities, so that they read the same over any ground.
QColor ink(bool dark, double alpha) {
  QColor colour = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  colour.setAlphaF(float(alpha));
  return colour;
}

}  // namespace

EditorPalette::EditorPalette(bool dark, QColor accent, QObject* parent)
    : QObject(parent),
      dark_(dark),
      label_(ink(dark, 0.85)),
      secondaryLabel_(ink(dark, dark ? 0.55 : 0.5)),
      tertiaryLabel_(ink(dark, dark ? 0.25 : 0.26)),
      quaternaryLabel_(ink(dark, 0.1)),
      windowBackground_(dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC)),
      controlBackground_(dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xFF, 0xFF, 0xFF)),
      separator_(ink(dark, 0.1)),
      control_(dark ? ink(true, 0.25) : QColor(0xFF, 0xFF, 0xFF)),
      quaternarySystemFill_(ink(dark, dark ? 0.05 : 0.03)),
      secondarySystemFill_(ink(dark, dark ? 0.1 : 0.08)),
      red_(dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30)),
      yellow_(dark ? QColor(0xFF, 0xD6, 0x0A) : QColor(0xFF, 0xCC, 0x00)),
      green_(dark ? QColor(0x32, 0xD7, 0x4B) : QColor(0x28, 0xCD, 0x41)),
      accent_(accent.isValid() ? accent : QColor(0x00, 0x7A, 0xFF)),
      blue_(dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF)) {
  accent_.setAlpha(255);
  keyboardFocusIndicator_ = accent_;
  keyboardFocusIndicator_.setAlphaF(0.5f);
}

}  // namespace tw

// The class sees Qt GUI types: its meta-object code compiles here, with the
// GUI headers, rather than among the library's other meta-objects.
#include "moc_editor_palette.cpp"
