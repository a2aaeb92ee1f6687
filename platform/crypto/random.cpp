#include "platform/crypto/random.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace tw::platform::crypto {

namespace {

std::string hexText(const uint8_t* bytes, size_t count, const char* digits) {
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

Expected<std::vector<uint8_t>> randomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t done = 0;
  while (done < count) {
    // RAND_bytes takes an int length; draw large requests in pieces.
    const size_t piece = std::min<size_t>(count - done, INT_MAX);
    if (RAND_bytes(bytes.data() + done, static_cast<int>(piece)) != 1) {
      return Unexpected{std::string("the random generator failed")};
    }
    done += piece;
  }
  return bytes;
}

Expected<std::string> randomUuid(LetterCase letters) {
  auto bytes = randomBytes(16);
  if (!bytes) return Unexpected{bytes.error()};
  auto& b = *bytes;
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const char* digits = letters == LetterCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const std::string hex = hexText(b.data(), b.size(), digits);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string newUuid(LetterCase letters) {
  auto uuid = randomUuid(letters);
  if (!uuid) {
    std::fprintf(stderr, "fatal: %s\n", uuid.error().c_str());
    std::abort();
  }
  return *std::move(uuid);
}

Expected<std::string> randomHex(size_t byteCount) {
  auto bytes = randomBytes(byteCount);
  if (!bytes) return Unexpected{bytes.error()};
  return hexText(bytes->data(), bytes->size(), "0123456789abcdef");
}

}  // namespace tw::platform::crypto
