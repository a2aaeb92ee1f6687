#include "remote/agent/physical_panel_watchdog.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "remote/agent/physical_panel_child.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/agent/physical_panel_envelope.hpp"
#include "remote/agent/physical_panel_line.hpp"
#include "remote/agent/physical_panel_native_transport.hpp"
#include "remote/agent/physical_panel_qualification.hpp"

namespace tw::RemotePhysicalPanelProvider {

namespace {

constexpr double kReadyWait = 5;
constexpr double kAnswerWait = 3;
constexpr double kAfterLease = 2;
constexpr double kLongestWatch = 302;

Unexpected<PhysicalPanelError> watchdogCancelled() {
  return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())};
}

// Wakes the claimed panels, last claimed first, that are still in the mode
// they were put in, when the console session of the request still permits
// recovery. Every failure is passed over: the next panel is tried.
void wakeClaimed(const Environment& environment, const PhysicalPanelRequest& request,
                 const std::vector<PhysicalPanelChoice>& claimed) {
  if (claimed.empty()) return;
  const RemoteConsoleScope scope = environment.console();
  if (request.userID != ::geteuid() || request.userID != scope.userID || scope.sessionID.empty() ||
      scope.sessionID != request.sessionID || !scope.auditID || *scope.auditID != request.auditID ||
      !scope.permitsRecovery()) {
    return;
  }
  PhysicalPanelNativeTransport transport(request, [] { return false; }, environment);
  for (auto panel = claimed.rbegin(); panel != claimed.rend(); ++panel) {
    const auto info = transport.inspect(panel->uuid);
    if (!info || info->power != rawValue(panel->mode)) continue;  // woken or changed by someone else
    if (transport.setPower(panel->uuid, PhysicalPanelPower::on)) (void)transport.power(panel->uuid);
  }
}

// Whether a claim may be armed: one of the request's panels with its mode,
// not claimed before, while the parent and the local profile still hold.
bool acceptsClaim(const Environment& environment, const PhysicalPanelRequest& request,
                  const std::vector<PhysicalPanelChoice>& claimed, const PhysicalPanelChoice& panel) {
  const auto& asked = request.panels;
  if (std::find(asked.begin(), asked.end(), panel) == asked.end()) return false;
  if (std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) { return c.uuid == panel.uuid; })) return false;
  return environment.trusts(environment.parent()) && requireLocalProfile(request, environment).hasValue();
}

}  // namespace

Expected<std::unique_ptr<Watchdog>, PhysicalPanelError> Watchdog::start(const PhysicalPanelRequest& request,
                                                                       const std::string& executable) {
  auto child = startPanelChild(executable, "--physical-panel-watchdog");
  if (!child) return Unexpected{child.error()};
  std::unique_ptr<Watchdog> watchdog(
      new Watchdog(child->process, std::move(child->input), std::move(child->output)));

  std::string envelope;
  try {
    envelope = json::encode(Envelope{static_cast<int32_t>(::getpid()), request});
  } catch (const json::EncodeError&) {
    return Unexpected{PhysicalPanelError(PhysicalPanelFailure::invalidRequest())};
  }
  if (!writeLine(watchdog->input_.get(), envelope)) return watchdogCancelled();
  const auto ready = line(watchdog->output_.get(), platform::wallSeconds(platform::Clock::system()) + kReadyWait);
  if (!ready || *ready != "ready") return watchdogCancelled();
  return watchdog;
}

Watchdog::~Watchdog() { disconnect(); }

Expected<void, PhysicalPanelError> Watchdog::claim(const PhysicalPanelChoice& choice) {
  return exchange(json::encode(WatchMessage{std::string(WatchMessage::claim), choice}), "armed");
}

Expected<void, PhysicalPanelError> Watchdog::disarm() {
  return exchange(json::encode(WatchMessage{std::string(WatchMessage::disarm), std::nullopt}), "disarmed");
}

void Watchdog::disconnect() { input_.reset(); }

bool Watchdog::running() { return panelChildRunning(process_, ended_); }

Expected<void, PhysicalPanelError> Watchdog::exchange(const std::string& message, const char* answer) {
  if (!input_ || !writeLine(input_.get(), message)) return watchdogCancelled();
  const auto reply = line(output_.get(), platform::wallSeconds(platform::Clock::system()) + kAnswerWait);
  if (!reply || *reply != answer) return watchdogCancelled();
  return {};
}

void runWatchdog(const Environment& environment) {
  const platform::Clock& clock = environment.clockOrSystem();
  const auto first = line(STDIN_FILENO, platform::wallSeconds(clock) + kReadyWait, clock);
  if (!first) return;
  const auto envelope = decodeDocument<Envelope>(*first, maximumLine);
  if (!envelope) return;
  const PhysicalPanelRequest& request = envelope->request;
  if (envelope->parentPID < 2 || envelope->parentPID != environment.parent() ||
      !environment.trusts(environment.parent()) || !requireLocalProfile(request, environment)) {
    return;
  }

  std::vector<PhysicalPanelChoice> claimed;
  if (!writeLine(STDOUT_FILENO, "ready")) return wakeClaimed(environment, request, claimed);
  const double span = std::clamp(request.expiresAt - platform::wallSeconds(clock) + kAfterLease, 0.0, kLongestWatch);
  const double deadline = platform::uptimeSeconds(clock) + (span == span ? span : 0.0);

  for (;;) {
    const double left = std::max(0.0, deadline - platform::uptimeSeconds(clock));
    const auto text = line(STDIN_FILENO, platform::wallSeconds(clock) + left, clock);
    if (!text) break;
    const auto message = decodeDocument<WatchMessage>(*text, maximumLine);
    if (!message) break;
    if (message->operation == WatchMessage::disarm) {
      if (writeLine(STDOUT_FILENO, "disarmed")) return;
      break;
    }
    if (message->operation != WatchMessage::claim || !message->panel) break;
    if (!acceptsClaim(environment, request, claimed, *message->panel)) break;
    claimed.push_back(*message->panel);
    if (!writeLine(STDOUT_FILENO, "armed")) break;
  }
  wakeClaimed(environment, request, claimed);
}

}  // namespace tw::RemotePhysicalPanelProvider
