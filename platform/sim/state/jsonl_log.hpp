#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/desk_sharing.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

inline constexpr size_t kLogCapBytes = 4 * 1024 * 1024;

// Appends `record` to the Mac's log `name` (e.g. "calls.jsonl") as one line,
// written with one write(2) under `<name>.lock`, so concurrent writers never
// interleave. The writer that takes the file past `capBytes` keeps the newest
// half of the lines, by an atomic rewrite.
Expected<void> appendRecord(const SimHome& home, std::string_view name, const json::Json& record,
                            size_t capBytes = kLogCapBytes);

// The same for a log outside the Mac's state folder, such as a desk's, whose
// files belong to whom `sharing` says.
Expected<void> appendRecordAt(const std::string& path, const json::Json& record, size_t capBytes = kLogCapBytes,
                              const DeskSharing& sharing = DeskSharing());

// Where the part of a log's text that a rewrite past the cap keeps begins:
// after the first line feed at or beyond its middle. A reader following the
// log uses it to find its place in the rewritten file.
size_t newestHalfStart(std::string_view text);

// Every record of the log, oldest first; none when the log does not exist.
Expected<std::vector<json::Json>> readRecords(const SimHome& home, std::string_view name);

}  // namespace tw::platform::sim
