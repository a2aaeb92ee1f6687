#include <functional>

#include "platform/mac/services/tool.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform::sim {

Outcome shownRecords(const SimHome& home, const CommandArgs& args, std::string_view log,
                     const std::function<bool(const json::Json&)>& keep) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto records = readRecords(home, log);
  if (!records) return Outcome::refused(records.error());
  json::Json out = json::Json::array();
  for (auto& record : *records) {
    if (keep(record)) out.push_back(std::move(record));
  }
  return Outcome::shown(std::move(out));
}

Outcome recordCalls(const SimHome& home, const CommandArgs& args) {
  const auto persona = args.value("--persona");
  return shownRecords(home, args, "calls.jsonl", [&](const json::Json& record) {
    return !persona || record.value("persona", std::string()) == *persona;
  });
}

Outcome recordLaunches(const SimHome& home, const CommandArgs& args) {
  return shownRecords(home, args, "launches.jsonl", [](const json::Json&) { return true; });
}

// The events programs posted; typed text included, so only its owner reads them.
Outcome recordEvents(const SimHome& home, const CommandArgs& args) {
  return shownRecords(home, args, "events.jsonl", [](const json::Json&) { return true; });
}

// The path a program of this Mac would use for a macOS program or location.
Outcome pathOf(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("which path?");
  const std::string& path = args.positional[0];
  auto mapped = tool(path, home.home());
  if (!mapped) mapped = macPath(path, home.home());
  if (!mapped) return Outcome::refused(mapped.error());
  return Outcome::done({{"macPath", path}, {"path", *mapped}}, *mapped);
}

}  // namespace tw::platform::sim
