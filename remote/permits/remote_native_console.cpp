#include "remote/permits/remote_native_console.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"
#include "base/uuid_text.hpp"
#include "platform/mac/security/console.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {

namespace {

using Value = RemoteNativeConsole::Value;
using State = RemoteConsoleScope::State;

constexpr const char* kUserID = "kCGSSessionUserIDKey";
constexpr const char* kSessionID = "CGSSessionUniqueSessionUUID";
constexpr const char* kAuditID = "kCGSSessionAuditIDKey";
constexpr const char* kOnConsole = "kCGSSessionOnConsoleKey";
constexpr const char* kLoginDone = "kCGSessionLoginDoneKey";
constexpr const char* kScreenLocked = "CGSSessionScreenIsLocked";
constexpr const char* kScreenLockedTime = "CGSSessionScreenLockedTime";

// The keys whose values must not change between the two session samples.
constexpr std::array<const char*, 7> kStableKeys = {kUserID,    kSessionID,    kAuditID,         kOnConsole,
                                                     kLoginDone, kScreenLocked, kScreenLockedTime};

const Value* member(const Value& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &*found;
}

// The platform's object equality: numbers equal by value whatever their
// width or kind (an integer 1 equals a real 1.0), dictionaries regardless of
// key order, everything else by kind and value (a boolean never equals a number).
bool samePlatformValue(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto other = b.find(key);
      if (other == b.end() || !samePlatformValue(value, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!samePlatformValue(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The value kinds one sample must show: ids as numbers, the console and
// login flags as booleans, the lock flag a boolean when it is there.
bool wellTyped(const Value& dictionary) {
  if (!RemoteNativeConsole::integer(member(dictionary, kUserID))) return false;
  if (!RemoteNativeConsole::integer(member(dictionary, kAuditID))) return false;
  if (!RemoteNativeConsole::boolean(member(dictionary, kOnConsole))) return false;
  if (!RemoteNativeConsole::boolean(member(dictionary, kLoginDone))) return false;
  const Value* locked = member(dictionary, kScreenLocked);
  return locked == nullptr || RemoteNativeConsole::boolean(locked);
}

bool stable(const Value& first, const Value& last) {
  for (const char* key : kStableKeys) {
    const Value* before = member(first, key);
    const Value* after = member(last, key);
    if (before == nullptr && after == nullptr) continue;
    if (before == nullptr || after == nullptr || !samePlatformValue(*before, *after)) return false;
  }
  return true;
}

bool isTrue(const Value& dictionary, const char* key) {
  return RemoteNativeConsole::boolean(member(dictionary, key)) == true;
}

std::optional<Value> dictionaryOf(std::optional<Value> value) {
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::vector<Value>> dictionariesOf(const std::optional<Value>& value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Value> dictionaries;
  for (const Value& element : *value) {
    if (!element.is_object()) return std::nullopt;
    dictionaries.push_back(element);
  }
  return dictionaries;
}

std::optional<std::vector<uint8_t>> bytesOf(const std::optional<Value>& value) {
  if (!value || !value->is_binary()) return std::nullopt;
  const auto& bytes = value->get_binary();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<bool> RemoteNativeConsole::boolean(const Value* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<uint32_t> RemoteNativeConsole::integer(const Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!(number >= 0 && number <= 4294967295.0)) return std::nullopt;
  const auto whole = static_cast<uint32_t>(number);
  if (static_cast<double>(whole) != number) return std::nullopt;
  return whole;
}

RemoteConsoleScope RemoteNativeConsole::evaluate(const std::optional<Value>& first, const std::optional<Value>& last,
                                                 const std::optional<std::vector<Value>>& users,
                                                 const std::optional<Value>& locked,
                                                 const std::optional<std::vector<uint8_t>>& seedBefore,
                                                 const std::optional<std::vector<uint8_t>>& seedAfter, uint32_t uid,
                                                 bool secureInput) {
  RemoteConsoleScope scope;
  scope.userID = uid;
  if (!first || !last) return scope;
  const auto consoleUser = integer(member(*first, kUserID));
  if (!consoleUser) return scope;
  const Value* sessionText = member(*first, kSessionID);
  if (sessionText == nullptr || !sessionText->is_string() || !isUuidText(sessionText->get<std::string>())) {
    return scope;
  }
  const auto auditID = integer(member(*first, kAuditID));
  if (!auditID) return scope;
  if (!seedBefore || seedBefore->size() != 4 || !seedAfter || *seedAfter != *seedBefore) return scope;

  // From here on the scope names the console's session, trusted or not.
  scope.userID = *consoleUser;
  scope.sessionID = sessionText->get<std::string>();
  scope.auditID = *auditID;
  scope.epoch = RemoteBytes::encode(*seedBefore) + "." + std::to_string(*auditID);
  if (*consoleUser != uid) {
    scope.state = State::loginWindow;
    return scope;
  }

  // A Mac with two or more users on the console is never "unlocked".
  if (!users || users->size() != 1) return scope;
  const Value& user = users->front();
  const auto lockFlag = boolean(locked ? &*locked : nullptr);
  if (!lockFlag) return scope;
  if (!wellTyped(*first) || !wellTyped(*last) || !wellTyped(user)) return scope;
  if (!stable(*first, *last)) return scope;

  const Value* userSession = member(user, kSessionID);
  if (integer(member(user, kUserID)) != uid || userSession == nullptr || !userSession->is_string() ||
      userSession->get<std::string>() != scope.sessionID || integer(member(user, kAuditID)) != *auditID) {
    return scope;
  }
  if (!isTrue(*first, kOnConsole) || !isTrue(user, kOnConsole) || !isTrue(*first, kLoginDone) ||
      !isTrue(user, kLoginDone)) {
    return scope;
  }

  if (*lockFlag) {
    scope.state = State::locked;
    scope.confirmedLock = isTrue(*first, kScreenLocked) && isTrue(user, kScreenLocked);
    return scope;
  }
  if (isTrue(*first, kScreenLocked) || isTrue(user, kScreenLocked)) {
    scope.state = State::locked;
    return scope;
  }
  if (secureInput) return scope;
  if (member(*first, kScreenLockedTime) != nullptr || member(user, kScreenLockedTime) != nullptr) return scope;
  scope.state = State::unlocked;
  return scope;
}

RemoteConsoleScope RemoteNativeConsole::current(const platform::Console& console) {
  // The order of the reads is the point: each source read twice brackets the
  // others, so that a change in between shows as a disagreement.
  const auto seedBefore = bytesOf(console.consoleUsersSeed());
  const auto first = dictionaryOf(console.currentSession());
  const auto lockedBefore = console.consoleLocked();
  const auto users = dictionariesOf(console.consoleUsers());
  const auto lockedAfter = console.consoleLocked();
  const auto agreed = boolean(lockedBefore ? &*lockedBefore : nullptr) ==
                      boolean(lockedAfter ? &*lockedAfter : nullptr);
  const std::optional<Value> locked = agreed ? lockedBefore : std::nullopt;
  const auto last = dictionaryOf(console.currentSession());
  const auto seedAfter = bytesOf(console.consoleUsersSeed());
  const uint32_t uid = console.effectiveUserID();
  const bool secureInput = console.secureEventInput();
  return evaluate(first, last, users, locked, seedBefore, seedAfter, uid, secureInput);
}

RemoteConsoleScope RemoteNativeConsole::current() { return current(platform::Console::system()); }

}  // namespace tw
