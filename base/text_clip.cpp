#include "base/text_clip.hpp"

#include <QString>
#include <QTextBoundaryFinder>

namespace tw {

std::string clipGraphemes(std::string_view text, std::size_t maximum) {
  // A cluster takes at least one byte, so a text no longer than the limit in
  // bytes is already short enough and is returned as it came.
  if (text.size() <= maximum) return std::string(text);

  const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  qsizetype end = 0;
  for (std::size_t clusters = 0; clusters < maximum; ++clusters) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return string.toStdString();
    end = next;
  }
  return string.left(end).toStdString();
}

}  // namespace tw
