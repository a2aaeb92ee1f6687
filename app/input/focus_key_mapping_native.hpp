#pragma once

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "app/input/focus_key_mapping.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "platform/mac/input/hid_event_system.hpp"

namespace tw {

// The Do Not Disturb key's remap on the keyboards of this Mac, through the
// HID event system: finding the keyboards that can take it, installing it,
// removing it again, and the whole run of the child process that holds it.
// Keyboards are named across processes by their services' registry
// identifiers. Every call blocks and may run on any thread; nothing is kept
// between calls but whether the system's client functions are there.
class FocusKeyMappingNative {
 public:
  using RegistryIDs = std::vector<uint64_t>;

  explicit FocusKeyMappingNative(platform::HidEventSystem& events) : events_(events) {}
  FocusKeyMappingNative(const FocusKeyMappingNative&) = delete;
  FocusKeyMappingNative& operator=(const FocusKeyMappingNative&) = delete;

  // The remap on this process's Mac, for the life of the process.
  static FocusKeyMappingNative& system();

  // The event system's client functions, looked for once (safely from any
  // thread) and kept: none when the system library lacks one of them.
  platform::HidEventSystem* api();

  // The keyboards that can be remapped now; changes nothing.
  Expected<RegistryIDs, QuorvaneError> prepare();
  // Remaps the qualifying keyboards among `only` and gives those now
  // remapped. A keyboard whose write is refused and leaves its value as it was
  // is left out; any other failure first undoes what this call remapped.
  Expected<RegistryIDs, QuorvaneError> acquire(const std::set<uint64_t>& only);
  // Removes this program's entries from the services of `ids` (keyboards or
  // not); true when every step succeeded. The first failure ends the walk.
  bool release(const RegistryIDs& ids);

  // The child's run: reports the keyboards on `output`, waits for the go
  // byte 'g' on `input`, remaps them, reports again, and holds the remap
  // until `input` ends; then removes it and returns. Single-threaded.
  void hold(int input = STDIN_FILENO, int output = STDOUT_FILENO);

 private:
  using Services = std::vector<platform::HidServiceClient>;

  Expected<Services, QuorvaneError> openServices();
  // A qualifying service's registry identifier: a keyboard or consumer
  // control with a usable identifier.
  std::optional<uint64_t> qualifyingID(platform::HidEventSystem& api, const platform::HidServiceClient& service);
  // The service's key mapping, checked kind by kind.
  Expected<UserKeyMapping, QuorvaneError> mappings(platform::HidEventSystem& api,
                                                   const platform::HidServiceClient& service);
  bool write(platform::HidEventSystem& api, const platform::HidServiceClient& service, const UserKeyMapping& mapping);

  platform::HidEventSystem& events_;
  std::once_flag apiResolved_;
  bool apiPresent_ = false;
};

}  // namespace tw
