#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The monitor identity a virtual work display announces. The system knows a
// monitor again by these three numbers, so they depend on the display's
// identity alone.
struct RemoteWorkDisplayHardwareIdentity {
  uint32_t vendor = 0;
  uint32_t product = 0;
  uint32_t serial = 0;

  friend bool operator==(const RemoteWorkDisplayHardwareIdentity&,
                         const RemoteWorkDisplayHardwareIdentity&) = default;
};

// The work display a caller asks for. A plain value, never stored whole.
struct RemoteWorkDisplayConfiguration {
  // The vendor number of every work display: "TWK" in the low 24 bits.
  static constexpr uint32_t vendorNumber = 0x54574B;

  std::string identity;  // UUID text, either letter case
  uint32_t width = 1920;
  uint32_t height = 1080;
  std::optional<std::string> expectedAllocationToken;  // UUID text the allocation must carry

  // 640 to 3840 wide and 480 to 2160 high, both ends included.
  bool valid() const;

  // Product and serial are the first two big-endian words of the SHA-256 of
  // the identity's lower-case text, a 0 replaced by 1; never zero, never
  // fails. Letter case of the identity makes no difference.
  RemoteWorkDisplayHardwareIdentity hardwareIdentity() const;

  friend bool operator==(const RemoteWorkDisplayConfiguration&, const RemoteWorkDisplayConfiguration&) = default;
};

}  // namespace tw
