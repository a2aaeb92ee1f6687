#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"

namespace tw::platform::crypto {

// The one X.509 certificate that `text` holds in PEM form, written again in
// one form ("-----BEGIN CERTIFICATE-----", base64 lines of 64 characters, the
// certificate's own DER bytes), so the same certificate always gives the same
// text. Refuses text with no certificate, with more than one block or
// anything but white space around the block, a block of another kind or one
// with headers, and a body that is not base64 of exactly one DER certificate.
Expected<std::string, CryptoError> certificatePem(std::string_view text);

}  // namespace tw::platform::crypto
