#include "platform/sim/state/launch_records.hpp"

#include <unistd.h>

#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform::sim {

void recordLaunch(const std::optional<SimHome>& mac, const LaunchRecord& record) {
  if (!mac) return;
  json::Json line = {
      {"at", static_cast<double>(SimClock(*mac).wallNow().count()) / 1e9},
      {"via", record.via},
      {"target", record.target},
      {"arguments", record.arguments},
      {"activates", record.activates},
      {"hides", record.hides},
      {"result", record.result},
      {"pid", record.pid ? json::Json(*record.pid) : json::Json(nullptr)},
      {"caller", record.caller},
  };
  if (record.result == "failed") {
    line["exitStatus"] = record.exitStatus ? json::Json(*record.exitStatus) : json::Json(nullptr);
    line["signal"] = record.signal ? json::Json(*record.signal) : json::Json(nullptr);
    line["standardError"] = record.standardError;
  }
  if (auto appended = appendRecord(*mac, "launches.jsonl", line); !appended) {
    writeAll(STDERR_FILENO, "tarnwick-sim: " + appended.error() + "\n");
  }
}

}  // namespace tw::platform::sim
