#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tw::platform::crypto {

using Sha1Digest = std::array<uint8_t, 20>;

// The SHA-1 digest of `bytes`. Only for naming certificates by the digest
// their pins and requirements already use; never for anything that must
// resist a chosen collision. A failure ends the process, as for SHA-256.
Sha1Digest sha1(std::span<const uint8_t> bytes);
Sha1Digest sha1(std::string_view bytes);

}  // namespace tw::platform::crypto
