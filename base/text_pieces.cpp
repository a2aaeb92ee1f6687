#include "base/text_pieces.hpp"

#include <QString>
#include <utility>

namespace tw {

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find(separator, start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> whiteSpaceSeparatedPieces(std::string_view text) {
  std::vector<std::string> pieces;
  QString piece;
  for (const QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
    if (!c.isSpace()) {
      piece += c;
    } else if (!piece.isEmpty()) {
      pieces.push_back(std::exchange(piece, QString()).toStdString());
    }
  }
  if (!piece.isEmpty()) pieces.push_back(piece.toStdString());
  return pieces;
}

}  // namespace tw
