#include <QRegularExpression>
#include <QString>

#include "base/blank_text.hpp"
#include "base/horizontal_space.hpp"
#include "base/uuid_text.hpp"
#include "helper/core/device_prefix_map.hpp"
#include "helper/core/live_connections.hpp"

namespace tw {

namespace {

// One item: <P8>:<display>/<edge>@<offset>=<edge>@<offset>/<P8>:<display>.
const QRegularExpression& runtimeLinkItemPattern() {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("([A-Fa-f0-9]{8}):([A-Fa-f0-9-]{36})/(top|left|bottom|right)@([0-9]+(?:\\.[0-9]+)?)="
                     "(top|left|bottom|right)@([0-9]+(?:\\.[0-9]+)?)/([A-Fa-f0-9]{8}):([A-Fa-f0-9-]{36})")));
  return pattern;
}

QString oppositeRuntimeEdge(const QString& edge) {
  if (edge == u"top") return QStringLiteral("bottom");
  if (edge == u"bottom") return QStringLiteral("top");
  if (edge == u"left") return QStringLiteral("right");
  return QStringLiteral("left");
}

std::optional<double> runtimeLinkOffset(const QString& text) {
  bool read = false;
  const double offset = text.toDouble(&read);
  if (!read || !(offset >= 0 && offset <= 1)) return std::nullopt;
  return offset;
}

std::optional<std::vector<Endpoint>> runtimeLinkOfItem(const QString& item, const DevicePrefixMap& prefixes) {
  const auto match = runtimeLinkItemPattern().match(item);
  if (!match.hasMatch()) return std::nullopt;
  const auto first = prefixes.device(match.captured(1).toStdString());
  const auto second = prefixes.device(match.captured(7).toStdString());
  if (!first || !second || *first == *second) return std::nullopt;
  const auto firstDisplay = upperCaseUuid(match.captured(2).toStdString());
  const auto secondDisplay = upperCaseUuid(match.captured(8).toStdString());
  if (!firstDisplay || !secondDisplay) return std::nullopt;
  const auto firstOffset = runtimeLinkOffset(match.captured(4));
  const auto secondOffset = runtimeLinkOffset(match.captured(6));
  if (!firstOffset || !secondOffset) return std::nullopt;
  if (match.captured(5) != oppositeRuntimeEdge(match.captured(3))) return std::nullopt;
  return std::vector<Endpoint>{
      {*first, *firstDisplay, {match.captured(3).toStdString(), *firstOffset}},
      {*second, *secondDisplay, {match.captured(5).toStdString(), *secondOffset}},
  };
}

}  // namespace

std::optional<RuntimeLinks> LiveConnections::parseRuntimeLinks(const std::string& line,
                                                               const std::set<std::string>& knownDevices) {
  if (line.find(linksMarker) == std::string::npos) return std::nullopt;
  // Only the new list counts: the line says "<old list> to <new list>".
  const size_t to = line.rfind(" to ");
  if (to == std::string::npos) return std::nullopt;
  const std::string list = trimmedText(std::string_view(line).substr(to + 4));
  if (list.size() < 2 || list.front() != '[' || list.back() != ']') return std::nullopt;
  const QString body =
      QString::fromStdString(trimmedHorizontalSpace(std::string_view(list).substr(1, list.size() - 2)));
  RuntimeLinks links;
  if (body.isEmpty()) return links;

  const DevicePrefixMap prefixes(knownDevices);
  // Items are split by hand at ", " and each is matched whole, so that no
  // item can hide inside another's text.
  for (const auto& item : body.split(QStringLiteral(", "))) {
    auto link = runtimeLinkOfItem(item, prefixes);
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

}  // namespace tw
