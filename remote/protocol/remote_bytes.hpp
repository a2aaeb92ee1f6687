#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The byte functions of the remote protocol: strict base64url, line-feed
// transcripts, SHA-256 ids and the UUID test. Every byte string has exactly
// one accepted text, so two texts never stand for one key, id or signature.
// Pure; safe from any thread.
struct RemoteBytes {
  // Base64 of RFC 4648 with "-" and "_" for "+" and "/", and no padding.
  static std::string encode(std::span<const uint8_t> bytes);
  static std::string encode(std::string_view bytes);

  // The bytes of a strict base64url text; with `count`, exactly that many.
  // Fails with protocolError for an empty text, any byte outside the
  // alphabet (padding and white space included), a length of 1 modulo 4,
  // unused bits that are not zero, or another count.
  static Expected<std::vector<uint8_t>, RemoteError> decode(std::string_view text,
                                                            std::optional<size_t> count = std::nullopt);

  // The fields joined by line feeds, with one more line feed at the end; no
  // fields give one line feed. A field holding a line feed or carriage return
  // fails with protocolError, so that no field can forge another line.
  static Expected<std::string, RemoteError> transcript(std::span<const std::string_view> fields);
  static Expected<std::string, RemoteError> transcript(std::initializer_list<std::string_view> fields) {
    return transcript(std::span<const std::string_view>(fields.begin(), fields.size()));
  }

  // encode of the SHA-256 digest of `bytes`: 43 characters.
  static std::string id(std::span<const uint8_t> bytes);

  // A lower-case UUID of version 4 and the RFC 4122 variant, in the
  // 36-character hyphenated form and no other.
  static bool uuid(std::string_view text);
};

}  // namespace tw
