#include "remote/native/remote_authority.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/native/remote_durable_file.hpp"
#include "remote/native/remote_lock_file.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/relay/remote_deployment.hpp"

namespace tw {

namespace {

constexpr std::string_view kPendingTagPrefix = "p1.";
constexpr size_t kPlainTagLength = 43;

Unexpected<RemoteError> authorityFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// A plain tag (base64url of 32 bytes) or a pending one ("p1." and a plain one).
Expected<void, RemoteError> checkAuthorityTagForm(std::string_view tag) {
  std::string_view value = tag;
  if (value.starts_with(kPendingTagPrefix)) value.remove_prefix(kPendingTagPrefix.size());
  if (!RemoteBytes::decode(value, 32)) return authorityFailure(RemoteFailure::protocolError);
  return {};
}

// One pin's line of the tag's transcript: its keys, its capabilities sorted
// by name, and its control version when it has one.
std::string authorityPinText(const RemotePin& pin) {
  std::vector<std::string_view> caps;
  for (const auto capability : pin.caps) caps.push_back(rawValue(capability));
  std::sort(caps.begin(), caps.end());
  std::string text = pin.signKey + ":" + pin.boxKey + ":";
  for (size_t i = 0; i < caps.size(); ++i) {
    if (i > 0) text += ",";
    text += caps[i];
  }
  if (pin.controlVersion) text += ":controls=" + std::to_string(*pin.controlVersion);
  return text;
}

std::string joinedPath(const std::string& directory, std::string_view name) {
  return directory + "/" + std::string(name);
}

}  // namespace

Expected<std::string, RemoteError> RemoteAuthority::tag(const RemoteConfiguration& configuration) {
  const auto identity = configuration.identity();
  if (!identity) return Unexpected{identity.error()};

  std::vector<const RemotePin*> pins;
  for (const auto& pin : configuration.pins) pins.push_back(&pin);
  // Stable, so that pins sharing an id keep their stored order.
  std::stable_sort(pins.begin(), pins.end(), [](const RemotePin* a, const RemotePin* b) { return a->id() < b->id(); });
  std::string joined;
  for (size_t i = 0; i < pins.size(); ++i) {
    if (i > 0) joined += "|";
    joined += authorityPinText(*pins[i]);
  }

  // The token itself never enters the transcript, only its digest.
  const std::string tokenDigest = RemoteBytes::encode(platform::crypto::sha256(configuration.nativeToken));
  const std::string id = identity->id();
  const std::string boxKey = identity->boxKey();
  const auto transcript = RemoteBytes::transcript({configuration.origin, tokenDigest, id, boxKey,
                                                   configuration.enabled ? "enabled" : "disabled",
                                                   configuration.revision, joined});
  if (!transcript) return Unexpected{transcript.error()};
  return RemoteBytes::encode(platform::crypto::sha256(*transcript));
}

Expected<void, RemoteError> RemoteAuthority::write(std::string_view tag, const std::string& directory) {
  if (!RemoteBytes::decode(tag, 32)) return authorityFailure(RemoteFailure::protocolError);
  return withWriter(directory, nullptr, [&] { return writeUnlocked(tag, directory, nullptr); });
}

Expected<void, RemoteError> RemoteAuthority::replace(std::string_view expected, std::string_view replacement,
                                                     const std::string& directory, const RemoteAdmission& admission) {
  if (auto form = checkAuthorityTagForm(expected); !form) return form;
  if (auto form = checkAuthorityTagForm(replacement); !form) return form;
  return withWriter(directory, admission, [&]() -> Expected<void, RemoteError> {
    const auto origins = RemoteDeployment::origins();
    if (!origins) return Unexpected{origins.error()};
    const auto held = RemotePrivateFile::read(joinedPath(directory, origins->storage.authorityFile),
                                              {expected.size(), expected.size()});
    if (!held || *held != expected) return authorityFailure(RemoteFailure::conflict);
    if (auto admitted = admit(admission); !admitted) return admitted;
    return writeUnlocked(replacement, directory, admission);
  });
}

bool RemoteAuthority::matches(std::string_view tag, const std::string& directory,
                              const std::optional<std::string>& localID) {
  std::string path;
  if (localID) {
    if (!RemoteBytes::uuid(*localID)) return false;
    path = joinedPath(joinedPath(directory, localAuthoritiesFolder), *localID);
  } else {
    const auto origins = RemoteDeployment::origins();
    if (!origins) return false;
    path = joinedPath(directory, origins->storage.authorityFile);
  }
  const auto held = RemotePrivateFile::read(path, {kPlainTagLength, kPlainTagLength});
  return held && *held == tag;
}

Expected<void, RemoteError> RemoteAuthority::withWriter(const std::string& directory,
                                                        const RemoteAdmission& admission, const Body& body) {
  // Nothing is touched for a build without a deployment.
  if (const auto origins = RemoteDeployment::origins(); !origins) return Unexpected{origins.error()};
  // An existing D is taken as it is: the files in it are checked, not D.
  if (auto made = platform::makeDirectories(directory); !made) {
    return Unexpected{RemoteError(RemoteError::Platform{made.error()})};
  }
  auto lock = openRemoteLockFile(joinedPath(directory, writeLockName));
  if (!lock) return Unexpected{lock.error()};
  if (auto locked = lock->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce); !locked) {
    return authorityFailure(locked.error().kind == platform::LockError::Kind::busy ? RemoteFailure::busy
                                                                                  : RemoteFailure::storage);
  }
  if (auto admitted = admit(admission); !admitted) return admitted;
  return body();
  // The lock goes with its descriptor, on every path.
}

Expected<void, RemoteError> RemoteAuthority::writeUnlocked(std::string_view tag, const std::string& directory,
                                                           const RemoteAdmission& admission) {
  if (auto form = checkAuthorityTagForm(tag); !form) return form;
  const auto origins = RemoteDeployment::origins();
  if (!origins) return Unexpected{origins.error()};
  // The new tag is in place once the rename is done; a failure to make its
  // name durable is still reported, and callers must not assume the old tag
  // then.
  return RemoteDurableFile::replace(
      directory, ".authority-" + platform::crypto::newUuid(platform::crypto::LetterCase::lower),
      origins->storage.authorityFile, tag, admission);
}

}  // namespace tw
