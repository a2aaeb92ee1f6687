#include "platform/runtime/crypto/p256_key.hpp"

#include <openssl/core_names.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

constexpr char kGroupName[] = "prime256v1";

// The order n of the P-256 group, big-endian.
constexpr std::array<uint8_t, 32> kGroupOrder{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                              0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// 1 <= d < n: the range of private scalars.
bool inScalarRange(std::span<const uint8_t> scalar) {
  if (scalar.size() != kGroupOrder.size()) return false;
  if (std::all_of(scalar.begin(), scalar.end(), [](uint8_t b) { return b == 0; })) return false;
  return std::lexicographical_compare(scalar.begin(), scalar.end(), kGroupOrder.begin(), kGroupOrder.end());
}

[[noreturn]] void abortOnBrokenKey(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// d·G in X9.63 form: the public point that must accompany an imported scalar.
Expected<P256PublicBytes, CryptoError> publicPointOf(const BIGNUM* d) {
  const EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const BigNumberContext context(BN_CTX_new());
  if (!group || !context) return Unexpected{cryptoFailure("P-256 group")};
  const EcPoint point(EC_POINT_new(group.get()));
  P256PublicBytes out{};
  if (!point || EC_POINT_mul(group.get(), point.get(), d, nullptr, nullptr, context.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                         context.get()) != out.size()) {
    return Unexpected{cryptoFailure("P-256 public point")};
  }
  return out;
}

Expected<PkeyHandle, CryptoError> keyFromParams(int selection, const OSSL_PARAM* params, const char* what) {
  const PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) != 1) {
    return Unexpected{cryptoFailure(what)};
  }
  return PkeyHandle(key);
}

P256PublicBytes publicBytesOf(evp_pkey_st* key) {
  releaseThreadStateAtThreadEnd();
  P256PublicBytes out{};
  size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length) != 1 ||
      length != out.size() || out[0] != 0x04) {
    abortOnBrokenKey("a P-256 key without its public point");  // every key of this wrapper has one
  }
  return out;
}

// The group's parameters alone, built once and never changed: a public key
// copies them and then takes its point, which costs half of building the
// group from its name again for every key decoded.
const EVP_PKEY* groupParameters() {
  static const PkeyHandle parameters = [] {
    char name[] = "prime256v1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
                           OSSL_PARAM_construct_end()};
    auto made = keyFromParams(EVP_PKEY_KEY_PARAMETERS, params, "P-256 group");
    if (!made) abortOnBrokenKey("the P-256 group is missing from this OpenSSL");
    return std::move(*made);
  }();
  return parameters.get();
}

}  // namespace

Expected<P256PublicKey, CryptoError> P256PublicKey::fromX963(std::span<const uint8_t> bytes) {
  releaseThreadStateAtThreadEnd();
  if (bytes.size() != 65 || bytes[0] != 0x04) return Unexpected{CryptoError{"not an uncompressed P-256 point"}};
  // Taking the point decodes it, and refuses one off the curve.
  PkeyHandle key(EVP_PKEY_new());
  if (!key || EVP_PKEY_copy_parameters(key.get(), groupParameters()) != 1 ||
      EVP_PKEY_set1_encoded_public_key(key.get(), bytes.data(), bytes.size()) != 1) {
    return Unexpected{cryptoFailure("not a P-256 public key")};
  }
  // The quick check (coordinates in range, on the curve, not at infinity) is
  // the whole check for P-256: its cofactor is 1, so every such point is in
  // the group, and the full check's multiplication by the order, as costly as
  // a key agreement, proves nothing more.
  const PkeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
    return Unexpected{cryptoFailure("not a point on P-256")};
  }
  return P256PublicKey(sharedKey(std::move(key)));
}

P256PublicBytes P256PublicKey::x963() const { return publicBytesOf(key_.get()); }

Expected<P256PrivateKey, CryptoError> P256PrivateKey::generate() {
  releaseThreadStateAtThreadEnd();
  PkeyHandle key(EVP_EC_gen("P-256"));
  if (!key) return Unexpected{cryptoFailure("P-256 key generation")};
  return P256PrivateKey(sharedKey(std::move(key)));
}

Expected<P256PrivateKey, CryptoError> P256PrivateKey::generateCompactRepresentable() {
  auto key = generate();
  if (!key) return key;
  const P256PublicBytes point = key->publicX963();
  // p, the field prime of P-256.
  static constexpr std::array<uint8_t, 32> kFieldPrime{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const BigNumber y(BN_bin2bn(point.data() + 33, 32, nullptr));
  const BigNumber p(BN_bin2bn(kFieldPrime.data(), 32, nullptr));
  const BigNumber flipped(BN_new());
  if (!y || !p || !flipped || BN_sub(flipped.get(), p.get(), y.get()) != 1) {
    return Unexpected{cryptoFailure("P-256 point arithmetic")};
  }
  if (BN_cmp(y.get(), flipped.get()) <= 0) return key;

  // n - d has the same x and the other y.
  const SecretBytes d = key->scalar();
  const SecretNumber secret(BN_secure_new());
  const BigNumber n(BN_bin2bn(kGroupOrder.data(), 32, nullptr));
  SecretBytes other(scalarSize);
  if (!secret || !n || !BN_bin2bn(d.data(), static_cast<int>(d.size()), secret.get()) ||
      BN_sub(secret.get(), n.get(), secret.get()) != 1 ||
      BN_bn2binpad(secret.get(), other.data(), static_cast<int>(other.size())) != static_cast<int>(other.size())) {
    return Unexpected{cryptoFailure("P-256 scalar arithmetic")};
  }
  return fromScalar(other.bytes());
}

Expected<P256PrivateKey, CryptoError> P256PrivateKey::fromScalar(std::span<const uint8_t> scalar) {
  releaseThreadStateAtThreadEnd();
  if (!inScalarRange(scalar)) return Unexpected{CryptoError{"not a P-256 private scalar"}};
  const SecretNumber d(BN_secure_new());
  if (!d || !BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get())) {
    return Unexpected{cryptoFailure("P-256 private scalar")};
  }
  const auto point = publicPointOf(d.get());
  if (!point) return Unexpected{point.error()};
  // A secure number is copied into a block that OSSL_PARAM_free wipes.
  const ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) != 1) {
    return Unexpected{cryptoFailure("P-256 private key parameters")};
  }
  const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  if (!params) return Unexpected{cryptoFailure("P-256 private key parameters")};
  auto key = keyFromParams(EVP_PKEY_KEYPAIR, params.get(), "not a P-256 private key");
  if (!key) return Unexpected{key.error()};
  return P256PrivateKey(sharedKey(std::move(*key)));
}

SecretBytes P256PrivateKey::scalar() const {
  releaseThreadStateAtThreadEnd();
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) abortOnBrokenKey("a P-256 key without its scalar");
  const SecretNumber d(raw);
  SecretBytes out(scalarSize);
  if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
    abortOnBrokenKey("a P-256 scalar longer than 32 bytes");
  }
  return out;
}

P256PublicBytes P256PrivateKey::publicX963() const { return publicBytesOf(key_.get()); }

P256PublicKey P256PrivateKey::publicKey() const {
  auto key = P256PublicKey::fromX963(publicX963());
  if (!key) abortOnBrokenKey("a P-256 key whose public point does not import");
  return *key;
}

}  // namespace tw::platform::crypto
