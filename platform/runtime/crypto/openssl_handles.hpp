#pragma once

// Owning handles for the OpenSSL objects the wrapper uses. For the wrapper's
// own sources only: no header outside platform/runtime/crypto includes OpenSSL.

#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include "platform/runtime/crypto/crypto_error.hpp"

namespace tw::platform::crypto {

template <class T, void (*Free)(T*)>
struct OpenSslFree {
  void operator()(T* p) const { Free(p); }
};

using PkeyHandle = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using BigNumber = std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_free>>;
// For numbers that held a private scalar: cleared before they are freed.
using SecretNumber = std::unique_ptr<BIGNUM, OpenSslFree<BIGNUM, BN_clear_free>>;
using BigNumberContext = std::unique_ptr<BN_CTX, OpenSslFree<BN_CTX, BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, OpenSslFree<EC_GROUP, EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, OpenSslFree<EC_POINT, EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpenSslFree<OSSL_PARAM, OSSL_PARAM_free>>;

// A shared key from an owned one: copies of a key value share it.
inline std::shared_ptr<EVP_PKEY> sharedKey(PkeyHandle key) { return {key.release(), EVP_PKEY_free}; }

// The error of a failed library call: what the wrapper was doing, and the
// library's reason when it gave one. Clears the thread's error queue.
inline CryptoError cryptoFailure(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {what};
  const char* reason = ERR_reason_error_string(code);
  return {what + (reason ? std::string(": ") + reason : std::string())};
}

}  // namespace tw::platform::crypto
