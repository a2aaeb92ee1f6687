#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

namespace tw::testing {

// Whether every character of `text` is drawn from a font that has a glyph
// for it (after font fallback), rather than as the missing-glyph box.
inline bool drawnWithGlyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 index : run.glyphIndexes()) {
      if (index == 0) return false;  // the missing-glyph box
      ++glyphs;
    }
  }
  for (const QChar character : text) {
    if (character == QChar(' ')) continue;
    bool supported = false;
    for (const QGlyphRun& run : layout.glyphRuns()) supported = supported || run.rawFont().supportsCharacter(character);
    if (!supported) return false;
  }
  return glyphs >= text.size();
}

}  // namespace tw::testing
