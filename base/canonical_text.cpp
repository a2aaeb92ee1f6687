#include "base/canonical_text.hpp"


#include <QByteArray>
#include <QString>
#include <algorithm>

#include "base/ascii.hpp"

namespace tw {

std::string canonicalText(std::string_view text) {
  // ASCII is its own canonical form; this keeps the common case free of Qt.
  if (isAscii(text)) return std::string(text);
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  const QString decoded = QString::fromUtf8(bytes);
  // Malformed input would decode to replacement characters and collide with
  // other malformed input; keep its bytes instead.
  if (decoded.toUtf8() != bytes) return std::string(text);
  return decoded.normalized(QString::NormalizationForm_C).toStdString();
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isAscii(a) && isAscii(b)) return false;
  return canonicalText(a) == canonicalText(b);
}

bool canonicallyEqualOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return canonicallyEqual(*a, *b);
}

bool CanonicalTextLess::operator()(std::string_view a, std::string_view b) const {
  if (isAscii(a) && isAscii(b)) return a < b;
  // Byte order of UTF-8 is code point order.
  return canonicalText(a) < canonicalText(b);
}

bool canonicallyEqual(const CanonicalTextSet& a, const CanonicalTextSet& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return canonicallyEqual(x, y); });
}

bool canonicallyEqual(const CanonicalTextMap<std::string>& a, const CanonicalTextMap<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return canonicallyEqual(x.first, y.first) && canonicallyEqual(x.second, y.second);
  });
}

}  // namespace tw
