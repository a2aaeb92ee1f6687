#pragma once

#include <cstdint>
#include <string>

namespace tw::platform {
class CodeSigning;
}

namespace tw::RemotePhysicalPanelProvider {

// Whether process `pid` is a copy of this same signed application: this
// process's own program must be validly signed (deep check), both must be
// signed by the same team with the same leaf certificate, and the other
// program must meet this one's designated requirement under a strict check.
// A pid below 2, any error, an unsigned or invalid program, or a process
// that is gone before the check ends answers false. Nothing is cached.
//
// A process has no code identity that the kernel vouches for here: its
// program is the file it runs, read while the process is pinned. Anchors are
// trusted from the Mac's own home folder, so a program of the same user that
// can add an anchor and sign with it passes too; the check is weaker than the
// system's.
bool trustedParent(int32_t pid);

// The same check with this process's own program at `ownExecutable`, judged
// by `signing`.
bool trustedParent(int32_t pid, const std::string& ownExecutable, platform::CodeSigning& signing);

}  // namespace tw::RemotePhysicalPanelProvider
