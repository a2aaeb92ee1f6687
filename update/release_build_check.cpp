// The whole-bundle check of a release build and the check of a staged
// candidate against the running application.

#include <sys/stat.h>

#include <QRegularExpression>
#include <QString>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/blank_text.hpp"
#include "remote/protocol/remote_json.hpp"
#include "update/client/public_update_release.hpp"
#include "update/public_update_process.hpp"
#include "update/public_update_verification.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Role = PublicUpdateVerification::Role;
using platform::PropertyListValue;

constexpr std::string_view kProfile = "Contents/embedded.provisionprofile";
constexpr std::string_view kDescription = "Contents/Resources/PublicUpdates.json";

fs::path roleBundle(const fs::path& bundle, const Role& role) {
  return role.path.empty() ? bundle : bundle / role.path;
}

// The text value of `key`, or none when it is missing or of another kind.
const std::string* infoText(const PropertyListValue& info, std::string_view key) {
  const auto found = info.find(key);
  if (found == info.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool infoTextIs(const PropertyListValue& info, std::string_view key, std::string_view value) {
  const std::string* text = infoText(info, key);
  return text && *text == value;
}

bool sameOptionalText(const std::string* a, const std::string* b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// Whether nothing at all, not even a dangling link, is at `path`.
bool nothingAt(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

const platform::Clock& clockOf(const VerificationContext& context) {
  return context.clock ? *context.clock : platform::Clock::system();
}

// What a current build says of where its releases come from.
nlohmann::json expectedDescription() {
  return {{"schema", 1},
          {"origin", PublicUpdateRelease::origin()},
          {"signingPolicy", PublicUpdateVerification::policy},
          {"archiveRoot", "Tarnwick.app"},
          {"architecture", "arm64"},
          {"maximumSize", PublicUpdateRelease::maximumSize}};
}

// Every condition one role's bundle must meet within the whole bundle.
PublicUpdateResult<void> checkRole(const fs::path& bundle, const Role& role, const PropertyListValue& mainInfo,
                                   int64_t mainBuild, const VerificationContext& context) {
  using Verification = PublicUpdateVerification;
  const fs::path at = roleBundle(bundle, role);
  const auto info = Verification::info(at, context);
  if (!info) return Unexpected{info.error()};
  const std::string name = role.id.ends_with(".local-mcp-bridge") ? "Tarnwick Local MCP Bridge" : role.executable;
  if (auto named = Verification::require(infoTextIs(*info, "CFBundleName", name) &&
                                         infoTextIs(*info, "CFBundleIdentifier", role.id) &&
                                         infoTextIs(*info, "CFBundleExecutable", role.executable));
      !named) {
    return named;
  }
  if (auto version = Verification::require(sameOptionalText(infoText(*info, "CFBundleShortVersionString"),
                                                            infoText(mainInfo, "CFBundleShortVersionString")));
      !version) {
    return version;
  }
  const auto build = Verification::buildNumber(*info);
  if (auto same = Verification::require(build && *build == mainBuild); !same) return same;

  if (role.profile) {
    const auto profile = Verification::regular(at / kProfile, Verification::infoMaximum, context);
    if (!profile) return Unexpected{profile.error()};
  } else if (auto none = Verification::require(nothingAt(at / kProfile)); !none) {
    return none;
  }

  if (auto signed_ = Verification::signature(at, role, context); !signed_) return signed_;
  const std::string executable = (at / "Contents/MacOS" / role.executable).string();
  const auto archs =
      PublicUpdateProcess::command("/usr/bin/lipo", {"-archs", executable}, Verification::toolTimeout, clockOf(context));
  if (!archs) return Unexpected{archs.error()};
  return Verification::require(trimmedText(*archs) == "arm64");
}

// A current build's own source revision and release description.
PublicUpdateResult<void> checkRelease(const fs::path& bundle, const PropertyListValue& mainInfo,
                                      const VerificationContext& context) {
  using Verification = PublicUpdateVerification;
  static const QRegularExpression revision(QRegularExpression::anchoredPattern("[a-f0-9]{40}"));
  const std::string* source = infoText(mainInfo, "QuorvaneSourceRevision");
  if (auto known = Verification::require(source && revision.match(QString::fromStdString(*source)).hasMatch());
      !known) {
    return known;
  }
  const auto bytes = Verification::regular(bundle / kDescription, Verification::descriptionMaximum, context);
  if (!bytes) return Unexpected{bytes.error()};
  const auto description = RemoteJSON::object(*bytes, Verification::descriptionMaximum);
  if (!description) return Unexpected{PublicUpdateFailure(description.error())};
  return Verification::require(nlohmann::json(*description) == expectedDescription());
}

}  // namespace

using Verification = PublicUpdateVerification;

PublicUpdateResult<void> Verification::bundle(const fs::path& bundle, std::string_view expectedPolicy,
                                              const VerificationContext& context) {
  const auto mainInfo = info(bundle, context);
  if (!mainInfo) return Unexpected{mainInfo.error()};
  const auto selected = selectedRoles(expectedPolicy);
  if (auto known = require(selected.has_value()); !known) return known;

  // A present but empty variant: a build that says it is no variant at all.
  if (auto kind = require(infoTextIs(*mainInfo, "QuorvaneDistribution", "commercial") &&
                          infoTextIs(*mainInfo, "QuorvaneBuildConfiguration", "release") &&
                          infoTextIs(*mainInfo, "QuorvaneBuildVariant", "") &&
                          infoTextIs(*mainInfo, "QuorvaneSigningPolicy", expectedPolicy) &&
                          infoTextIs(*mainInfo, "QuorvaneInstallName", "Tarnwick.app"));
      !kind) {
    return kind;
  }

  if (auto layout = inventory(bundle, *selected, context.touching); !layout) return layout;

  const auto mainBuild = buildNumber(*mainInfo);
  if (auto numbered = require(mainBuild.has_value()); !numbered) return numbered;
  for (const auto& role : *selected) {
    if (auto checked = checkRole(bundle, role, *mainInfo, *mainBuild, context); !checked) return checked;
  }

  if (expectedPolicy != policy) return {};
  return checkRelease(bundle, *mainInfo, context);
}

PublicUpdateResult<void> Verification::candidate(const fs::path& candidate, const fs::path& current,
                                                 int64_t expectedBuild,
                                                 const std::optional<std::string>& expectedVersion,
                                                 const std::optional<std::string>& expectedMinimum, bool bootstrap,
                                                 const VerificationContext& context) {
  // The running bundle first: a build on the legacy policy may only update
  // itself when the caller says so, and then nothing of the candidate is read.
  const auto currentInfo = info(current, context);
  if (!currentInfo) return Unexpected{currentInfo.error()};
  const std::string* runningPolicy = infoText(*currentInfo, "QuorvaneSigningPolicy");
  if (auto accepted = require(runningPolicy && (*runningPolicy == policy || (bootstrap && *runningPolicy == legacyPolicy)));
      !accepted) {
    return accepted;
  }
  if (auto running = bundle(current, *runningPolicy, context); !running) return running;
  if (auto staged = bundle(candidate, policy, context); !staged) return staged;

  const auto currentBuild = build(current, context);
  if (!currentBuild) return Unexpected{currentBuild.error()};
  const auto candidateBuild = build(candidate, context);
  if (!candidateBuild) return Unexpected{candidateBuild.error()};
  if (auto newer = require(*currentBuild < expectedBuild && *candidateBuild == expectedBuild); !newer) return newer;

  for (const auto& role : roles()) {
    if (!role.profile) continue;
    const auto staged = regular(roleBundle(candidate, role) / kProfile, infoMaximum, context);
    if (!staged) return Unexpected{staged.error()};
    const auto running = regular(roleBundle(current, role) / kProfile, infoMaximum, context);
    if (!running) return Unexpected{running.error()};
    if (auto same = require(*staged == *running); !same) return same;
  }

  const auto candidateInfo = info(candidate, context);
  if (!candidateInfo) return Unexpected{candidateInfo.error()};
  if (auto version = require(!expectedVersion || infoTextIs(*candidateInfo, "CFBundleShortVersionString", *expectedVersion));
      !version) {
    return version;
  }
  if (auto minimum = require(!expectedMinimum || infoTextIs(*candidateInfo, "LSMinimumSystemVersion", *expectedMinimum));
      !minimum) {
    return minimum;
  }

  const std::string path = candidate.string();
  const auto stapled =
      PublicUpdateProcess::command("/usr/bin/xcrun", {"stapler", "validate", path}, toolTimeout, clockOf(context));
  if (!stapled) return Unexpected{stapled.error()};
  const auto assessed = PublicUpdateProcess::command("/usr/sbin/spctl", {"--assess", "--type", "execute", path},
                                                     toolTimeout, clockOf(context));
  if (!assessed) return Unexpected{assessed.error()};
  return {};
}

}  // namespace tw
