#pragma once

#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "remote/host/remote_console_scope.hpp"

namespace tw {

namespace platform {
class Console;
}

// The one reader of the console state that GUI work is bound to. It trusts
// nothing it cannot cross-check: the session dictionary, the console lock
// flag and the console-user seed are each read twice around the other reads,
// every value must have exactly the expected kind, and any disagreement,
// missing key or unexpected combination gives the state "unknown", which
// permits no GUI work. Holds no state; safe from any thread.
//
// Values are the platform's, as JSON that keeps kinds apart: a boolean is
// never a number, the seed is a binary value.
struct RemoteNativeConsole {
  using Value = nlohmann::ordered_json;

  // The scope of this moment, read from `console`. Never fails.
  static RemoteConsoleScope current(const platform::Console& console);
  static RemoteConsoleScope current();

  // The pure decision behind `current`: the session dictionary read before
  // and after the other reads, the console users, the agreed lock flag, the
  // seed read before and after, the effective user and secure event input.
  static RemoteConsoleScope evaluate(const std::optional<Value>& first, const std::optional<Value>& last,
                                     const std::optional<std::vector<Value>>& users,
                                     const std::optional<Value>& locked,
                                     const std::optional<std::vector<uint8_t>>& seedBefore,
                                     const std::optional<std::vector<uint8_t>>& seedAfter, uint32_t uid,
                                     bool secureInput);

  // A boolean only from a boolean: the numbers 0 and 1 give nothing.
  static std::optional<bool> boolean(const Value* value);
  // An unsigned 32-bit number only from a number that is not a boolean and
  // whose value is whole and within 0...4294967295.
  static std::optional<uint32_t> integer(const Value* value);
};

}  // namespace tw
