#include "base/blank_text.hpp"

#include <QString>

namespace tw {

bool isBlankText(std::string_view text) { return trimmedText(text).empty(); }

std::string trimmedText(std::string_view text) {
  // QString::trimmed drops exactly the Unicode white space characters, line
  // and paragraph separators included.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

}  // namespace tw
