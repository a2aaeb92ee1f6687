#include "platform/sim/commands.hpp"
#include "platform/sim/jsonl_log.hpp"
#include "platform/tool.hpp"

namespace tw::platform::sim {

Outcome recordCalls(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto records = readRecords(home, "calls.jsonl");
  if (!records) return Outcome::refused(records.error());
  const auto persona = args.value("--persona");
  json::Json out = json::Json::array();
  for (auto& record : *records) {
    if (!persona || record.value("persona", std::string()) == *persona) out.push_back(std::move(record));
  }
  return Outcome::shown(std::move(out));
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
