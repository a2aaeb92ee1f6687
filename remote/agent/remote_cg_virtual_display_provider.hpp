#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mac/displays/virtual_displays.hpp"
#include "remote/agent/remote_work_display_provider.hpp"

namespace tw {

namespace platform {
class Displays;
}  // namespace platform

// The system's work display provider, over the private virtual-display
// classes. Before it calls anything it checks that every class and method it
// sends to exists with exactly the types it sends, so that a changed private
// interface makes the feature unavailable instead of calling a method with
// the wrong types. A display exists for as long as the provider holds its
// object; the provider holds at most one, and releasing the provider
// removes it.
//
// `create`, `observe` and `destroy` may come from any thread and run one at a
// time under a lock that is not recursive: the admission of `create` runs
// under it and must never call back into the provider.
class RemoteCGVirtualDisplayProvider final : public RemoteWorkDisplayProvider {
 public:
  // The classes and displays of this process's Mac.
  RemoteCGVirtualDisplayProvider();
  // `system` and `displays` must outlive the provider.
  RemoteCGVirtualDisplayProvider(platform::VirtualDisplays& system, const platform::Displays& displays);
  ~RemoteCGVirtualDisplayProvider() override;

  RemoteCGVirtualDisplayProvider(const RemoteCGVirtualDisplayProvider&) = delete;
  RemoteCGVirtualDisplayProvider& operator=(const RemoteCGVirtualDisplayProvider&) = delete;

  // Whether the classes are as expected; makes nothing and caches nothing.
  // The first mismatch, in ascending order of class and then selector names,
  // decides the reason.
  static RemoteWorkDisplayEligibility readOnlyEligibility();
  static RemoteWorkDisplayEligibility readOnlyEligibility(const platform::VirtualDisplays& system);

  RemoteWorkDisplayEligibility eligibility() override;
  // With an admission that admits everything.
  Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(
      const RemoteWorkDisplayConfiguration& configuration) override;
  Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(const RemoteWorkDisplayConfiguration& configuration,
                                                              const RemoteWorkDisplayAdmission& admission) override;
  Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> observe(
      const RemoteWorkDisplayAllocation& allocation) override;
  void destroy(const RemoteWorkDisplayAllocation& allocation) override;

 private:
  struct Entry {
    std::unique_ptr<platform::VirtualDisplay> object;  // the display lives as long as this does
    RemoteWorkDisplayConfiguration configuration;
    uint32_t displayID = 0;                   // fixed at creation
    std::optional<std::string> observedUUID;  // fixed by the first observation
  };

  Expected<RemoteWorkDisplayAllocation, RemoteFailure> createLocked(const RemoteWorkDisplayConfiguration& configuration,
                                                                    const RemoteWorkDisplayAdmission& admission);
  Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> observeLocked(
      const RemoteWorkDisplayAllocation& allocation);

  platform::VirtualDisplays& system_;
  const platform::Displays& displays_;
  std::mutex lock_;
  std::map<std::string, Entry> entries_;  // by allocation token
};

}  // namespace tw
