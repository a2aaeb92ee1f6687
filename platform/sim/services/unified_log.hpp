#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The unified log of a simulated Mac is two files of log.jsonl records
// (`at`, `process`, `pid`, `tid`, `subsystem`, `category`, `level`,
// `message`): the Mac's own log.jsonl, and the uc-log.jsonl of the desk
// folder named in mac.json, which every Mac of the desk shows.
std::vector<std::string> unifiedLogFiles(const SimHome& home);

// Whether the Mac of `home` shows `record`: a desk record that names a
// member's `device` (Universal Control's links of that Mac) is shown on that
// member only; every other record on every Mac.
class LogRecordAudience {
 public:
  explicit LogRecordAudience(const SimHome& home);
  bool shows(const json::Json& record) const;

 private:
  std::string device_;
};

// The levels a record may have, lowest first.
bool isLogLevel(std::string_view level);

// Which levels `log ... --level <option>` shows: "default" shows default,
// error and fault; "info" adds info; "debug" shows everything. Absent for an
// unknown option.
std::optional<std::vector<std::string>> levelsShownAt(std::string_view option);

// The two header lines a compact listing begins with, each with its line feed.
std::string compactHeader(std::string_view predicate);

// One record as a compact line, with its line feed:
// "2025-01-31 09:29:58.120 Df UniversalControl[812:4411] [subsystem:category] message".
// Control characters inside the message are printed as spaces.
std::string compactLine(const json::Json& record);

}  // namespace tw::platform::sim
