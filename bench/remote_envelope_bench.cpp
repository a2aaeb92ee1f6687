// Cost of sealing and opening a remote envelope of 1 KiB and of 61,440 bytes,
// as a ratio to the same raw OpenSSL calls timed in the same run: for a
// seal, key agreement, HKDF, AES-256-GCM encryption and ECDSA signing; for an
// open, verification, key agreement, HKDF and decryption. The ratio is what
// the JSON-free transcript, base64url and the envelope's checks add.

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/byte_span.hpp"
#include "remote/protocol/remote_envelope.hpp"

namespace {

using tw::RemoteEnvelope;
using tw::RemoteIdentity;
using tw::RemotePin;

constexpr int64_t kNow = 1'700'000'000;
const std::string kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

std::array<uint8_t, 32> scalar(uint8_t value) {
  std::array<uint8_t, 32> out{};
  out[31] = value;
  return out;
}

struct Parties {
  RemoteIdentity host = RemoteIdentity::fromScalars(scalar(5), scalar(6)).value();
  RemoteIdentity controller = RemoteIdentity::fromScalars(scalar(7), scalar(8)).value();
  RemotePin hostPin{host.signKey(), host.boxKey(), {tw::RemoteCapability::statusRead}, std::nullopt};
  RemotePin controllerPin{controller.signKey(), controller.boxKey(), {tw::RemoteCapability::statusRead}, std::nullopt};

  RemoteEnvelope seal(const std::vector<uint8_t>& payload) const {
    return RemoteEnvelope::seal(payload, {.kind = "request",
                                          .host = host.id(),
                                          .to = hostPin,
                                          .sourceEpoch = "AAAAAAAAAAAAAAAAAAAAAA",
                                          .destinationEpoch = "AQEBAQEBAQEBAQEBAQEBAQ",
                                          .cap = tw::RemoteCapability::statusRead,
                                          .identity = controller,
                                          .now = kNow,
                                          .id = kId})
        .value();
  }
};

const Parties& parties() {
  static const Parties shared;
  return shared;
}

// The raw calls of one envelope, without the envelope around them.
struct RawCalls {
  tw::platform::crypto::P256PrivateKey ownAgreement;
  tw::platform::crypto::P256PublicKey peerAgreement;
  tw::platform::crypto::P256PrivateKey signing;
  tw::platform::crypto::P256PublicKey verifying;
  std::string header = std::string(320, 'h');
  std::array<uint8_t, 12> nonce{};

  std::array<uint8_t, 32> agreeAndDerive() const {
    std::array<uint8_t, 32> shared{};
    size_t size = shared.size();
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(ownAgreement.native(), nullptr);
    EVP_PKEY_derive_init(derive);
    EVP_PKEY_derive_set_peer(derive, peerAgreement.native());
    EVP_PKEY_derive(derive, shared.data(), &size);
    EVP_PKEY_CTX_free(derive);

    std::array<uint8_t, 32> key{};
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kId.data()), kId.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(header.data()), header.size()),
        OSSL_PARAM_construct_end()};
    EVP_KDF_derive(context, key.data(), key.size(), params);
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return key;
  }

  // Encrypts with a fresh nonce, or decrypts with the last one.
  std::vector<uint8_t> gcm(bool encrypt, const std::array<uint8_t, 32>& key, const std::vector<uint8_t>& in) {
    if (encrypt) RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    std::vector<uint8_t> out(in.size() + 16);
    int written = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(context, EVP_aes_256_gcm(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr);
    EVP_CipherUpdate(context, nullptr, &written, reinterpret_cast<const uint8_t*>(header.data()),
                     static_cast<int>(header.size()));
    EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(context, out.data() + written, &written);
    EVP_CIPHER_CTX_free(context);
    return out;
  }

  std::vector<uint8_t> sign(const std::vector<uint8_t>& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 80;
    std::vector<uint8_t> signature(size);
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, signing.native());
    EVP_DigestSign(context, signature.data(), &size, message.data(), message.size());
    EVP_MD_CTX_free(context);
    signature.resize(size);
    return signature;
  }

  void verify(const std::vector<uint8_t>& signature, const std::vector<uint8_t>& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, verifying.native());
    benchmark::DoNotOptimize(
        EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()));
    EVP_MD_CTX_free(context);
  }
};

RawCalls rawCalls() {
  const Parties& p = parties();
  return {p.controller.agreement(), p.host.agreement().publicKey(), p.controller.signing(),
          p.controller.signing().publicKey()};
}

// Mean seconds of `work`, over enough repetitions to fill 50 ms.
template <class Work>
double secondsPer(Work&& work) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = Clock::now();
  do {
    work();
    ++runs;
  } while (Clock::now() - start < std::chrono::milliseconds(50));
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

void BM_RemoteEnvelopeSeal(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'p');
  const Parties& p = parties();
  for (auto _ : state) benchmark::DoNotOptimize(p.seal(payload));
  // The baseline is timed right beside the case, under the same load.
  RawCalls raw = rawCalls();
  const auto sealRaw = [&] {
    const auto ciphertext = raw.gcm(true, raw.agreeAndDerive(), payload);
    benchmark::DoNotOptimize(raw.sign(ciphertext));
  };
  const auto sealEnvelope = [&] { benchmark::DoNotOptimize(p.seal(payload)); };
  secondsPer(sealRaw);
  state.counters["vs_openssl"] = secondsPer(sealEnvelope) / secondsPer(sealRaw);
}

void BM_RemoteEnvelopeOpen(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 'p');
  const Parties& p = parties();
  const RemoteEnvelope envelope = p.seal(payload);
  for (auto _ : state) benchmark::DoNotOptimize(envelope.open(p.host, p.controllerPin, kNow));
  RawCalls raw = rawCalls();
  const auto ciphertext = raw.gcm(true, raw.agreeAndDerive(), payload);
  const auto signature = raw.sign(ciphertext);
  const auto openRaw = [&] {
    raw.verify(signature, ciphertext);
    benchmark::DoNotOptimize(raw.gcm(false, raw.agreeAndDerive(), ciphertext));
  };
  const auto openEnvelope = [&] { benchmark::DoNotOptimize(envelope.open(p.host, p.controllerPin, kNow)); };
  secondsPer(openRaw);
  state.counters["vs_openssl"] = secondsPer(openEnvelope) / secondsPer(openRaw);
}

BENCHMARK(BM_RemoteEnvelopeSeal)->Arg(1024)->Arg(61'440)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteEnvelopeOpen)->Arg(1024)->Arg(61'440)->Unit(benchmark::kMicrosecond);

}  // namespace
