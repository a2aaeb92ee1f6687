#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mac/security/code_signing.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/clock/clock.hpp"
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

// What the checks work with besides the bundle. Each member left empty
// stands for this build and this Mac: the build's own signer, the Mac's code
// signing, the system clock for the tools' time limits.
struct VerificationContext {
  std::optional<SignerIdentity> signer;
  platform::CodeSigning* signing = nullptr;
  const platform::Clock* clock = nullptr;
  // Called with every file just before it is read and every folder just
  // before it is listed, so that a test sees what a check touched.
  std::function<void(const std::filesystem::path&)> touching;
  // Called between the two looks at an open file's status, so that a test
  // can change the file while it is being read.
  std::function<void(const std::filesystem::path&)> reading;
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

  // The largest information dictionary and provisioning profile read, and
  // the largest release description.
  static constexpr size_t infoMaximum = 1'048'576;
  static constexpr size_t descriptionMaximum = 16'384;
  // Every outside tool's time limit, in seconds.
  static constexpr double toolTimeout = 30;

  // Nothing, or verification when `condition` is false. The call site's line
  // is taken for a debugger's sake and not kept.
  static PublicUpdateResult<void> require(bool condition,
                                          std::source_location where = std::source_location::current());

  // The bytes of the regular file `file`, read so that nothing else can be
  // read in its place: one link, at most `maximum` bytes, the inode that was
  // looked at, and unchanged in size and times while it was read. Errors of
  // opening and reading pass through; the rest is verification.
  static PublicUpdateResult<std::string> regular(const std::filesystem::path& file, size_t maximum,
                                                 const VerificationContext& context = {});

  // The bundle's "Contents/Info.plist", XML or binary, with its values'
  // kinds: a dictionary, else verification.
  static PublicUpdateResult<platform::PropertyListValue> info(const std::filesystem::path& bundle,
                                                              const VerificationContext& context = {});

  // "CFBundleVersion": decimal digits without a leading zero or sign, below
  // 2^53.
  static PublicUpdateResult<int64_t> build(const std::filesystem::path& bundle,
                                           const VerificationContext& context = {});
  static std::optional<int64_t> buildNumber(const platform::PropertyListValue& info);

  // The designated requirement a maker-signed bundle of `identifier` has,
  // exactly as the platform's signing tool prints it.
  static std::string requirement(std::string_view identifier, std::string_view teamID = team());

  // The role's bundle at `bundle` is validly signed, nested code included,
  // by the signer's pinned leaf and team, as the role's identifier, with
  // exactly the role's entitlements and designated requirement.
  static PublicUpdateResult<void> signature(const std::filesystem::path& bundle, const Role& role,
                                            const VerificationContext& context = {});

  // The main bundle at `bundle` is a whole release build of `expectedPolicy`:
  // its dictionary, layout, every selected role's dictionary, profile,
  // signature and architecture, and under the current policy its source
  // revision and release description.
  static PublicUpdateResult<void> bundle(const std::filesystem::path& bundle, std::string_view expectedPolicy,
                                         const VerificationContext& context = {});

  // The staged `candidate` may replace the running `current`: both are whole
  // release builds (the running one on the legacy policy only when
  // `bootstrap`), the candidate is `expectedBuild` and newer than the
  // running one, with the same profiles, the expected version and minimum
  // system, notarized, and accepted for execution.
  static PublicUpdateResult<void> candidate(const std::filesystem::path& candidate,
                                            const std::filesystem::path& current, int64_t expectedBuild,
                                            const std::optional<std::string>& expectedVersion,
                                            const std::optional<std::string>& expectedMinimum, bool bootstrap,
                                            const VerificationContext& context = {});
};

}  // namespace tw
