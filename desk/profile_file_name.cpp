#include "desk/profile_file_name.hpp"

#include <algorithm>

#include <QChar>
#include <QList>
#include <QString>

#include "base/canonical_text.hpp"

namespace tw {
namespace {

bool keptInFileName(char32_t scalar) {
  if (scalar == U' ' || scalar == U'-' || scalar == U'_') return true;
  switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string profileFileName(std::string_view profileName) {
  const std::string canonical = canonicalText(profileName);
  const QString text = QString::fromUtf8(canonical.data(), static_cast<qsizetype>(canonical.size()));
  std::u32string kept;
  // Scalars, not UTF-16 units: a letter outside the basic plane stays whole.
  for (const char32_t scalar : text.toUcs4()) {
    if (keptInFileName(scalar)) kept.push_back(scalar);
  }
  if (kept.empty()) return std::string(defaultProfileName);
  return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

bool isStorableProfileName(std::string_view profileName) {
  return !profileName.empty() && canonicallyEqual(profileFileName(profileName), profileName);
}

bool keepsOnlyFileNameScalars(std::string_view text) {
  // Invalid UTF-8 turns into U+FFFD, a symbol, which no file name keeps.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const auto scalars = decoded.toUcs4();
  return std::all_of(scalars.begin(), scalars.end(), [](auto scalar) { return keptInFileName(scalar); });
}

}  // namespace tw
