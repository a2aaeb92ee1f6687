#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/public_update_failure.hpp"

namespace tw {

// Who must have signed a release build: the team identifier and the SHA-1
// of the maker's leaf certificate (40 upper-case hexadecimal digits). The
// checks take the build's own by default; a test may hand in another.
struct SignerIdentity {
  std::string team;
  std::string leaf;
  friend bool operator==(const SignerIdentity&, const SignerIdentity&) = default;
};

// Stateless checks that decide whether an application bundle on disk is a
// complete release build of this system, signed by the maker, before the
// self-update trusts it. Every failed condition is verification; only the
// errors of listing a folder, reading a link and opening or reading a file
// pass through as the platform's own.
struct PublicUpdateVerification {
  // The policy of current builds, which every candidate carries, and the one
  // of older builds, accepted only for the running bundle while it updates
  // itself onto the current one. A bundle states its policy in
  // `QuorvaneSigningPolicy`.
  static constexpr std::string_view policy = "xcode-cloud-developer-id-v3";
  static constexpr std::string_view legacyPolicy = "xcode-cloud-developer-id-v2";

  // The build's signing team and pinned leaf digest (build settings).
  static std::string_view team();
  static std::string_view leaf();
  static SignerIdentity signer() { return {std::string(team()), std::string(leaf())}; }

  // One bundle of a release build: its folder below the main bundle (empty
  // for the main bundle), the identifier its dictionary and signature carry,
  // its executable in "Contents/MacOS/", and whether it carries a
  // provisioning profile with the entitlements that go with it.
  struct Role {
    std::string path;
    std::string id;
    std::string executable;
    bool profile = false;
    friend bool operator==(const Role&, const Role&) = default;
  };

  // The six roles in the order the per-role checks take them: the nested
  // bundles first, the main bundle last. Made once, never changed.
  static const std::vector<Role>& roles();

  // The roles a bundle of `signingPolicy` holds: all six under `policy`;
  // under `legacyPolicy` all but the update stager, which older builds did
  // not have. Nothing for any other policy.
  static std::optional<std::vector<Role>> selectedRoles(std::string_view signingPolicy);

  // Called with each folder just before it is listed.
  using ListingObserver = std::function<void(const std::filesystem::path& folder)>;

  // Whether `bundle` has exactly the layout of a release build holding the
  // `selected` roles: reached through no link, the fixed entries of
  // "Contents/Helpers" and "Contents/Library/LoginItems", only the allowed
  // links with their exact texts, no nested bundle but the roles', only the
  // roles' executables as executable images or with an execute bit, no
  // second hard link, at most 20,000 items and 268,435,456 bytes of files.
  static PublicUpdateResult<void> inventory(const std::filesystem::path& bundle, const std::vector<Role>& selected,
                                            const ListingObserver& listing = {});
};

}  // namespace tw
