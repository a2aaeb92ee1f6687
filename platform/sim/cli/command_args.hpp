#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform::sim {

// The words of one sub-command after its name: positional words, options
// with a value ("--at 0,0", repeatable) and flags ("--json"). Every word that
// begins with "--" must be a known option or flag; "--" ends the options.
struct CommandArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::set<std::string, std::less<>> flags;

  static Expected<CommandArgs> parse(const std::vector<std::string>& words,
                                     const std::vector<std::string_view>& flagNames,
                                     const std::vector<std::string_view>& valueNames);

  bool has(std::string_view flag) const { return flags.count(flag) != 0; }
  // The last value given for `name`.
  std::optional<std::string> value(std::string_view name) const;
  // Every value given for `name`, in order.
  std::vector<std::string> all(std::string_view name) const;
};

// A decimal number in [0, max]; nothing for any other text.
std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max);
// A decimal number in [min, max], with an optional leading minus.
std::optional<int64_t> parseSigned(std::string_view text, int64_t min, int64_t max);
// "X,Y" with signed integers.
std::optional<std::pair<int64_t, int64_t>> parsePoint(std::string_view text);

}  // namespace tw::platform::sim
