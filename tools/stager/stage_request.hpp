#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "tools/stager/stage_policy.hpp"

namespace tw {

// One stage request: the archive to download, its size and digests, the
// folder inside it to stage, and the new directory that receives it. An
// absent optional member and an empty string mean the same.
struct StageRequest {
  static constexpr size_t maximumBytes = 65'536;
  static constexpr int64_t largestSize = 2'147'483'648;

  int64_t schema = 0;
  std::string url;
  int64_t size = 0;
  std::string sha512;       // standard padded base64 of 64 bytes
  std::string sha256;       // 64 lower-case hexadecimal digits; the public policy's
  std::string archiveRoot;  // the archive's one top-level folder to stage
  std::string destination;  // an absolute path this run creates
  std::string gitHubRepository;
  std::string gitHubToken;  // a secret: never logged or repeated
};

// Whether `text` is one JSON object whose members' values are scalars, none
// of them null, and no two of whose names are equal once decoded. A reader
// that kept the last of two equal names would check one value and use
// another; null would pass as absent.
bool uniqueStageObject(std::string_view text);

// Decodes exactly one JSON value from `text` into `request`: only the fixed
// names, in their exact letter case, each with its own type, the integers
// written as integers ("1000.0" is no size).
Expected<void> strictJSON(std::string_view text, StageRequest& request);

// The checks of every request, in their order, with the first refusal's
// text. `policy` gives the GitHub endpoints a pinned repository must use.
Expected<void> validateStageRequest(const StageRequest& request, const StagePolicy& policy);

// The public policy's further checks: an archive within `policy`'s size,
// the one root, no GitHub, and the one immutable address under
// `policy.releaseOrigin` whose digest element is the archive's SHA-256. The
// run reports each refusal as "invalid public stage request".
Expected<void> validatePublicStageRequest(const StageRequest& request, const StagePolicy& policy);

}  // namespace tw
