#include "remote/agent/physical_panel_worker.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/mac/security/code_identity.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/agent/physical_panel_envelope.hpp"
#include "remote/agent/physical_panel_forward.hpp"
#include "remote/agent/physical_panel_lease.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/physical_panel_native_transport.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/agent/physical_panel_watchdog.hpp"

namespace tw::RemotePhysicalPanelProvider {

namespace {

constexpr double kEnvelopeWait = 5;
constexpr double kCheckInterval = 0.25;
constexpr auto kSleepSlice = std::chrono::milliseconds(50);

PhysicalPanelResult rejected(std::string reason) { return {"rejected", {}, {}, std::move(reason)}; }

// The reason a failure gives: a panel failure's text form, a failed begin's
// cause, and for a failure of another kind the word the caller names, so
// that no parser's or platform's message, which could echo bytes of the
// envelope, reaches the line.
std::string reasonOf(const PhysicalPanelError& error, const char* otherwise) {
  if (error.failure() || error.beginFailure()) return error.text();
  return otherwise;
}

// A blocking sleep until the clock's uptime has moved on by `seconds`, in
// short real-time slices, so that an advance of the simulated clock ends it.
void sleepOnClock(const platform::Clock& clock, double seconds) {
  const double until = platform::uptimeSeconds(clock) + seconds;
  while (platform::uptimeSeconds(clock) < until) std::this_thread::sleep_for(kSleepSlice);
}

}  // namespace

const std::string& ownExecutable() {
  static const std::string path = platform::CodeIdentity::ownExecutable().value_or("");
  return path;
}

void emit(const PhysicalPanelResult& result) {
  try {
    (void)writeLine(STDOUT_FILENO, json::encode(result));
  } catch (const json::EncodeError&) {
  }
}

void runWorker(const Environment& environment) {
  const platform::Clock& clock = environment.clockOrSystem();
  const auto first = line(STDIN_FILENO, platform::wallSeconds(clock) + kEnvelopeWait, clock);
  if (!first) return emit(rejected(first.error().text()));
  const auto envelope = decodeDocument<Envelope>(*first, maximumLine);
  if (!envelope) return emit(rejected("envelopeUnreadable"));
  const PhysicalPanelRequest& request = envelope->request;
  const int32_t parent = envelope->parentPID;
  if (parent < 2 || parent != environment.parent() || request.userID != ::geteuid() || !environment.trusts(parent)) {
    return emit(rejected(PhysicalPanelFailure::invalidRequest().text()));
  }
  if (auto profile = requireLocalProfile(request, environment); !profile) {
    return emit(rejected(reasonOf(profile.error(), "profileUnreadable")));
  }

  // The owner says nothing after the envelope: any event on standard input,
  // or another parent, means it is gone.
  const auto ownerPresent = [&] { return environment.parent() == parent && !showsEvent(STDIN_FILENO); };
  PhysicalPanelNativeTransport transport(request, ownerPresent, environment);

  std::unique_ptr<Watchdog> watchdog;
  if (!request.readOnly) {
    auto started = Watchdog::start(request, ownExecutable());
    if (!started) return emit(rejected(reasonOf(started.error(), "watchdogUnavailable")));
    watchdog = std::move(*started);
  }

  PhysicalPanelObservedTransport observed(
      transport, [&](const std::string& uuid, PhysicalPanelPower mode) -> Expected<void, PhysicalPanelError> {
        if (watchdog) {
          if (auto armed = watchdog->claim({uuid, mode}); !armed) return armed;
        }
        if (auto allowed = requireForward(request, environment); !allowed) return allowed;
        if (!ownerPresent() || !(platform::wallSeconds(clock) < request.expiresAt) ||
            !transport.sameSession(request.userID, request.sessionID, request.sessionEpoch, request.auditID, true)) {
          return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
        }
        return {};
      });

  PhysicalPanelLease lease(request, observed, clock);
  const auto begun = lease.begin(platform::wallSeconds(clock), [&] { return !ownerPresent(); });
  if (!begun) {
    const auto* failed = begun.error().beginFailure();
    emit(failed ? failed->recovery : rejected(reasonOf(begun.error(), "beginFailed")));
    return;  // the watchdog, if any, is disconnected as it goes
  }
  emit(*begun);
  if (request.readOnly) return emit(lease.finish("readOnly"));

  std::string reason = "ownerDisconnected";
  while (environment.parent() == parent) {
    if (showsEvent(STDIN_FILENO)) break;
    if (!watchdog->running()) {
      reason = "watchdogDisconnected";
      break;
    }
    if (auto held = lease.check(platform::wallSeconds(clock), false); !held) {
      reason = reasonOf(held.error(), "checkFailed");
      break;
    }
    sleepOnClock(clock, kCheckInterval);
  }
  const PhysicalPanelResult finished = lease.finish(reason);
  if (finished.recoveryFailures.empty()) (void)watchdog->disarm();
  emit(finished);
  watchdog->disconnect();
}

bool runWorkerIfRequested(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  const std::string& mode = arguments[1];
  if (mode != "--physical-panel-worker" && mode != "--physical-panel-watchdog") return false;
  ::signal(SIGPIPE, SIG_IGN);
  if (mode == "--physical-panel-worker") {
    runWorker();
  } else {
    runWatchdog();
  }
  return true;
}

}  // namespace tw::RemotePhysicalPanelProvider
