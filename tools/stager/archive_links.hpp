#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/expected.hpp"
#include "tools/stager/archive_paths.hpp"

namespace tw {

// The folder that holds the payload path `name`: all but its last component.
std::string_view archiveFolder(std::string_view name);

// `path` lexically cleaned: "." components dropped, each ".." taking away
// the component before it, "." when nothing is left.
std::string cleanArchivePath(std::string_view path);

// The payload path that `linkPath` (a folder of the payload, "/" and a link's
// text) finally leads to, following the payload's own links on the way.
// `visiting` holds the links being followed, so that a chain back to one of
// them is "symlink cycle"; more than 256 of them is "symlink chain is too
// deep". Every step must stay inside the root ("symlink escapes payload"),
// pass through folders only ("symlink traverses a non-directory") and name a
// path of the archive ("dangling symlink target: %q").
Expected<std::string> resolveArchiveLink(const ArchivePaths& paths, std::string_view linkPath,
                                         std::unordered_set<std::string>& visiting);

// Refuses a folder that can be reached from within itself through a link,
// which would make a walk of the staged tree endless: "directory symlink
// cycle: %q". A link to a sibling or to a file is no cycle. Every link's
// `resolved` must be set.
Expected<void> checkArchiveCycles(const ArchivePaths& paths, std::string_view root);

}  // namespace tw
