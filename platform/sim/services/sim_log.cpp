#include "platform/sim/services/sim_log.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform::sim {

namespace {

// The short name of this process, as the system log shows it.
std::string processNameForLog() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

void SimLog::write(std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message) {
  if (!home_ || !home_->folderExists()) return;
  const SimClock clock(*home_);
  const json::Json record = {
      {"at", static_cast<double>(clock.wallNow().count()) / 1e9},
      {"process", processNameForLog()},
      {"pid", ::getpid()},
      {"tid", static_cast<int64_t>(::syscall(SYS_gettid))},
      {"subsystem", subsystem},
      {"category", category},
      {"level", rawValue(level)},
      {"message", message},
  };
  (void)appendRecord(*home_, "log.jsonl", record);
}

}  // namespace tw::platform::sim

namespace tw::platform {

Log& Log::system() {
  static sim::SimLog log(sim::SimHome::ofThisProcess());
  return log;
}

}  // namespace tw::platform
