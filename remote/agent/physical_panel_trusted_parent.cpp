#include "remote/agent/physical_panel_trusted_parent.hpp"

#include "platform/mac/security/code_identity.hpp"
#include "platform/mac/security/code_signing.hpp"

namespace tw::RemotePhysicalPanelProvider {

bool trustedParent(int32_t pid) {
  if (pid < 2) return false;
  const auto own = platform::CodeIdentity::ownExecutable();
  if (!own) return false;
  return trustedParent(pid, *own, platform::CodeSigning::system());
}

bool trustedParent(int32_t pid, const std::string& ownExecutable, platform::CodeSigning& signing) {
  if (pid < 2 || ownExecutable.empty()) return false;
  if (!signing.check(ownExecutable, {.deep = true})) return false;
  const auto own = signing.staticInfo(ownExecutable);
  if (!own || own->team.empty() || own->leafCertificate.empty()) return false;
  const auto requirement = platform::CodeSigning::requirement(own->designatedRequirement);
  if (!requirement) return false;

  // The other program is read while its process is pinned, so that a process
  // id handed on to another program cannot lend it its identity.
  const auto executable = platform::CodeIdentity::runningExecutable(pid);
  if (!executable) return false;
  const auto other = signing.staticInfo(*executable);
  if (!other || other->team != own->team || other->leafCertificate.empty() ||
      other->leafCertificate != own->leafCertificate) {
    return false;
  }
  if (!signing.validate(*executable, *requirement, {.strict = true})) return false;
  // Still the same process running the same program once the check is over:
  // one that ended meanwhile is no parent to trust.
  const auto after = platform::CodeIdentity::runningExecutable(pid);
  return after && *after == *executable;
}

}  // namespace tw::RemotePhysicalPanelProvider
