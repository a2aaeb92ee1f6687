#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::platform {

// Replaces the file at `path` with `bytes` so that readers see either the old
// or the new content, never a mix: the bytes go to a temporary file in the same
// folder, created with `mode` before the first byte is written, which is
// flushed with fsync and renamed over `path`; the folder is then flushed too.
// On any failure the temporary file is removed and `path` is left as it was.
Expected<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace tw::platform
