#include "platform/uuid_text.hpp"

#include <QRegularExpression>
#include <QString>

namespace tw::platform {

std::optional<std::string> canonicalUuid(std::string_view text) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  const QString candidate = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!pattern.match(candidate).hasMatch()) return std::nullopt;
  return candidate.toUpper().toStdString();
}

}  // namespace tw::platform
