#include "contracts/display_layout.hpp"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <limits>

#include "base/ascii.hpp"
#include "base/decimal_integer.hpp"
#include "base/horizontal_space.hpp"
#include "base/text_pieces.hpp"
#include "contracts/display_rotation_contract.hpp"

namespace tw {

namespace {

constexpr std::string_view kListPersistentID = "Persistent screen id:";
constexpr std::string_view kListContextualID = "Contextual screen id:";
constexpr std::string_view kListType = "Type:";
constexpr std::string_view kListRotation = "Rotation:";
constexpr std::string_view kListCommand = "displayplacer ";

// One display block of the listing while it is read; it becomes a descriptor
// only when it names the display and gives its number and rotation.
struct DisplayBuilder {
  std::string persistentID;
  std::optional<uint32_t> contextualID;
  std::string displayType = "Display";
  std::optional<int64_t> rotation;

  std::optional<DisplayDescriptor> descriptor() const {
    if (persistentID.empty() || !contextualID || !rotation) return std::nullopt;
    return DisplayDescriptor{persistentID, *contextualID, displayType, *rotation};
  }
};

// The lines of the listing, split at every kind of line break.
std::vector<std::string> listingLines(std::string_view output) {
  const QString text = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size()));
  static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
  std::vector<std::string> lines;
  for (const QString& line : text.split(lineBreak)) lines.push_back(line.toStdString());
  return lines;
}

std::optional<uint32_t> listedContextualID(std::string_view text) {
  const auto number = parseDecimalInteger(text);
  if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*number);
}

std::optional<int64_t> listedRotation(std::string_view text) {
  const auto pieces = nonEmptyPieces(text, ' ');
  if (pieces.empty()) return std::nullopt;
  return parseDecimalInteger(pieces.front());
}

// The rest of a line after `prefix`, trimmed; none when it has no such prefix.
std::optional<std::string> listedValue(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return trimmedHorizontalSpace(line.substr(prefix.size()));
}

QString layoutQText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The value of the first token that begins with `key`.
std::optional<std::string_view> firstLayoutTokenValue(std::string_view argument, std::string_view key) {
  for (const std::string_view token : nonEmptyPieces(argument, ' ')) {
    if (token.starts_with(key)) return token.substr(key.size());
  }
  return std::nullopt;
}

bool isPortraitRotation(int64_t degrees) { return degrees == 90 || degrees == 270; }

bool isSupportedLayoutRotation(int64_t degrees) {
  return std::ranges::find(DisplayRotationContract::angles, degrees) != DisplayRotationContract::angles.end();
}

// The argument with the two numbers of its first "res:" token exchanged.
std::string swappingResolution(const std::string& argument) {
  static const QRegularExpression resolution(QStringLiteral("res:([0-9]+)x([0-9]+)"));
  QString text = layoutQText(argument);
  const QRegularExpressionMatch match = resolution.match(text);
  if (!match.hasMatch()) return argument;
  text.replace(match.capturedStart(), match.capturedLength(),
               QStringLiteral("res:") + match.captured(2) + u'x' + match.captured(1));
  return text.toStdString();
}

Unexpected<ScreenRotatorCoreError> rotatorFailure(const char* message) {
  return Unexpected{ScreenRotatorCoreError{message}};
}

}  // namespace

bool sameDisplayID(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
  }
  return layoutQText(a).compare(layoutQText(b), Qt::CaseInsensitive) == 0;
}

Expected<DisplayLayout, ScreenRotatorCoreError> DisplayLayout::parse(std::string_view listOutput) {
  const std::vector<std::string> lines = listingLines(listOutput);
  std::vector<DisplayBuilder> builders;
  std::optional<DisplayBuilder> current;
  for (const std::string& raw : lines) {
    const std::string line = trimmedHorizontalSpace(raw);
    if (auto id = listedValue(line, kListPersistentID)) {
      if (current) builders.push_back(*current);
      current = DisplayBuilder{};
      current->persistentID = std::move(*id);
      continue;
    }
    if (!current) continue;
    if (auto rest = listedValue(line, kListContextualID)) {
      current->contextualID = listedContextualID(*rest);
    } else if (auto type = listedValue(line, kListType)) {
      current->displayType = std::move(*type);
    } else if (auto rotation = listedValue(line, kListRotation)) {
      current->rotation = listedRotation(*rotation);
    }
  }
  if (current) builders.push_back(*current);

  DisplayLayout layout;
  for (const DisplayBuilder& builder : builders) {
    if (auto descriptor = builder.descriptor()) layout.displays.push_back(std::move(*descriptor));
  }
  if (layout.displays.empty()) return rotatorFailure("연결된 디스플레이 정보를 읽을 수 없습니다.");

  const auto command = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
    return trimmedHorizontalSpace(line).starts_with(kListCommand);
  });
  if (command == lines.rend()) return rotatorFailure("현재 디스플레이 배치를 읽을 수 없습니다.");
  static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
  for (const QRegularExpressionMatch& match : quoted.globalMatch(layoutQText(*command))) {
    layout.configurationArguments.push_back(match.captured(1).toStdString());
  }
  if (layout.configurationArguments.empty()) return rotatorFailure("현재 디스플레이 배치 명령을 해석할 수 없습니다.");
  return layout;
}

std::optional<DisplayDescriptor> DisplayLayout::descriptor(std::string_view persistentID) const {
  const auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const DisplayDescriptor& d) { return sameDisplayID(d.persistentID, persistentID); });
  if (found == displays.end()) return std::nullopt;
  return *found;
}

std::optional<DisplayDescriptor> DisplayLayout::descriptor(uint32_t contextualID) const {
  const auto found = std::find_if(displays.begin(), displays.end(),
                                  [&](const DisplayDescriptor& d) { return d.contextualID == contextualID; });
  if (found == displays.end()) return std::nullopt;
  return *found;
}

std::optional<std::string> DisplayLayout::configurationArgument(std::string_view persistentID) const {
  return targetArgument(configurationArguments, persistentID);
}

std::optional<DisplayOrigin> DisplayLayout::origin(std::string_view persistentID) const {
  const auto argument = configurationArgument(persistentID);
  if (!argument) return std::nullopt;
  return argumentOrigin(*argument);
}

std::set<std::string> DisplayLayout::persistentDisplayIDs() const {
  std::set<std::string> ids;
  for (const DisplayDescriptor& d : displays) ids.insert(d.persistentID);
  return ids;
}

std::string DisplayLayout::displaySetKey() const {
  std::vector<std::string> ids;
  for (const DisplayDescriptor& d : displays) ids.push_back(d.persistentID);
  // UTF-8 byte order is code-point order.
  std::sort(ids.begin(), ids.end());
  std::string key;
  for (size_t i = 0; i < ids.size(); ++i) key += (i == 0 ? "" : "|") + ids[i];
  return key;
}

std::optional<int64_t> DisplayLayout::uniformRotation() const {
  if (displays.empty()) return std::nullopt;
  for (const DisplayDescriptor& d : displays) {
    if (d.rotation != displays.front().rotation) return std::nullopt;
  }
  return displays.front().rotation;
}

bool DisplayLayout::configurationArgumentsAreFullyEnabled() const {
  return std::all_of(configurationArguments.begin(), configurationArguments.end(),
                     [](const std::string& argument) { return argumentIsEnabled(argument); });
}

std::optional<std::string> DisplayLayout::primaryPersistentID() const {
  std::vector<std::string> candidates;
  for (const std::string& argument : configurationArguments) {
    const auto ids = argumentIDs(argument);
    if (argumentIsEnabled(argument) && argumentOrigin(argument) == DisplayOrigin{0, 0} && ids.size() == 1) {
      candidates.push_back(ids.front());
    }
  }
  if (candidates.size() != 1) return std::nullopt;
  return candidates.front();
}

std::set<std::string> DisplayLayout::configuredDisplayIDs(const std::vector<std::string>& arguments) {
  std::set<std::string> ids;
  for (const std::string& argument : arguments) {
    for (std::string& id : argumentIDs(argument)) ids.insert(std::move(id));
  }
  return ids;
}

Expected<DisplayRotationPlan, ScreenRotatorCoreError> DisplayLayout::makeRotationPlan(uint32_t contextualID,
                                                                                      std::string_view persistentID,
                                                                                      int64_t degrees) const {
  if (!isSupportedLayoutRotation(degrees)) return rotatorFailure("지원하지 않는 회전 각도입니다.");
  const auto underPointer = descriptor(contextualID);
  const auto target = descriptor(persistentID);
  if (!underPointer || !target || !sameDisplayID(underPointer->persistentID, target->persistentID)) {
    return rotatorFailure("마우스가 있는 디스플레이를 찾을 수 없습니다.");
  }
  const auto argument = configurationArgument(target->persistentID);
  if (!argument) return rotatorFailure("대상 디스플레이의 현재 구성을 찾을 수 없습니다.");
  if (argumentIDs(*argument).size() != 1) return rotatorFailure("미러링된 디스플레이는 안전하게 회전할 수 없습니다.");
  if (!argumentIsEnabled(*argument)) return rotatorFailure("대상 디스플레이가 현재 활성 상태가 아닙니다.");
  std::vector<std::string> planned = makeArguments(target->persistentID, degrees);
  const auto plannedTarget = targetArgument(planned, target->persistentID);
  if (!plannedTarget || !argumentOrigin(*plannedTarget)) {
    return rotatorFailure("대상 디스플레이의 위치 정보를 확인할 수 없습니다.");
  }
  return DisplayRotationPlan{target->persistentID, degrees, std::move(planned)};
}

Expected<DisplayRotationPlan, ScreenRotatorCoreError> DisplayLayout::makeResetPlan(
    std::string_view persistentDisplayID) const {
  const auto target = descriptor(persistentDisplayID);
  if (!target) return rotatorFailure("복원할 디스플레이를 찾을 수 없습니다.");
  const auto argument = configurationArgument(target->persistentID);
  if (!argument) return rotatorFailure("복원할 디스플레이의 현재 구성을 찾을 수 없습니다.");
  // Unlike a rotation, a reset asks about the display's state before its mirroring.
  if (!argumentIsEnabled(*argument)) return rotatorFailure("복원할 디스플레이가 현재 활성 상태가 아닙니다.");
  if (argumentIDs(*argument).size() != 1) return rotatorFailure("미러링된 디스플레이는 안전하게 복원할 수 없습니다.");
  std::vector<std::string> planned = makeArguments(target->persistentID, 0);
  const auto plannedTarget = targetArgument(planned, target->persistentID);
  if (!plannedTarget || !argumentOrigin(*plannedTarget)) {
    return rotatorFailure("복원할 디스플레이의 위치 정보를 확인할 수 없습니다.");
  }
  return DisplayRotationPlan{target->persistentID, 0, std::move(planned)};
}

std::vector<std::string> DisplayLayout::argumentIDs(std::string_view argument) {
  std::vector<std::string> ids;
  const auto list = firstLayoutTokenValue(argument, "id:");
  if (!list) return ids;
  for (const std::string_view id : nonEmptyPieces(*list, '+')) ids.emplace_back(id);
  return ids;
}

bool DisplayLayout::argumentIsEnabled(std::string_view argument) {
  const auto tokens = nonEmptyPieces(argument, ' ');
  return std::find(tokens.begin(), tokens.end(), "enabled:true") != tokens.end();
}

std::optional<std::string> DisplayLayout::targetArgument(const std::vector<std::string>& arguments,
                                                         std::string_view persistentDisplayID) {
  for (const std::string& argument : arguments) {
    const auto ids = argumentIDs(argument);
    if (std::find(ids.begin(), ids.end(), persistentDisplayID) != ids.end()) return argument;
  }
  return std::nullopt;
}

std::optional<DisplayOrigin> DisplayLayout::argumentOrigin(std::string_view argument) {
  static const QRegularExpression origin(QStringLiteral("origin:\\(\\s*(-?[0-9]+)\\s*,\\s*(-?[0-9]+)\\s*\\)"));
  auto matches = origin.globalMatch(layoutQText(argument));
  if (!matches.hasNext()) return std::nullopt;
  const QRegularExpressionMatch match = matches.next();
  if (matches.hasNext()) return std::nullopt;
  const auto x = parseDecimalInteger(match.captured(1).toStdString());
  const auto y = parseDecimalInteger(match.captured(2).toStdString());
  if (!x || !y) return std::nullopt;
  return DisplayOrigin{*x, *y};
}

std::string DisplayLayout::replacingDegree(std::string_view argument, int64_t degrees) {
  static const QRegularExpression degree(QStringLiteral("degree:[0-9]+"));
  const QString token = QStringLiteral("degree:") + QString::number(degrees);
  QString text = layoutQText(argument);
  const QRegularExpressionMatch match = degree.match(text);
  if (match.hasMatch()) {
    text.replace(match.capturedStart(), match.capturedLength(), token);
  } else {
    text += u' ' + token;
  }
  return text.toStdString();
}

std::vector<std::string> DisplayLayout::makeArguments(std::string_view targetPersistentID,
                                                      int64_t targetDegrees) const {
  std::vector<std::string> planned;
  for (const std::string& argument : configurationArguments) {
    const auto ids = argumentIDs(argument);
    const auto display = ids.size() == 1 ? descriptor(ids.front()) : std::nullopt;
    if (!display) {
      planned.push_back(argument);
      continue;
    }
    const int64_t desired = sameDisplayID(ids.front(), targetPersistentID) ? targetDegrees : display->rotation;
    std::optional<int64_t> stated;
    if (const auto value = firstLayoutTokenValue(argument, "degree:")) stated = parseDecimalInteger(*value);
    const int64_t statedDegrees = stated.value_or(display->rotation);
    const std::string resized = isPortraitRotation(statedDegrees) != isPortraitRotation(desired) ? swappingResolution(argument) : argument;
    planned.push_back(replacingDegree(resized, desired));
  }
  return planned;
}

}  // namespace tw
