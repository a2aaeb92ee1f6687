#include "dispatcher/action_arguments.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/uuid_text.hpp"
#include "dispatcher/result_objects.hpp"
#include "remote/permits/remote_input.hpp"

namespace tw {

namespace {

constexpr size_t kShortcutRevisionLength = 64;
constexpr size_t kMostShortcutChanges = 7;
constexpr int64_t kFewestModes = 1;
constexpr int64_t kMostModes = 64;
constexpr int64_t kShortestLease = 1;
constexpr int64_t kLongestLease = 300;
constexpr size_t kMostRotationDisplays = 32;
constexpr std::array<std::string_view, 5> kRotationChangeKeys = {"action", "displayUUID", "displayID", "degrees",
                                                                 "machineID"};

Unexpected<RemoteError> malformed() { return Unexpected{RemoteError(RemoteFailure::protocolError)}; }

}  // namespace

const RemoteJSON::Value* ActionArguments::member(const RemoteJSON::Object& arguments, std::string_view key) {
  const auto found = arguments.find(std::string(key));
  return found == arguments.end() ? nullptr : &found->second;
}

std::optional<std::string> ActionArguments::text(const RemoteJSON::Object& arguments, std::string_view key) {
  const RemoteJSON::Value* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> ActionArguments::uuidText(const RemoteJSON::Object& arguments, std::string_view key) {
  auto value = text(arguments, key);
  if (!value || !isUuidText(*value)) return std::nullopt;
  return value;
}

std::optional<double> ActionArguments::number(const RemoteJSON::Object& arguments, std::string_view key) {
  const RemoteJSON::Value* value = member(arguments, key);
  // nlohmann keeps booleans apart from numbers: true is never 1 here.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<double> ActionArguments::integral(const RemoteJSON::Object& arguments, std::string_view key) {
  const auto value = number(arguments, key);
  if (!value || !std::isfinite(*value) || std::trunc(*value) != *value) return std::nullopt;
  return value;
}

const RemoteJSON::Object* ActionArguments::object(const RemoteJSON::Object& arguments, std::string_view key) {
  const RemoteJSON::Value* value = member(arguments, key);
  if (value == nullptr || !value->is_object()) return nullptr;
  return &value->get_ref<const RemoteJSON::Object&>();
}

Expected<int64_t, RemoteError> ActionArguments::agentLease(const RemoteJSON::Object& arguments) {
  return RemoteInput::number(member(arguments, "leaseSeconds"), kShortestLease, kLongestLease);
}

int64_t ActionArguments::clamped(double value, int64_t minimum, int64_t maximum) {
  // Compared as doubles first: a cast of a double outside int64_t's range is
  // undefined, and 2^63 itself is already outside it.
  if (!(value > static_cast<double>(minimum))) return minimum;
  if (!(value < static_cast<double>(maximum))) return maximum;
  return std::clamp(static_cast<int64_t>(value), minimum, maximum);
}

Expected<DisplayModesPage, RemoteError> DisplayModesPage::read(const RemoteJSON::Object& arguments) {
  auto uuid = ActionArguments::uuidText(arguments, "displayUUID");
  const auto offset = ActionArguments::integral(arguments, "offset");
  const auto limit = ActionArguments::integral(arguments, "limit");
  if (!uuid || !offset || *offset < 0 || !limit || *limit < kFewestModes || *limit > kMostModes) return malformed();
  // An offset has no upper bound: one past every mode is the display read's
  // own failure, however far past it is.
  return DisplayModesPage{.displayUUID = std::move(*uuid),
                          .offset = ActionArguments::clamped(*offset, 0, std::numeric_limits<int64_t>::max()),
                          .limit = static_cast<int64_t>(*limit)};
}

Expected<ShortcutEdit, RemoteError> ShortcutEdit::read(const RemoteJSON::Object& arguments) {
  auto expected = ActionArguments::text(arguments, "expected");
  const RemoteJSON::Object* changes = ActionArguments::object(arguments, "changes");
  if (!expected || expected->size() != kShortcutRevisionLength) return malformed();
  if (changes == nullptr || changes->empty() || changes->size() > kMostShortcutChanges) return malformed();
  ShortcutEdit edit{.expected = std::move(*expected), .changes = {}};
  for (const auto& [key, value] : *changes) {
    const auto setting = ShortcutSettingInfo::fromRawValue(key);
    const auto on = RemoteJSON::boolean(&value);
    if (!setting || !on) return malformed();
    edit.changes.emplace(*setting, *on);
  }
  return edit;
}

Expected<MonitorControlWrite, RemoteError> MonitorControlWrite::read(const RemoteJSON::Object& arguments) {
  auto uuid = ActionArguments::uuidText(arguments, "displayUUID");
  auto field = ActionArguments::text(arguments, "field");
  if (!uuid || !field || (*field != "brightness" && *field != "volume")) return malformed();
  const auto expected = RemoteInput::coordinate(ActionArguments::member(arguments, "expected"));
  if (!expected) return Unexpected{expected.error()};
  const auto desired = RemoteInput::coordinate(ActionArguments::member(arguments, "desired"));
  if (!desired) return Unexpected{desired.error()};
  return MonitorControlWrite{
      .displayUUID = std::move(*uuid), .field = std::move(*field), .expected = *expected, .desired = *desired};
}

Expected<PointerTarget, RemoteError> PointerTarget::read(const RemoteJSON::Object& arguments) {
  auto uuid = ActionArguments::text(arguments, "displayUUID");
  const auto x = ActionArguments::number(arguments, "x");
  const auto y = ActionArguments::number(arguments, "y");
  if (!uuid || !x || !y) return malformed();
  return PointerTarget{.displayUUID = std::move(*uuid), .x = *x, .y = *y};
}

Expected<CapturePiece, RemoteError> CapturePiece::read(const RemoteJSON::Object& arguments) {
  auto id = ActionArguments::text(arguments, "captureId");
  const auto index = ActionArguments::integral(arguments, "index");
  if (!id || !index) return malformed();
  // Any negative index is refused as a negative one and any index past the
  // pieces as past them, so both ends clamp to a value of the same verdict.
  return CapturePiece{.captureId = std::move(*id),
                      .index = ActionArguments::clamped(*index, -1, std::numeric_limits<int64_t>::max())};
}

Expected<RotationWrite, RemoteError> RotationWrite::read(const RemoteJSON::Object& arguments) {
  const RemoteJSON::Object* change = ActionArguments::object(arguments, "change");
  const RemoteJSON::Object* expected = ActionArguments::object(arguments, "expected");
  if (change == nullptr || expected == nullptr) return malformed();
  for (const auto& entry : *change) {
    if (std::find(kRotationChangeKeys.begin(), kRotationChangeKeys.end(), entry.first) == kRotationChangeKeys.end()) {
      return malformed();
    }
  }
  if (expected->size() != 2 || !expected->contains("machineID") || !expected->contains("displays")) return malformed();
  // The change's action is required by its record: a change without one is
  // the caller's malformed argument, not a value the decoder refuses.
  if (!change->contains("action")) return malformed();
  auto decodedChange = decoded<DisplayRotationChange>(RemoteJSON::Value(*change));
  if (!decodedChange) return Unexpected{decodedChange.error()};
  auto decodedSnapshot = decoded<DisplayRotationSnapshot>(RemoteJSON::Value(*expected));
  if (!decodedSnapshot) return Unexpected{decodedSnapshot.error()};
  if (decodedSnapshot->displays.size() > kMostRotationDisplays) return malformed();
  return RotationWrite{.change = std::move(*decodedChange), .expected = std::move(*decodedSnapshot)};
}

}  // namespace tw
