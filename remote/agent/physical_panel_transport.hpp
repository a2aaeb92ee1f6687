#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_power.hpp"
#include "remote/agent/physical_panel_result.hpp"

namespace tw {

// The lease's only way to the panels, the console and the work display.
// Calls are synchronous and come from one thread at a time.
class PhysicalPanelTransport {
 public:
  virtual ~PhysicalPanelTransport() = default;

  // Whether the console session named by a request still holds. With
  // `requireUnlocked` it must also be a console open to work (unlocked);
  // without, it is asked only whether waking panels is still allowed.
  virtual bool sameSession(uint32_t userID, const std::string& sessionID, const std::string& epoch, uint32_t auditID,
                           bool requireUnlocked) = 0;
  virtual Expected<PhysicalPanelWorkState, PhysicalPanelError> workState(const std::string& uuid) = 0;
  virtual Expected<PhysicalPanelInfo, PhysicalPanelError> inspect(const std::string& uuid) = 0;
  virtual Expected<uint16_t, PhysicalPanelError> power(const std::string& uuid) = 0;
  virtual Expected<void, PhysicalPanelError> setPower(const std::string& uuid, PhysicalPanelPower value) = 0;
  // Keeps the Mac from idle system sleep while panels sleep.
  virtual Expected<void, PhysicalPanelError> preventIdleSystemSleep() = 0;
  virtual void releaseIdleSystemSleep() = 0;
};

// A transport that hears of every panel before it is put to sleep: the
// worker registers the panel with its watchdog and re-checks its
// authorisation there. A failing `beforeSleep` stops the write before it
// reaches the wrapped transport; waking never asks it.
class PhysicalPanelObservedTransport final : public PhysicalPanelTransport {
 public:
  using BeforeSleep =
      std::function<Expected<void, PhysicalPanelError>(const std::string& uuid, PhysicalPanelPower mode)>;

  // `base` must outlive this transport.
  PhysicalPanelObservedTransport(PhysicalPanelTransport& base, BeforeSleep beforeSleep)
      : base_(base), beforeSleep_(std::move(beforeSleep)) {}

  bool sameSession(uint32_t userID, const std::string& sessionID, const std::string& epoch, uint32_t auditID,
                   bool requireUnlocked) override {
    return base_.sameSession(userID, sessionID, epoch, auditID, requireUnlocked);
  }
  Expected<PhysicalPanelWorkState, PhysicalPanelError> workState(const std::string& uuid) override {
    return base_.workState(uuid);
  }
  Expected<PhysicalPanelInfo, PhysicalPanelError> inspect(const std::string& uuid) override {
    return base_.inspect(uuid);
  }
  Expected<uint16_t, PhysicalPanelError> power(const std::string& uuid) override { return base_.power(uuid); }
  Expected<void, PhysicalPanelError> setPower(const std::string& uuid, PhysicalPanelPower value) override;
  Expected<void, PhysicalPanelError> preventIdleSystemSleep() override { return base_.preventIdleSystemSleep(); }
  void releaseIdleSystemSleep() override { base_.releaseIdleSystemSleep(); }

 private:
  PhysicalPanelTransport& base_;
  BeforeSleep beforeSleep_;
};

}  // namespace tw
