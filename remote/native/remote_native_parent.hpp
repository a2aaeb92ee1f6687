#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tw {

namespace platform {
class CodeSigning;
}

// Whether a process may ask this helper for native writes: it must be the
// background agent of the same product, signed with the very certificate
// that signed the helper. Every problem answers false; nothing is cached, so
// each call reads both signatures anew.
//
// The running parent has no code identity that the kernel holds: its
// program is the file it runs, read while the process is pinned, and that
// file must carry a valid signature. Anchors are trusted from the Mac's own
// home folder, so a program of the same user that can add an anchor and sign
// with it passes too.
struct RemoteNativeParent {
  // `pid`, which must still be this process's parent once its program has
  // been read.
  static bool trusted(int32_t pid);

  // The same check for the helper whose executable is `helperExecutable`,
  // with `stillParent` asked once the program of `pid` has been read.
  static bool trusted(int32_t pid, const std::string& helperExecutable, const std::function<bool(pid_t)>& stillParent,
                      platform::CodeSigning& signing);

  // The requirement text a parent must meet for the helper's parent
  // identifier and leaf hash.
  static std::string requirementText(const std::string& parentIdentifier, const std::string& leafHash);
};

}  // namespace tw
