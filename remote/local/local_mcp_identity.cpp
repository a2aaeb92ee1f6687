#include "remote/local/local_mcp_identity.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "bundle/app_bundle.hpp"
#include "links/controller_socket.hpp"
#include "links/signing_team.hpp"
#include "platform/mac/security/code_identity.hpp"

namespace tw {
namespace {

std::optional<std::string> realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The bundle this process runs from, when it carries an identifier: a copy
// run outside any bundle has no identity of its own and vouches for nobody.
std::optional<std::string> ownBundle() {
  const auto executable = realPathOf("/proc/self/exe");
  if (!executable) return std::nullopt;
  const auto bundle = platform::CodeIdentity::applicationOf(*executable);
  if (!bundle) return std::nullopt;
  const auto identifier = AppBundle::at(*bundle).identifier();
  if (!identifier || identifier->empty()) return std::nullopt;
  return bundle;
}

// The peer runs the executable its application's information dictionary
// names, not another program that lies in the same folder.
bool runsMainExecutable(const ControllerSocket::AuthenticatedPeer& peer) {
  const auto name = AppBundle::at(peer.installed.application).text("CFBundleExecutable");
  if (!name || name->empty()) return false;
  const auto main = realPathOf((std::filesystem::path(peer.installed.application) / "Contents/MacOS" / *name).string());
  return main && *main == peer.guest.executable;
}

// The application a bundle was installed with: the ".app" whose
// "Contents/Library/LoginItems/" holds it, else the bundle itself.
std::optional<std::string> installationRoot(const std::string& bundle) {
  const std::filesystem::path path(bundle);
  const auto loginItems = path.parent_path();
  const auto library = loginItems.parent_path();
  const auto contents = library.parent_path();
  const auto root = contents.parent_path();
  const bool nested = loginItems.filename() == "LoginItems" && library.filename() == "Library" &&
                      contents.filename() == "Contents" && root.extension() == ".app";
  return realPathOf(nested ? root.string() : bundle);
}

// Letters, digits, "-", "." and "/" only, so that no identifier can close a
// quoted requirement clause.
bool plainIdentifier(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '-' && c <= '9');
  });
}

}  // namespace

std::string LocalMCPIdentity::bridge(std::string_view root) {
  return (std::filesystem::path(root) / bridgeRelative).string();
}

std::string LocalMCPIdentity::endpoint(std::string_view rootID) {
  return (std::filesystem::path(ControllerSocket::endpoint(rootID)).parent_path() / socketName).string();
}

bool LocalMCPIdentity::matches(int fd, const std::string& application, std::string_view identifier) {
  try {
    // The peer runs as this user, pinned while its program was read, and
    // runs the program of `application`.
    const auto peer = ControllerSocket::authenticatedPeer(fd, application);
    if (!peer || !runsMainExecutable(*peer)) return false;
    if (std::find(acceptedIdentifiers.begin(), acceptedIdentifiers.end(), identifier) == acceptedIdentifiers.end()) {
      return false;
    }
    // The application on disk carries that identifier, under the build's team.
    if (!ControllerSocket::check(*peer, ControllerSocket::peerRequirement(identifier))) return false;
    // This process must have an identity of its own to pin the peer to.
    const auto own = ownBundle();
    if (!own || signingTeam().empty()) return false;
    if (!plainIdentifier(identifier)) return false;
    // Both ends belong to one installation, the counterpart here of being
    // signed with the very same leaf certificate.
    const auto ownRoot = installationRoot(*own);
    const auto peerRoot = installationRoot(peer->guest.application);
    return ownRoot && peerRoot && *ownRoot == *peerRoot;
  } catch (...) {
    return false;
  }
}

}  // namespace tw
