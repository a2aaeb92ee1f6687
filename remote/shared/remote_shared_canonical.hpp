#pragma once

#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The one written form of the shared-authority records, in files and in
// their digests: compact, members sorted by byte order at every depth, "/"
// written "\/". Stored markers and peers agree on it byte for byte.
struct RemoteSharedCanonical {
  static Expected<std::string, RemoteError> encode(const json::Json& record);
};

}  // namespace tw
