#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "observation/display_panel_identity.hpp"
#include "platform/mac/displays/av_services.hpp"
#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/agent/physical_panel_transport.hpp"

namespace tw::platform {
class PowerAssertions;
}

namespace tw {

// The only code that touches the physical monitors in agent mode. It finds
// the external panels behind the display ports' AV services, reads and sets
// their MCCS power mode (VCP 0xD6) over DDC/CI, takes the idle-sleep
// assertion of a lease, and refuses every power write that the console
// session, the local panel profile, the trusted parent or, for a sleep, the
// forwarded authorization does not cover. Waking needs none of the last
// three, on purpose: it is always safe, and it must work behind a locked
// screen and after the owner is gone.
//
// One transport serves the one request of a worker or watchdog child and
// never changes it. It is used from one thread; its calls block (DDC waits
// of 10, 50, 160 and 80 ms) and are not reentrant. `power` and `setPower`
// use the endpoints of the last `inspect` and never discover again.
class PhysicalPanelNativeTransport final : public PhysicalPanelTransport {
 public:
  // The AV services' entry points that the platform's library offers. The
  // stand-in library is the AvServices facility itself: there is nothing to
  // open or close.
  struct Symbols {
    platform::AvServices* library = nullptr;
    bool create = false;
    bool edid = false;
    bool read = false;
    bool write = false;

    static Symbols resolve(platform::AvServices& library);
  };

  // One panel that discovery paired with exactly one AV service. The
  // endpoint owns its service (a plain value here, with nothing to release).
  struct Endpoint {
    uint32_t id = 0;  // the display number
    std::string uuid;
    DisplayPanelIdentity identity{0, 0, 0};
    platform::AvService service;
  };

  // What the transport reaches besides the environment of the panel checks.
  // Every member left empty is this process's own.
  struct Facilities {
    platform::AvServices* avServices = nullptr;
    platform::PowerAssertions* powerAssertions = nullptr;
    // The DDC waits; a real sleep when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  static constexpr std::string_view assertionName = "Bounded physical panel lease";

  // `forwardLive` answers whether the owner of the lease is still present.
  PhysicalPanelNativeTransport(PhysicalPanelRequest request, std::function<bool()> forwardLive,
                               RemotePhysicalPanelProvider::Environment environment, Facilities facilities);
  // The same with this process's own AV services, assertions and sleep.
  PhysicalPanelNativeTransport(
      PhysicalPanelRequest request, std::function<bool()> forwardLive,
      RemotePhysicalPanelProvider::Environment environment = RemotePhysicalPanelProvider::Environment::standard());
  // Releases an idle-sleep assertion that is still held.
  ~PhysicalPanelNativeTransport() override;
  PhysicalPanelNativeTransport(const PhysicalPanelNativeTransport&) = delete;
  PhysicalPanelNativeTransport& operator=(const PhysicalPanelNativeTransport&) = delete;

  // With `requireUnlocked`: this user's console session, unlocked, with the
  // same epoch and audit session, and the local profile still matching the
  // request. Without: the same user, session and audit session, on a console
  // that permits recovery (unlocked or locked).
  bool sameSession(uint32_t userID, const std::string& sessionID, const std::string& epoch, uint32_t auditID,
                   bool requireUnlocked) override;
  // The work display's state; workDisplayChanged when it is not listed, not
  // online and active, asleep, mirrored or without a mode.
  Expected<PhysicalPanelWorkState, PhysicalPanelError> workState(const std::string& uuid) override;
  // Discovers the panels again, then reads the panel's power mode.
  Expected<PhysicalPanelInfo, PhysicalPanelError> inspect(const std::string& uuid) override;
  Expected<uint16_t, PhysicalPanelError> power(const std::string& uuid) override;
  Expected<void, PhysicalPanelError> setPower(const std::string& uuid, PhysicalPanelPower value) override;
  // unsupported("idleSystemAssertion") while one is held or when none is granted.
  Expected<void, PhysicalPanelError> preventIdleSystemSleep() override;
  void releaseIdleSystemSleep() override;

  const std::map<std::string, Endpoint>& endpoints() const { return endpoints_; }
  uint32_t assertion() const { return assertion_; }

 private:
  // Rebuilds `endpoints_` from the online displays and the AV services.
  Expected<void, PhysicalPanelError> discover();
  // The endpoint of `uuid` once it proves that it still drives that panel.
  Expected<Endpoint, PhysicalPanelError> endpoint(const std::string& uuid) const;
  // The panel's current power value and its maximum.
  Expected<std::pair<uint16_t, uint16_t>, PhysicalPanelError> read(const Endpoint& endpoint) const;
  std::optional<DisplayPanelIdentity> serviceIdentity(const platform::AvService& service) const;
  // The console and parent that a sleep needs, and the console that a wake needs.
  bool unlockedGate();
  bool recoveryGate();
  // The owner still present and the request not yet over.
  bool ownerPresent() const;
  // A sleep of a request forwarded from a remote controller, under its
  // permit's profile guard.
  Expected<void, PhysicalPanelError> writeForwarded(const Endpoint& endpoint, std::span<const uint8_t> frame);
  Expected<void, PhysicalPanelError> writeFrame(const Endpoint& endpoint, std::span<const uint8_t> frame);
  void wait(std::chrono::milliseconds span) const;

  std::map<std::string, Endpoint> endpoints_;
  uint32_t assertion_ = 0;
  Symbols symbols_;
  const PhysicalPanelRequest request_;
  std::function<bool()> forwardLive_;
  const RemotePhysicalPanelProvider::Environment environment_;
  platform::PowerAssertions& powerAssertions_;
  std::function<void(std::chrono::milliseconds)> sleep_;
};

}  // namespace tw
