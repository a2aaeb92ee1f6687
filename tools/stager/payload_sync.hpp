#pragma once

#include <string>

#include "base/expected.hpp"

namespace tw {

// Flushes the staged tree at `folder` to disk: every regular file, in the
// lexical order of a walk that follows no link, and then every folder, the
// last one walked first. A failed walk or a failed flush (or close) of a
// file is returned; the folders' flushes may fail unnoticed, as `syncDir`'s.
Expected<void> syncPayload(const std::string& folder);

// Flushes one folder to disk, ignoring every failure.
void syncDir(const std::string& folder);

}  // namespace tw
