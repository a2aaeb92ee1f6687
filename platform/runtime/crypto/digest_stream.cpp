#include "platform/runtime/crypto/digest_stream.hpp"

#include <openssl/crypto.h>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

namespace {

Expected<DigestContext, CryptoError> startedDigest(const EVP_MD* kind) {
  releaseThreadStateAtThreadEnd();
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) {
    return Unexpected{cryptoFailure("digest start")};
  }
  return context;
}

}  // namespace

void DigestStream::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Expected<DigestStream, CryptoError> DigestStream::sha256() {
  auto context = startedDigest(EVP_sha256());
  if (!context) return Unexpected{context.error()};
  return DigestStream(std::unique_ptr<evp_md_ctx_st, ContextFree>(context->release()));
}

Expected<DigestStream, CryptoError> DigestStream::sha512() {
  auto context = startedDigest(EVP_sha512());
  if (!context) return Unexpected{context.error()};
  return DigestStream(std::unique_ptr<evp_md_ctx_st, ContextFree>(context->release()));
}

DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;
DigestStream::~DigestStream() = default;

Expected<void, CryptoError> DigestStream::update(std::span<const uint8_t> piece) {
  if (!context_) return Unexpected{CryptoError{"digest already finished"}};
  if (EVP_DigestUpdate(context_.get(), piece.data(), piece.size()) != 1) return Unexpected{cryptoFailure("digest update")};
  return {};
}

Expected<std::vector<uint8_t>, CryptoError> DigestStream::finish() {
  if (!context_) return Unexpected{CryptoError{"digest already finished"}};
  std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1;
  context_.reset();
  if (!done) return Unexpected{cryptoFailure("digest finish")};
  digest.resize(length);
  return digest;
}

bool constantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tw::platform::crypto
