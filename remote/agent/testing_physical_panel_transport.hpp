#pragma once

// A panel transport for tests: panels held in memory that every call reads
// and writes, each call written down in order, and failures scripted per call.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "remote/agent/physical_panel_transport.hpp"

namespace tw::testing {

inline std::string panelModeName(PhysicalPanelPower mode) {
  switch (mode) {
    case PhysicalPanelPower::on:
      return "on";
    case PhysicalPanelPower::standby:
      return "standby";
    case PhysicalPanelPower::softOff:
      return "softOff";
  }
  return "?";
}

class RecordingPanelTransport : public PhysicalPanelTransport {
 public:
  struct Panel {
    PhysicalPanelInfo info{true, true, 1, 5};
    uint16_t power = 1;
    // What the panel reads after a sleep write, when not the mode written.
    std::optional<uint16_t> readsAfterSleep;
  };

  std::map<std::string, Panel> panels;
  PhysicalPanelWorkState work{"W", "fingerprint-1"};
  bool unlocked = true;         // the answer of sameSession(…, requireUnlocked: true)
  bool recoveryAllowed = true;  // the answer of sameSession(…, requireUnlocked: false)
  bool assertionHeld = false;
  // Every call as text: "sameSession(unlocked)", "sameSession(recovery)",
  // "workState(W)", "inspect(A)", "power(A)", "setPower(A, standby)",
  // "preventIdleSystemSleep", "releaseIdleSystemSleep".
  std::vector<std::string> calls;
  // Runs after a call is written down and before it is answered.
  std::function<void(const std::string& call)> onCall;

  // The next call written as `call` fails with `error` and has no effect.
  void fail(const std::string& call, PhysicalPanelError error) { failures_[call].push_back(std::move(error)); }

  // The calls without the lease's checks: each sameSession, and the
  // workState that a check reads right after it once the work display's
  // state has been recorded (the first workState read of a lease).
  std::vector<std::string> panelCalls() const {
    std::vector<std::string> out;
    bool workRecorded = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].starts_with("sameSession(")) continue;
      if (calls[i].starts_with("workState(")) {
        const bool checked = workRecorded && i > 0 && calls[i - 1] == "sameSession(unlocked)";
        workRecorded = true;
        if (checked) continue;
      }
      out.push_back(calls[i]);
    }
    return out;
  }

  bool sameSession(uint32_t, const std::string&, const std::string&, uint32_t, bool requireUnlocked) override {
    record(requireUnlocked ? "sameSession(unlocked)" : "sameSession(recovery)");
    return requireUnlocked ? unlocked : recoveryAllowed;
  }
  Expected<PhysicalPanelWorkState, PhysicalPanelError> workState(const std::string& uuid) override {
    if (auto failure = record("workState(" + uuid + ")")) return Unexpected{*failure};
    return work;
  }
  Expected<PhysicalPanelInfo, PhysicalPanelError> inspect(const std::string& uuid) override {
    if (auto failure = record("inspect(" + uuid + ")")) return Unexpected{*failure};
    auto panel = panels.find(uuid);
    if (panel == panels.end()) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::unsupported(uuid))};
    auto info = panel->second.info;
    info.power = panel->second.power;
    return info;
  }
  Expected<uint16_t, PhysicalPanelError> power(const std::string& uuid) override {
    if (auto failure = record("power(" + uuid + ")")) return Unexpected{*failure};
    auto panel = panels.find(uuid);
    if (panel == panels.end()) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::unsupported(uuid))};
    return panel->second.power;
  }
  Expected<void, PhysicalPanelError> setPower(const std::string& uuid, PhysicalPanelPower value) override {
    if (auto failure = record("setPower(" + uuid + ", " + panelModeName(value) + ")")) return Unexpected{*failure};
    auto panel = panels.find(uuid);
    if (panel == panels.end()) return Unexpected{PhysicalPanelError(PhysicalPanelFailure::unsupported(uuid))};
    const bool sleeping = value != PhysicalPanelPower::on;
    panel->second.power = sleeping && panel->second.readsAfterSleep ? *panel->second.readsAfterSleep : rawValue(value);
    return {};
  }
  Expected<void, PhysicalPanelError> preventIdleSystemSleep() override {
    if (auto failure = record("preventIdleSystemSleep")) return Unexpected{*failure};
    assertionHeld = true;
    return {};
  }
  void releaseIdleSystemSleep() override {
    record("releaseIdleSystemSleep");
    assertionHeld = false;
  }

 private:
  std::optional<PhysicalPanelError> record(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
    auto scripted = failures_.find(call);
    if (scripted == failures_.end() || scripted->second.empty()) return std::nullopt;
    auto error = std::move(scripted->second.front());
    scripted->second.pop_front();
    return error;
  }

  std::map<std::string, std::deque<PhysicalPanelError>> failures_;
};

}  // namespace tw::testing
