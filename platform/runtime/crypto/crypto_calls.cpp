#include "platform/runtime/crypto/crypto_calls.hpp"

#include <atomic>

namespace tw::platform::crypto {
namespace {

std::atomic<uint64_t> signatureCount{0};
std::atomic<uint64_t> agreementCount{0};

}  // namespace

CryptoCalls CryptoCalls::now() { return {signatureCount.load(), agreementCount.load()}; }

void CryptoCalls::countSignature() { ++signatureCount; }

void CryptoCalls::countAgreement() { ++agreementCount; }

}  // namespace tw::platform::crypto
