#include "helper/core/machine_identity.hpp"

#include "bundle/app_build_scope.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

std::string machineIdentity() { return machineIdentity(platform::Host::system(), AppBuildScope::standardDefaults()); }

std::string machineIdentity(const platform::Host& host, platform::UserDefaults defaults) {
  if (auto hardware = host.platformUUID()) return *hardware;
  constexpr const char* kMachineIdentityKey = "machineIdentity";
  if (const auto stored = defaults.object(kMachineIdentityKey)) {
    const auto text = stored->find("string");
    if (text != stored->end() && text->is_string()) return text->get<std::string>();
  }
  // Random, never derived from anything on the machine that others could read.
  auto made = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  // Without a random source there is nothing worth keeping: the next call tries again.
  if (!made) return "00000000-0000-4000-8000-000000000000";
  (void)defaults.set(kMachineIdentityKey, platform::UserDefaults::Value{{"string", *made}});
  return *made;
}

}  // namespace tw
