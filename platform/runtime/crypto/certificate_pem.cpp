#include "platform/runtime/crypto/certificate_pem.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

using Bio = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";
constexpr std::string_view kPemWhiteSpace = " \t\r\n";

// Frees what PEM_read_bio hands out.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

CryptoError pemRefusal(const char* reason) {
  ERR_clear_error();
  return {std::string("not one PEM certificate: ") + reason};
}

}  // namespace

Expected<std::string, CryptoError> certificatePem(std::string_view text) {
  releaseThreadStateAtThreadEnd();
  // The library's reader skips any text before a block and stops after the
  // first one, so what stands around it is checked here.
  const size_t first = text.find_first_not_of(kPemWhiteSpace);
  if (first == std::string_view::npos) return Unexpected{pemRefusal("the text is empty")};
  const std::string_view block = text.substr(first, text.find_last_not_of(kPemWhiteSpace) + 1 - first);
  if (!block.starts_with(kPemBegin) || !block.ends_with(kPemEnd)) {
    return Unexpected{pemRefusal("the text is not one certificate block with only white space around it")};
  }
  const bool anotherBegin = block.find("-----BEGIN", 1) != std::string_view::npos;
  if (anotherBegin || block.find("-----END") != block.size() - kPemEnd.size()) {
    return Unexpected{pemRefusal("the text holds more than one block")};
  }
  const std::string lines = std::string(block) + "\n";
  if (lines.size() > INT_MAX) return Unexpected{pemRefusal("the text is too long")};

  Bio input(BIO_new_mem_buf(lines.data(), static_cast<int>(lines.size())));
  if (!input) return Unexpected{cryptoFailure("PEM buffer")};
  PemBlock read;
  if (PEM_read_bio(input.get(), &read.name, &read.header, &read.data, &read.length) != 1) {
    return Unexpected{pemRefusal("its body does not decode")};
  }
  if (read.header[0] != '\0') return Unexpected{pemRefusal("the block carries headers")};
  const unsigned char* cursor = read.data;
  const Certificate certificate(d2i_X509(nullptr, &cursor, read.length));
  if (!certificate || cursor != read.data + read.length) {
    return Unexpected{pemRefusal("its body is not one X.509 certificate")};
  }

  Bio output(BIO_new(BIO_s_mem()));
  if (!output || PEM_write_bio(output.get(), "CERTIFICATE", "", read.data, read.length) <= 0) {
    return Unexpected{cryptoFailure("PEM encoding")};
  }
  char* written = nullptr;
  const long size = BIO_get_mem_data(output.get(), &written);
  return std::string(written, static_cast<size_t>(size));
}

}  // namespace tw::platform::crypto
