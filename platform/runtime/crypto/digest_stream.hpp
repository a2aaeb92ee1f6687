#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"

struct evp_md_ctx_st;

namespace tw::platform::crypto {

// A SHA-256 or SHA-512 digest fed piece by piece, for data that is never
// held whole (a download streamed to disk). Move-only.
class DigestStream {
 public:
  static Expected<DigestStream, CryptoError> sha256();
  static Expected<DigestStream, CryptoError> sha512();

  DigestStream(DigestStream&&) noexcept;
  DigestStream& operator=(DigestStream&&) noexcept;
  ~DigestStream();

  Expected<void, CryptoError> update(std::span<const uint8_t> piece);
  // The digest of everything fed; the stream takes no more pieces after it.
  Expected<std::vector<uint8_t>, CryptoError> finish();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  explicit DigestStream(std::unique_ptr<evp_md_ctx_st, ContextFree> context) : context_(std::move(context)) {}

  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// Whether two byte strings are equal, comparing every byte of equally long
// ones whatever differs first, so the time taken tells nothing of where.
bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace tw::platform::crypto
