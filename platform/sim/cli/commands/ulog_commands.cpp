#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/unified_log.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform::sim {

namespace {

Outcome announceToStreams(const SimHome& home, const CommandArgs& args, const char* event, std::string summary) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  if (auto sent = announce(home, kLogStreamAnnouncement, {{"event", event}}); !sent) {
    return Outcome::refused(sent.error());
  }
  return Outcome::done({{"event", event}}, std::move(summary));
}

}  // namespace

Outcome ulogWrite(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("one message text, please");
  const auto subsystem = args.value("--subsystem");
  const auto category = args.value("--category");
  const auto process = args.value("--process");
  if (!subsystem || !category || !process) return Outcome::usage("say --subsystem, --category and --process");
  const std::string level = args.value("--level").value_or("default");
  if (!isLogLevel(level)) return Outcome::usage("the level is debug, info, default, error or fault");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());

  const json::Json record = {
      {"at", std::chrono::duration<double>(SimClock(home).wallNow()).count()},
      {"process", *process},
      {"pid", ::getpid()},
      {"tid", static_cast<int64_t>(::syscall(SYS_gettid))},
      {"subsystem", *subsystem},
      {"category", *category},
      {"level", level},
      {"message", args.positional[0]},
  };
  if (auto appended = appendRecord(home, "log.jsonl", record); !appended) return Outcome::refused(appended.error());
  return Outcome::done(record, "logged: " + args.positional[0]);
}

Outcome ulogGap(const SimHome& home, const CommandArgs& args) {
  return announceToStreams(home, args, "gap", "running log streams lose messages");
}

Outcome ulogEndStreams(const SimHome& home, const CommandArgs& args) {
  return announceToStreams(home, args, "end", "running log streams end");
}

}  // namespace tw::platform::sim
