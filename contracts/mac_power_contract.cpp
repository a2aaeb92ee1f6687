#include "contracts/mac_power_contract.hpp"

#include <algorithm>
#include <span>

#include "base/decimal_integer.hpp"
#include "base/horizontal_space.hpp"
#include "base/text_pieces.hpp"

namespace tw {

namespace {

constexpr const char* kOtherMac = "Mac 식별 정보가 바뀌었습니다. 다시 불러와 주세요.";
constexpr const char* kCannotChange = "이 Mac에서 해당 설정을 변경할 수 없습니다.";
constexpr const char* kUpdateApp = "Mac 전원 설정을 사용하려면 앱을 업데이트해 주세요.";
constexpr const char* kInvalidLock = "유효하지 않은 잠금 설정입니다.";
constexpr const char* kInvalidSleep = "유효하지 않은 잠자기 설정입니다.";
constexpr const char* kUnsupportedTime = "macOS에서 지원하지 않는 시간입니다.";

// The largest delay `sysadminctl` may report; the limit itself is refused.
constexpr int64_t kLockDelayLimit = 2'147'483'647;
// One year in minutes: `pmset` readings above it are not settings.
constexpr int64_t kPowerMinutesLimit = 525'600;

Unexpected<QuorvaneError> powerRefusal(const char* message) { return Unexpected{QuorvaneError(message)}; }
Unexpected<QuorvaneError> powerConflict() { return Unexpected{QuorvaneError(std::string(MacPowerContract::conflict))}; }

// Rule 7: a timer's desired value is "never" or one of `allowed`.
Expected<void, QuorvaneError> checkTimerValue(const MacPowerValue& desired, std::span<const int64_t> allowed) {
  if (desired.enabled) return powerRefusal(kUnsupportedTime);
  if (!desired.seconds) return {};
  if (std::find(allowed.begin(), allowed.end(), *desired.seconds) == allowed.end()) {
    return powerRefusal(kUnsupportedTime);
  }
  return {};
}

// The lock delay one status line states: absent seconds for "off"; none when
// the line states no delay.
std::optional<MacPowerTimer> lockDelayOfLine(std::string_view line) {
  constexpr std::string_view kDelayIs = "screenLock delay is ";
  constexpr std::string_view kSeconds = " seconds";
  if (line.ends_with("screenLock is off")) return MacPowerTimer{std::nullopt, true, false};
  if (line.ends_with("screenLock delay is immediate")) return MacPowerTimer{0, true, false};
  const size_t found = line.find(kDelayIs);
  if (found == std::string_view::npos || !line.ends_with(kSeconds)) return std::nullopt;
  const std::string_view rest = line.substr(found + kDelayIs.size());
  const std::string_view number =
      rest.size() < kSeconds.size() ? std::string_view() : rest.substr(0, rest.size() - kSeconds.size());
  if (number.empty()) return std::nullopt;
  const auto seconds = parseDecimalInteger(number);
  if (!seconds || *seconds < 0 || *seconds >= kLockDelayLimit) return std::nullopt;
  return MacPowerTimer{*seconds, true, false};
}

// The id of a known section header; none for any other header.
std::optional<std::string> powerSectionOf(std::string_view header) {
  if (header == "AC Power:") return std::string("ac");
  if (header == "Battery Power:") return std::string("battery");
  if (header == "UPS Power:") return std::string("ups");
  return std::nullopt;
}

}  // namespace

Expected<void, QuorvaneError> MacPowerContract::validate(const MacPowerChange& change,
                                                         const MacPowerSnapshot& current) {
  if (change.machineID != current.machineID) return powerRefusal(kOtherMac);
  if (!current.canChange(change.field, change.source)) return powerRefusal(kCannotChange);
  if (current.value(change.field, change.source) != change.expected) return powerConflict();

  switch (change.field) {
    case MacPowerSetting::lockDelay: {
      if (change.expectedMirroringAutomaticAuthentication &&
          current.mirroringAutomaticAuthentication != change.expectedMirroringAutomaticAuthentication) {
        return powerConflict();
      }
      const bool locksAtOnce = change.desired.seconds == 0;
      if (change.disableMirroringAutomaticAuthentication == true) {
        if (locksAtOnce || change.expectedMirroringAutomaticAuthentication != true ||
            current.mirroringAutomaticAuthentication != true || current.canResolveMirroringLock != true) {
          return powerConflict();
        }
      } else if (!locksAtOnce && current.mirroringAutomaticAuthentication == true) {
        // A requester that does not know the mirroring fields.
        return powerRefusal(kUpdateApp);
      }
      return checkTimerValue(change.desired, lockDelays);
    }
    case MacPowerSetting::screenSaver:
    case MacPowerSetting::displayOff:
    case MacPowerSetting::keepWorking:
      if (change.disableMirroringAutomaticAuthentication == true || change.expectedMirroringAutomaticAuthentication) {
        return powerRefusal(kInvalidLock);
      }
      break;
  }
  if (change.field == MacPowerSetting::keepWorking) {
    if (!change.desired.enabled || change.desired.seconds) return powerRefusal(kInvalidSleep);
    return {};
  }
  return checkTimerValue(change.desired, timers);
}

MacPowerTimer MacPowerContract::parseLock(std::string_view output, int32_t status) {
  const MacPowerTimer unavailable{std::nullopt, false, false};
  if (status != 0) return unavailable;
  std::optional<MacPowerTimer> found;
  int matches = 0;
  for (const std::string_view line : nonEmptyPieces(output, '\n')) {
    if (auto timer = lockDelayOfLine(line)) {
      found = timer;
      ++matches;
    }
  }
  return matches == 1 ? *found : unavailable;
}

std::vector<MacPowerSource> MacPowerContract::parseSources(std::string_view output) {
  std::vector<MacPowerSource> sources;
  std::optional<std::string> section;
  std::optional<int64_t> displaySleep;
  std::optional<int64_t> systemSleep;
  const auto close = [&] {
    if (!section) return;
    const bool reported = displaySleep.has_value();
    const int64_t minutes = displaySleep.value_or(0);
    const std::optional<int64_t> seconds =
        minutes != 0 ? std::optional<int64_t>(minutes * 60) : std::nullopt;
    sources.push_back({*section, MacPowerTimer{seconds, reported, false}, systemSleep});
  };

  for (const std::string_view raw : nonEmptyPieces(output, '\n')) {
    const std::string line = trimmedHorizontalSpace(raw);
    if (line.ends_with("Power:")) {
      close();
      section = powerSectionOf(line);
      displaySleep.reset();
      systemSleep.reset();
      continue;
    }
    const std::vector<std::string> pieces = whiteSpaceSeparatedPieces(line);
    if (pieces.size() < 2) continue;
    const auto number = parseDecimalInteger(pieces[1]);
    if (!number || *number < 0 || *number > kPowerMinutesLimit) continue;
    if (pieces[0] == "displaysleep") {
      displaySleep = number;
    } else if (pieces[0] == "sleep") {
      systemSleep = number;
    }
  }
  close();
  return sources;
}

}  // namespace tw
