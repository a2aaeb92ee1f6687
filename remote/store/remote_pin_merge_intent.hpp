#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The durable plan of one external pin merge, written before the merge
// touches the keychain item or the authority file, so that the next recovery
// can finish or undo a merge whose process died half-way: which authority
// tag and record commitment it starts from and which it ends with, and the
// pending tag the authority file holds while the item changes. The pending
// tag is derived from the other fields, never chosen. Plain value; pure.
struct RemotePinMergeIntent {
  int64_t v = 1;
  std::string operation;  // lower-case version-4 UUID, fresh for each merge
  std::string oldTag;
  std::string newTag;
  std::string pendingTag;  // "p1." and 43 base64url characters
  std::string oldRecordHash;
  std::string newRecordHash;

  // An intent with v 1 and its pending tag, validated.
  static Expected<RemotePinMergeIntent, RemoteError> create(std::string operation, std::string oldTag,
                                                            std::string newTag, std::string oldRecordHash,
                                                            std::string newRecordHash);

  // The pending tag of these fields: "p1." and base64url of the SHA-256 of
  // the compact JSON array of the label "TWK-REMOTE-PIN-MERGE/1", operation,
  // oldRecordHash, newRecordHash, oldTag and newTag, slashes unescaped.
  static Expected<std::string, RemoteError> pendingTagOf(const std::string& operation, const std::string& oldTag,
                                                         const std::string& newTag, const std::string& oldRecordHash,
                                                         const std::string& newRecordHash);

  // v 1, a lower-case version-4 operation, three different tags, two
  // different commitments, the pending tag recomputed (each storage); then
  // the four tags and commitments base64url of 32 bytes (the decoder's
  // failure).
  Expected<void, RemoteError> validate() const;

  // The file's form: one compact object, keys in ascending order.
  Expected<std::string, RemoteError> encode() const;

  friend bool operator==(const RemotePinMergeIntent&, const RemotePinMergeIntent&) = default;
};

}  // namespace tw
