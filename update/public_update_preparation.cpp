#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/runtime/crypto/sha256.hpp"
#include "update/public_update_installation.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

using Verification = PublicUpdateVerification;

PublicUpdateResult<void> stopIfCancelled(const PublicUpdateInstallation::StopFlag& stopped) {
  if (stopped && stopped->load()) return Unexpected{PublicUpdateFailure(UpdateTaskCancelled{})};
  return {};
}

fs::path mainExecutable(const fs::path& bundle) { return bundle / "Contents/MacOS/Tarnwick"; }

// Both main executables read whole and the same bytes: the copy is the
// installed program and no other.
PublicUpdateResult<void> sameExecutable(const fs::path& current, const fs::path& installer,
                                        const VerificationContext& context) {
  const auto installed = Verification::regular(mainExecutable(current), PublicUpdateInstallation::executableMaximum,
                                               context);
  if (!installed) return Unexpected{installed.error()};
  const auto copied = Verification::regular(mainExecutable(installer), PublicUpdateInstallation::executableMaximum,
                                            context);
  if (!copied) return Unexpected{copied.error()};
  return Verification::require(platform::crypto::sha256(*installed) == platform::crypto::sha256(*copied));
}

}  // namespace

PublicUpdateResult<PublicUpdateInstallation::Prepared> PublicUpdateInstallation::prepare(
    const fs::path& operation, const fs::path& candidate, const fs::path& current, const PublicUpdateRelease& release,
    const Preparation& preparation) {
  const VerificationContext& context = preparation.context;
  if (auto go = stopIfCancelled(preparation.stopped); !go) return Unexpected{go.error()};
  const fs::path installed = target();
  // Only the copy in the applications folder updates itself.
  if (installed.empty() || current.lexically_normal() != installed) {
    return publicUpdateFailure(PublicUpdateError::location);
  }
  if (auto checked = checkDirectory(operation, true); !checked) return Unexpected{checked.error()};
  if (auto staged = Verification::candidate(candidate, current, release.build, release.version,
                                            release.minimumSystemVersion, false, context);
      !staged) {
    return Unexpected{staged.error()};
  }
  const fs::path moved = operation / "Tarnwick.app";
  if (std::rename(candidate.c_str(), moved.c_str()) != 0) return lastSystemFailure(errno);
  if (auto go = stopIfCancelled(preparation.stopped); !go) return Unexpected{go.error()};

  const fs::path installer = operation / "installer.app";
  if (auto copied = preparation.copy(current, installer); !copied) return Unexpected{copied.error()};
  if (auto go = stopIfCancelled(preparation.stopped); !go) return Unexpected{go.error()};
  if (auto whole = Verification::bundle(installer, Verification::policy, context); !whole) {
    return Unexpected{whole.error()};
  }
  const auto expected = Verification::build(current, context);
  if (!expected) return Unexpected{expected.error()};
  const auto copiedBuild = Verification::build(installer, context);
  if (!copiedBuild) return Unexpected{copiedBuild.error()};
  if (auto same = Verification::require(*expected == *copiedBuild); !same) return Unexpected{same.error()};
  if (auto same = sameExecutable(current, installer, context); !same) return Unexpected{same.error()};
  if (auto go = stopIfCancelled(preparation.stopped); !go) return Unexpected{go.error()};

  const fs::path executable = mainExecutable(installer);
  const auto identity = ExecutableIdentity::read(executable);
  if (!identity) return Unexpected{identity.error()};
  return Prepared{operation, executable, *expected, release, *identity};
}

}  // namespace tw
