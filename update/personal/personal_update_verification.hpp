#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "update/client/personal_update_release.hpp"
#include "update/personal/personal_update_failure.hpp"

namespace tw {

// The checks a staged personal release (the candidate bundle) must pass
// against the running installation before anything is replaced. Every
// operation blocks (file reads, codesign) and keeps no state. A mismatch is
// verification; errors of launching a tool are passed on.
struct PersonalUpdateVerification {
  // The deadline of every codesign run: the longest the process tools allow,
  // so that a hung tool cannot hold up an installation nobody can cancel.
  static constexpr double toolTimeout = 120;

  static constexpr char applicationIdentifier[] = "com.vesk.Quorvane";
  static constexpr char bridgeIdentifier[] = "com.vesk.Quorvane.local-mcp-bridge";
  static constexpr char bridgeExecutable[] = "QuorvaneLocalMCPBridge";
  static constexpr char bridgeName[] = "Tarnwick Local MCP Bridge";
  static constexpr char bridgePath[] = "Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app";

  struct Signer {
    std::string identifier;
    std::vector<uint8_t> leaf;  // the signing chain's first certificate
    friend bool operator==(const Signer&, const Signer&) = default;
  };

  using Verify = std::function<PersonalUpdateResult<void>(const std::filesystem::path&)>;
  using ReadRequirement = std::function<PersonalUpdateResult<std::string>(const std::filesystem::path&)>;
  using ReadSigner = std::function<PersonalUpdateResult<Signer>(const std::filesystem::path&)>;

  // The parts of a check that read signatures.
  struct Readers {
    Verify verify;
    ReadRequirement readRequirement;
    ReadSigner readSigner;
  };
  // codesign and the platform's static signing information.
  static Readers systemReaders();

  // The full check of `candidate` against `current` for `release`.
  static PersonalUpdateResult<void> candidate(const std::filesystem::path& candidate,
                                              const std::filesystem::path& current,
                                              const PersonalUpdateRelease& release, const Readers& readers);
  // The same with an explicit expected build; the first failing step ends it.
  static PersonalUpdateResult<void> candidate(const std::filesystem::path& candidate,
                                              const std::filesystem::path& current, int64_t expectedBuild,
                                              const Readers& readers);

  // "codesign --verify --deep --strict <path>" exits 0.
  static PersonalUpdateResult<void> signature(const std::filesystem::path& path);
  // The "designated =>" line of "codesign -dr - <path>", whole; none, or a
  // line naming a cdhash, fails.
  static PersonalUpdateResult<std::string> requirement(const std::filesystem::path& path);
  // The static signing identifier and leaf certificate of `path`.
  static PersonalUpdateResult<Signer> signer(const std::filesystem::path& path);
  // The bundle's information dictionary; unreadable or not a dictionary fails.
  static PersonalUpdateResult<AppBundle> info(const std::filesystem::path& bundle);
  // "CFBundleVersion" as a text: an optional sign, decimal digits, a signed
  // 64-bit value of at least 1.
  static PersonalUpdateResult<int64_t> build(const AppBundle& info);
  // Whether the bridge at `bridge` is present as a real folder at its place
  // inside `root`: false when nothing is there, a failure for anything else
  // that is not exactly that folder.
  static PersonalUpdateResult<bool> bridgeExists(const std::filesystem::path& bridge,
                                                 const std::filesystem::path& root);
  // The bridge's requirement derived from the application's, for an
  // installation that predates the bridge.
  static PersonalUpdateResult<std::string> firstBridgeRequirement(const std::string& requirement);
  // Runs a tool in the reduced environment, both streams on one pipe, at most
  // 65,536 bytes of output and `toolTimeout`; exit 0 and UTF-8 output give
  // the text.
  static PersonalUpdateResult<std::string> command(const std::string& executable,
                                                   const std::vector<std::string>& arguments,
                                                   const platform::Clock& clock = platform::Clock::system());
};

}  // namespace tw
