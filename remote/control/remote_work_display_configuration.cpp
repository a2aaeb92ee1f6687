#include "remote/control/remote_work_display_configuration.hpp"

#include <algorithm>
#include <cctype>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {

bool RemoteWorkDisplayConfiguration::valid() const {
  return width >= 640 && width <= 3840 && height >= 480 && height <= 2160;
}

RemoteWorkDisplayHardwareIdentity RemoteWorkDisplayConfiguration::hardwareIdentity() const {
  // A text that is not a UUID still gets a stable identity of its own; the
  // checks that matter refuse such an identity before asking for this.
  std::string text = lowerCaseUuid(identity).value_or(identity);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto digest = platform::crypto::sha256(text);
  const auto word = [&](size_t at) {
    const uint32_t value = uint32_t{digest[at]} << 24 | uint32_t{digest[at + 1]} << 16 |
                           uint32_t{digest[at + 2]} << 8 | uint32_t{digest[at + 3]};
    return std::max<uint32_t>(value, 1);
  };
  return {vendorNumber, word(0), word(4)};
}

}  // namespace tw
