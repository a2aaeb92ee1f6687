#include <chrono>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// "<n>ms", "<n>s", "<n>m", "<n>h" or "<n>d", at most about 100 years.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    int64_t nanoseconds;
  };
  constexpr Unit kUnits[] = {{"ms", 1'000'000},
                             {"s", 1'000'000'000},
                             {"m", 60'000'000'000},
                             {"h", 3'600'000'000'000},
                             {"d", 86'400'000'000'000}};
  constexpr int64_t kLimitNs = int64_t{100} * 366 * 86'400'000'000'000;
  for (const auto& unit : kUnits) {
    if (text.size() <= unit.suffix.size() || text.substr(text.size() - unit.suffix.size()) != unit.suffix) continue;
    const auto count = parseUnsigned(text.substr(0, text.size() - unit.suffix.size()), kLimitNs / unit.nanoseconds);
    if (!count) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<int64_t>(*count) * unit.nanoseconds);
  }
  return std::nullopt;
}

json::Json readings(const SimClock& clock) {
  const ClockOffsets offsets = clock.offsets();
  return {{"wallNs", clock.wallNow().count()},          {"uptimeNs", clock.uptime().count()},
          {"continuousNs", clock.continuous().count()}, {"wallOffsetNs", offsets.wallNs},
          {"uptimeOffsetNs", offsets.uptimeNs},         {"continuousOffsetNs", offsets.continuousNs}};
}

}  // namespace

Outcome clockShow(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  return Outcome::shown(readings(SimClock(home)));
}

Outcome clockAdvance(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("how far? e.g. 90s");
  const auto step = parseDuration(args.positional[0]);
  if (!step) return Outcome::usage("not a duration: " + args.positional[0]);
  if (args.has("--wall-only") && args.has("--uptime-only")) return Outcome::usage("one of --wall-only, --uptime-only");
  const ClockStep which = args.has("--wall-only")     ? ClockStep::wallOnly
                          : args.has("--uptime-only") ? ClockStep::uptimeOnly
                                                      : ClockStep::all;
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (auto advanced = advanceClock(*transaction, *step, which); !advanced) return Outcome::refused(advanced.error());
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(readings(SimClock(home)), "the clock moved " + args.positional[0] + " forward");
}

}  // namespace tw::platform::sim
