#include "base/horizontal_space.hpp"

#include <QString>

namespace tw {

namespace {

bool isHorizontalSpaceChar(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

std::string trimmedHorizontalSpace(std::string_view line) {
  const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && isHorizontalSpaceChar(text[first])) ++first;
  while (last > first && isHorizontalSpaceChar(text[last - 1])) --last;
  return text.mid(first, last - first).toStdString();
}

}  // namespace tw
