#pragma once

#include <cstdint>

namespace tw::platform::crypto {

// How many public-key operations this process has run. Checks that must
// refuse hostile input before any costly work show it with these counts.
struct CryptoCalls {
  uint64_t signatures = 0;  // ECDSA signs and verifications
  uint64_t agreements = 0;  // key agreements

  static CryptoCalls now();
  static void countSignature();
  static void countAgreement();
};

}  // namespace tw::platform::crypto
