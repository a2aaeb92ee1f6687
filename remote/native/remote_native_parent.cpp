#include "remote/native/remote_native_parent.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "base/hexadecimal.hpp"
#include "platform/mac/security/code_identity.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/runtime/crypto/sha1.hpp"

namespace tw {

namespace {

constexpr std::string_view kHelperSuffix = ".helper";
constexpr std::string_view kBackgroundSuffix = ".background";

bool isParentIdentifierByte(char c) {
  return c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isTeamByte(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool RemoteNativeParent::trusted(int32_t pid) {
  if (pid < 2) return false;
  return trusted(pid, platform::CodeIdentity::ownExecutable().value_or(""),
                 [](pid_t parent) { return ::getppid() == parent; },
                 platform::CodeSigning::system());
}

bool RemoteNativeParent::trusted(int32_t pid, const std::string& helperExecutable,
                                 const std::function<bool(pid_t)>& stillParent, platform::CodeSigning& signing) {
  if (pid < 2 || helperExecutable.empty()) return false;
  const auto own = signing.staticInfo(helperExecutable);
  if (!own) return false;
  const std::string& identifier = own->identifier;
  if (!identifier.ends_with(kHelperSuffix) || own->leafCertificate.empty() || own->team.empty()) return false;
  const std::string parentIdentifier =
      identifier.substr(0, identifier.size() - kHelperSuffix.size()) + std::string(kBackgroundSuffix);
  if (!std::all_of(parentIdentifier.begin(), parentIdentifier.end(), isParentIdentifierByte)) return false;
  if (!std::all_of(own->team.begin(), own->team.end(), isTeamByte)) return false;
  const std::string leafHash = Hexadecimal::encode(platform::crypto::sha1(own->leafCertificate));

  const auto requirement = platform::CodeSigning::requirement(requirementText(parentIdentifier, leafHash));
  if (!requirement) return false;
  // The parent's program is read while the process is pinned, and the
  // process must still be this one's parent afterwards, so that a process
  // id handed on to another program cannot pass.
  const auto parentExecutable = platform::CodeIdentity::runningExecutable(pid);
  if (!parentExecutable || !stillParent(pid)) return false;
  return bool(signing.validate(*parentExecutable, *requirement, {true, true, true}));
}

std::string RemoteNativeParent::requirementText(const std::string& parentIdentifier, const std::string& leafHash) {
  return "anchor apple generic and identifier \"" + parentIdentifier + "\" and certificate leaf = H\"" + leafHash +
         "\"";
}

}  // namespace tw
