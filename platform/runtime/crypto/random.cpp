#include "platform/runtime/crypto/random.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>

#include "base/hexadecimal.hpp"
#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

Expected<std::vector<uint8_t>> randomBytes(size_t count) {
  releaseThreadStateAtThreadEnd();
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
  std::array<uint8_t, 16> raw{};
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  return version4UuidText(raw, letters == LetterCase::upper ? UuidCase::upper : UuidCase::lower);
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
  return Hexadecimal::encode(*bytes);
}

}  // namespace tw::platform::crypto
