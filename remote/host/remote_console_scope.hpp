#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_coding.hpp"
#include "contracts/raw_value.hpp"

namespace tw {

// The console session that a piece of work is bound to. Every checkpoint of
// GUI work compares the scope it was admitted under with the current one,
// all six fields exactly: nothing about a session change may be tolerated.
struct RemoteConsoleScope {
  enum class State { unlocked, locked, loginWindow, unknown };

  uint32_t userID = 0;    // user id of the console owner
  std::string sessionID;  // empty when no trusted session was read
  State state = State::unknown;
  std::string epoch;  // changes with every change of the console user list
  std::optional<uint32_t> auditID;
  bool confirmedLock = false;  // a lock that every source confirms

  // Unlocked with a session: input, pointer, capture, lock, agent mode,
  // consent dialogs and desk writes.
  bool permitsGUI() const { return state == State::unlocked && !sessionID.empty(); }
  // Unlocked or locked with a session: recovery that must also run behind a
  // locked screen.
  bool permitsRecovery() const { return (state == State::unlocked || state == State::locked) && !sessionID.empty(); }

  friend bool operator==(const RemoteConsoleScope&, const RemoteConsoleScope&) = default;
};

inline constexpr std::pair<RemoteConsoleScope::State, std::string_view> remoteConsoleStateNames[] = {
    {RemoteConsoleScope::State::unlocked, "unlocked"},
    {RemoteConsoleScope::State::locked, "locked"},
    {RemoteConsoleScope::State::loginWindow, "loginWindow"},
    {RemoteConsoleScope::State::unknown, "unknown"},
};

// Exactly one of the four raw texts, case-sensitive.
std::optional<RemoteConsoleScope::State> remoteConsoleStateFromRawValue(std::string_view raw);
std::string_view rawValue(RemoteConsoleScope::State state);

namespace json {

template <>
struct Coding<RemoteConsoleScope::State>
    : tw::RawValueCoding<RemoteConsoleScope::State, remoteConsoleStateNames> {};

}  // namespace json
}  // namespace tw
