#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform::crypto {

// Bytes from the operating system's cryptographic generator (through OpenSSL).
// Fails only when the generator cannot be seeded.
Expected<std::vector<uint8_t>> randomBytes(size_t count);

enum class LetterCase { upper, lower };

// A random version-4 UUID in canonical text form (8-4-4-4-12 hexadecimal digits).
Expected<std::string> randomUuid(LetterCase letters = LetterCase::upper);

// A random version-4 UUID for a record that must have one (a new peer, a trace
// session). A machine whose secure generator cannot be seeded cannot make
// identifiers that others can trust, so this ends the process instead.
std::string newUuid(LetterCase letters = LetterCase::upper);

// Lower-case hexadecimal text of random bytes: 2 * byteCount characters.
Expected<std::string> randomHex(size_t byteCount);

}  // namespace tw::platform::crypto
