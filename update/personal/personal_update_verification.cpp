#include "update/personal/personal_update_verification.hpp"

#include <sys/stat.h>

#include <QRegularExpression>
#include <QString>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/mac/security/code_signing.hpp"
#include "update/public_update_process.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Verification = PersonalUpdateVerification;

constexpr char kCodesign[] = "/usr/bin/codesign";
constexpr std::string_view kDesignated = "designated =>";
constexpr char kBackground[] = "Contents/Library/LoginItems/Tarnwick Background.app";
constexpr char kLogin[] = "Contents/Library/LoginItems/Tarnwick Login.app";

// The items whose designated requirement must not change between builds, in
// the order they are compared: the bundle itself first.
constexpr std::array<std::string_view, 5> kRequirementItems{
    "", "Contents/Helpers/Tarnwick Helper", "Contents/Helpers/Tarnwick Updater", kBackground, kLogin};

Unexpected<PersonalUpdateFailure> mismatch() { return personalUpdateFailure(PersonalUpdateError::verification); }

fs::path item(const fs::path& bundle, std::string_view relative) {
  return relative.empty() ? bundle : bundle / relative;
}

// Makes the checks below read as a list of conditions: a false one is the
// candidate's failure.
PersonalUpdateResult<void> require(bool condition) {
  if (!condition) return mismatch();
  return {};
}

PersonalUpdateResult<int64_t> buildOf(const fs::path& bundle) {
  const auto dictionary = Verification::info(bundle);
  if (!dictionary) return Unexpected{dictionary.error()};
  return Verification::build(*dictionary);
}

// Steps 3 and 4: the keys that name the application and its channel.
PersonalUpdateResult<void> checkKeys(const AppBundle& current, const AppBundle& candidate) {
  if (current.identifier() != Verification::applicationIdentifier) return mismatch();
  for (const char* key : {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable"}) {
    if (candidate.text(key) != current.text(key)) return mismatch();
  }
  return require(current.text("QuorvaneDistribution") == "personal" &&
                 candidate.text("QuorvaneDistribution") == "personal");
}

// Step 6: every signed part keeps the designated requirement it had.
PersonalUpdateResult<void> checkRequirements(const fs::path& current, const fs::path& candidate,
                                             const Verification::Readers& readers) {
  for (const std::string_view relative : kRequirementItems) {
    const auto theirs = readers.readRequirement(item(candidate, relative));
    if (!theirs) return Unexpected{theirs.error()};
    const auto ours = readers.readRequirement(item(current, relative));
    if (!ours) return Unexpected{ours.error()};
    if (*theirs != *ours) return mismatch();
  }
  return {};
}

// Step 12 where the running installation has its bridge: it must be the
// same bridge by name, version, build and signer; its requirement is the
// expected one.
PersonalUpdateResult<std::string> installedBridgeRequirement(const fs::path& currentBridge, const AppBundle& current,
                                                             int64_t currentBuild,
                                                             const Verification::Signer& candidateBridge,
                                                             const Verification::Readers& readers) {
  const auto bridge = Verification::info(currentBridge);
  if (!bridge) return Unexpected{bridge.error()};
  const auto bridgeBuild = Verification::build(*bridge);
  if (!bridgeBuild) return Unexpected{bridgeBuild.error()};
  if (bridge->identifier() != candidateBridge.identifier ||
      bridge->text("CFBundleExecutable") != Verification::bridgeExecutable ||
      bridge->text("CFBundleShortVersionString") != current.text("CFBundleShortVersionString") ||
      *bridgeBuild != currentBuild) {
    return mismatch();
  }
  const auto signer = readers.readSigner(currentBridge);
  if (!signer) return Unexpected{signer.error()};
  if (*signer != candidateBridge) return mismatch();
  return readers.readRequirement(currentBridge);
}

// Steps 8 to 13: the bridge the candidate carries.
PersonalUpdateResult<void> checkBridge(const fs::path& current, const fs::path& candidate, int64_t expectedBuild,
                                       const AppBundle& currentInfo, const AppBundle& candidateInfo,
                                       const Verification::Readers& readers) {
  const fs::path candidateBridge = candidate / Verification::bridgePath;
  const auto present = Verification::bridgeExists(candidateBridge, candidate);
  if (!present) return Unexpected{present.error()};
  if (!*present) return mismatch();

  const auto currentSigner = readers.readSigner(current);
  if (!currentSigner) return Unexpected{currentSigner.error()};
  const auto candidateSigner = readers.readSigner(candidate);
  if (!candidateSigner) return Unexpected{candidateSigner.error()};
  const auto bridgeSigner = readers.readSigner(candidateBridge);
  if (!bridgeSigner) return Unexpected{bridgeSigner.error()};
  if (currentSigner->identifier != Verification::applicationIdentifier || *candidateSigner != *currentSigner ||
      bridgeSigner->identifier != Verification::bridgeIdentifier || bridgeSigner->leaf != currentSigner->leaf) {
    return mismatch();
  }

  const auto bridgeInfo = Verification::info(candidateBridge);
  if (!bridgeInfo) return Unexpected{bridgeInfo.error()};
  const auto version = candidateInfo.text("CFBundleShortVersionString");
  if (!version || version->empty() || bridgeInfo->identifier() != bridgeSigner->identifier ||
      bridgeInfo->text("CFBundleExecutable") != Verification::bridgeExecutable ||
      bridgeInfo->text("CFBundleName") != Verification::bridgeName ||
      bridgeInfo->text("CFBundleShortVersionString") != version) {
    return mismatch();
  }
  const auto bridgeBuild = Verification::build(*bridgeInfo);
  if (!bridgeBuild) return Unexpected{bridgeBuild.error()};
  if (*bridgeBuild != expectedBuild) return mismatch();

  const auto requirement = readers.readRequirement(candidateBridge);
  if (!requirement) return Unexpected{requirement.error()};

  const fs::path currentBridge = current / Verification::bridgePath;
  const auto installed = Verification::bridgeExists(currentBridge, current);
  if (!installed) return Unexpected{installed.error()};
  PersonalUpdateResult<std::string> expected = mismatch();
  if (*installed) {
    const auto currentBuild = buildOf(current);
    if (!currentBuild) return Unexpected{currentBuild.error()};
    expected = installedBridgeRequirement(currentBridge, currentInfo, *currentBuild, *bridgeSigner, readers);
  } else {
    const auto application = readers.readRequirement(current);
    if (!application) return Unexpected{application.error()};
    expected = Verification::firstBridgeRequirement(*application);
  }
  if (!expected) return Unexpected{expected.error()};
  return require(*requirement == *expected);
}

}  // namespace

Verification::Readers Verification::systemReaders() { return {signature, requirement, signer}; }

PersonalUpdateResult<void> Verification::candidate(const fs::path& candidate, const fs::path& current,
                                                   const PersonalUpdateRelease& release, const Readers& readers) {
  return Verification::candidate(candidate, current, release.version.build, readers);
}

PersonalUpdateResult<void> Verification::candidate(const fs::path& candidate, const fs::path& current,
                                                   int64_t expectedBuild, const Readers& readers) {
  if (auto verified = readers.verify(current); !verified) return verified;
  if (auto verified = readers.verify(candidate); !verified) return verified;

  const auto currentInfo = info(current);
  if (!currentInfo) return Unexpected{currentInfo.error()};
  const auto candidateInfo = info(candidate);
  if (!candidateInfo) return Unexpected{candidateInfo.error()};
  if (auto keys = checkKeys(*currentInfo, *candidateInfo); !keys) return keys;

  // A personal update never installs the same or an older build.
  const auto candidateBuild = build(*candidateInfo);
  if (!candidateBuild) return Unexpected{candidateBuild.error()};
  const auto currentBuild = build(*currentInfo);
  if (!currentBuild) return Unexpected{currentBuild.error()};
  if (*candidateBuild != expectedBuild || *currentBuild >= expectedBuild) return mismatch();

  if (auto requirements = checkRequirements(current, candidate, readers); !requirements) return requirements;
  for (const char* loginItem : {kBackground, kLogin}) {
    const auto itemBuild = buildOf(candidate / loginItem);
    if (!itemBuild) return Unexpected{itemBuild.error()};
    if (*itemBuild != expectedBuild) return mismatch();
  }
  return checkBridge(current, candidate, expectedBuild, *currentInfo, *candidateInfo, readers);
}

PersonalUpdateResult<std::string> Verification::command(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const platform::Clock& clock) {
  auto result = PublicUpdateProcess::status(executable, arguments, toolTimeout, clock);
  if (!result) {
    // A launch error is the platform's; too much output, the deadline, a
    // signal or text that is not UTF-8 are all the tool's failure.
    if (const auto* system = std::get_if<std::error_code>(&result.error())) return Unexpected{PersonalUpdateFailure(*system)};
    return mismatch();
  }
  if (result->status != 0) return mismatch();
  return std::move(result->text);
}

PersonalUpdateResult<void> Verification::signature(const fs::path& path) {
  const auto output = command(kCodesign, {"--verify", "--deep", "--strict", path.string()});
  if (!output) return Unexpected{output.error()};
  return {};
}

PersonalUpdateResult<std::string> Verification::requirement(const fs::path& path) {
  const auto output = command(kCodesign, {"-dr", "-", path.string()});
  if (!output) return Unexpected{output.error()};
  const std::string_view text = *output;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kDesignated)) continue;
    // A requirement pinned to one code hash would refuse every later build.
    if (line.find("cdhash") != std::string_view::npos) return mismatch();
    return std::string(line);
  }
  return mismatch();
}

PersonalUpdateResult<Verification::Signer> Verification::signer(const fs::path& path) {
  const auto info = platform::CodeSigning::system().staticInfo(path.string());
  if (!info || info->identifier.empty() || info->leafCertificate.empty()) return mismatch();
  return Signer{info->identifier, info->leafCertificate};
}

PersonalUpdateResult<AppBundle> Verification::info(const fs::path& bundle) {
  bool loaded = false;
  AppBundle read = AppBundle::at(bundle, &loaded);
  if (!loaded) return mismatch();
  return read;
}

PersonalUpdateResult<int64_t> Verification::build(const AppBundle& info) {
  const auto text = info.text("CFBundleVersion");
  if (!text || text->empty()) return mismatch();
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return mismatch();
  // Read with the sign in place, so that the lowest value is not an overflow.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  const auto [rest, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || rest != signedDigits.data() + signedDigits.size() || value < 1) return mismatch();
  return value;
}

PersonalUpdateResult<bool> Verification::bridgeExists(const fs::path& bridge, const fs::path& root) {
  struct stat st {};
  if (::lstat(bridge.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return mismatch();
  }
  if (!S_ISDIR(st.st_mode)) return mismatch();
  std::error_code error;
  const fs::path resolved = fs::canonical(bridge, error);
  if (error) return mismatch();
  const fs::path resolvedRoot = fs::canonical(root, error);
  if (error) return mismatch();
  if (resolved != resolvedRoot / bridgePath) return mismatch();
  return true;
}

PersonalUpdateResult<std::string> Verification::firstBridgeRequirement(const std::string& requirement) {
  static const QRegularExpression clause(QStringLiteral(R"(\bidentifier (com\.vesk\.Quorvane|"com\.vesk\.Quorvane")(?=\s|$))"));
  const QString text = QString::fromStdString(requirement);
  if (text.contains(QStringLiteral("cdhash"))) return mismatch();
  auto matches = clause.globalMatch(text);
  if (!matches.hasNext()) return mismatch();
  const QRegularExpressionMatch only = matches.next();
  if (matches.hasNext()) return mismatch();
  const bool quoted = only.captured(1).startsWith(QLatin1Char('"'));
  const QString bridge = QString::fromLatin1(bridgeIdentifier);
  QString derived = text;
  derived.replace(only.capturedStart(1), only.capturedLength(1), quoted ? QLatin1Char('"') + bridge + QLatin1Char('"') : bridge);
  return derived.toStdString();
}

}  // namespace tw
