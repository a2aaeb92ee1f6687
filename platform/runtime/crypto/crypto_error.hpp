#pragma once

#include <string>

namespace tw::platform::crypto {

// A failure of the cryptographic wrapper: a key that is not valid, a
// signature or cipher operation the library refused, a tag that does not
// authenticate. The message is for this Mac's own diagnostics; it never holds
// key material.
struct CryptoError {
  std::string message;
  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

}  // namespace tw::platform::crypto
