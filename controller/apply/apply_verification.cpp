// Verification of a layout apply: the Macs are read again until they show
// the plan. A Mac that reports its runtime topology may take a moment to
// settle, so the reading repeats every 200 ms for up to 6 s; without such a
// report a mismatch is final at once. The deadline is checked between
// attempts only: a full read that runs into its own time-out holds the
// apply that much longer.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/apply/layout_apply_phases.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "observation/display_connection_observation.hpp"
#include "observation/world_layout.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw::LayoutApplyPhases {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReferenceScreenChanged = "기준 화면이 변경되었습니다.";
constexpr const char* kNativeMismatch = "macOS 적용 결과가 저장한 위치와 다릅니다. 다시 확인하고 있습니다.";
constexpr const char* kApplyCancelled = "배치 적용이 취소되었습니다.";
constexpr auto kSettlingDeadline = 6s;
constexpr auto kVerificationInterval = 200ms;
constexpr double kVerificationTolerance = 2.0;

Unexpected<ModelError> verificationFailure(const char* message) {
  return Unexpected{ModelError(QuorvaneError(message))};
}

// The observed screens moved into canvas coordinates by the reference
// screen's origin, when they show the connected planned screens; the
// normalised screens go to the trace either way.
std::optional<std::vector<Screen>> verifiedScreens(const QuorvaneModel& model, LayoutApplyTransaction& transaction,
                                                   const MacObservation& state, const Frame& reference) {
  const auto world = WorldLayout::observe(state.local, state.all, model.identities);
  std::vector<Screen> normalised = world.screens;
  for (auto& screen : normalised) screen.frame = screen.frame.offset(reference.x, reference.y);
  transaction.trace.observed = LayoutApplyTrace::geometry(normalised);

  std::set<std::string> ignored;
  if (transaction.request.remember) {
    ignored = DisplayConnectionObservation::detachedAwakeOwners(world, state.local, state.all);
  }
  std::vector<Screen> kept;
  std::copy_if(normalised.begin(), normalised.end(), std::back_inserter(kept),
               [&](const Screen& screen) { return !ignored.contains(screen.device); });
  const bool comparable = world.connected ? world.reliable
                                          : !ignored.empty() && world.reliable &&
                                                positionedDevicesKept(world.positionedDevices, kept);
  if (!comparable || !LayoutMemory::matches(kept, transaction.connectedPlanned, kVerificationTolerance)) {
    return std::nullopt;
  }
  return normalised;
}

bool reportsRuntimeTopology(const MacObservation& state) {
  return std::any_of(state.all.begin(), state.all.end(),
                     [](const Snapshot& snapshot) { return snapshot.runtimeTopologyAvailable.has_value(); });
}

}  // namespace

QCoro::Task<Expected<Verified, ModelError>> verify(QuorvaneModel& model, LayoutApplyTransaction& transaction,
                                                   MacObservation first) {
  const auto referenceDevice = WorldLayout::referenceDevice(first.local, first.all);
  const auto& planned = transaction.connectedPlanned;
  const auto reference = std::find_if(planned.begin(), planned.end(), [&](const Screen& screen) {
    return screen.device == referenceDevice && screen.primary;
  });
  if (reference == planned.end()) co_return verificationFailure(kReferenceScreenChanged);
  const Frame origin = reference->frame;

  const auto& clock = transaction.clock;
  MacObservation state = std::move(first);
  auto matched = verifiedScreens(model, transaction, state, origin);
  // Wall time and uptime each bound the wait; the first to run out ends it.
  const auto wallDeadline = clock.wallNow() + kSettlingDeadline;
  const auto uptimeDeadline = clock.uptime() + kSettlingDeadline;
  while (!matched) {
    const bool expired = clock.wallNow() >= wallDeadline || clock.uptime() >= uptimeDeadline;
    if (expired || !reportsRuntimeTopology(state)) co_return verificationFailure(kNativeMismatch);
    auto waited = platform::ClockSleep::forDuration(clock, kVerificationInterval, transaction.cancellation);
    const bool slept = co_await std::move(waited);
    if (!slept) co_return verificationFailure(kApplyCancelled);
    auto next = co_await model.readState(true, transaction.context);
    if (!next) co_return Unexpected{std::move(next.error())};
    state = std::move(*next);
    matched = verifiedScreens(model, transaction, state, origin);
  }
  co_return Verified{std::move(state), std::move(*matched)};
}

}  // namespace tw::LayoutApplyPhases
