#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw::RemoteSetupProcess {

// The settings window does no remote setup work in its own process: it runs
// the background executable packaged inside its own bundle as a short-lived
// child in one setup mode, and only once both that executable on disk and
// the running child have proved to be the agent of the same signed build.
// Everything here is stateless; each run starts a new child.

// The one requirement every signature here must meet. Team and identifier
// are compared through Signing, never through the requirement.
inline constexpr std::string_view requirementText = "anchor apple generic";
inline constexpr std::string_view backgroundBundle = "Contents/Library/LoginItems/Tarnwick Background.app";
inline constexpr std::string_view executableFolder = "Contents/MacOS";
inline constexpr std::string_view backgroundSuffix = ".background";

inline constexpr std::array<std::string_view, 6> modes = {"--remote-pair",         "--remote-disable",
                                                          "--remote-revoke",       "--remote-reset",
                                                          "--remote-local-status", "--remote-agent-config"};

// Set to "1" in the child's environment: the remote setup modes then wait
// for the handshake byte before they do anything of their mode.
inline constexpr const char* handshakeVariable = "TWK_REMOTE_SETUP_HANDSHAKE";
inline constexpr uint8_t handshakeByte = 0x01;

inline constexpr double largestTimeout = 300;
inline constexpr size_t largestInput = 16'384;
inline constexpr size_t largestOutput = 16'384;
inline constexpr size_t largestErrorOutput = 4'096;
inline constexpr size_t writeSlice = 256;
inline constexpr size_t readBlock = 4'096;
inline constexpr std::chrono::milliseconds longestPollWait{50};
inline constexpr std::chrono::milliseconds shortestPollWait{1};
inline constexpr std::chrono::milliseconds stopGrace{500};
inline constexpr std::chrono::milliseconds stopCheck{10};

// The identity read from one code signature.
struct Signing {
  std::string identifier;
  std::string team;
  std::vector<uint8_t> leaf;  // the leaf certificate's bytes

  // Whether this, a child's signing, belongs to `parent`: its identifier is
  // the parent's followed by ".background", and team and leaf are the same.
  bool isChildOf(const Signing& parent) const;

  friend bool operator==(const Signing&, const Signing&) = default;
};

// A check that failed, by its stage: "parent-validity",
// "parent-static-validity", "parent-path", "installed-child",
// "child-validity" or "child-path".
struct Failure {
  std::string stage;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// What a setup process fails with: one of the stages above, or a remote
// failure (forbidden, storage, offline or limited). It never carries what
// the child was given or wrote.
class Error {
 public:
  Error(RemoteFailure failure) : value_(failure) {}
  Error(Failure failure) : value_(std::move(failure)) {}

  std::optional<RemoteFailure> failure() const;
  // The stage, or none for a remote failure.
  std::optional<std::string> stage() const;
  // The stage, or the remote failure's raw value.
  std::string name() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::variant<RemoteFailure, Failure> value_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

// The identity of the signed code at `path` (a bundle or an executable).
// forbidden when there is no readable signature, an empty identifier or team
// (an ad hoc signature has no team), or no leaf certificate.
Expected<Signing, Error> signing(const std::filesystem::path& path);

// The packaged background executable as verified on disk.
struct VerifiedExecutable {
  std::filesystem::path executable;  // canonical
  std::filesystem::path bundle;      // the background bundle
  Signing parent;                    // the signing of the running application
};

// Proves that the running process is the main executable of the signed
// application at `application` and that the application holds a background
// agent signed as its own, and returns where that agent's executable is.
Expected<VerifiedExecutable, Error> verifiedExecutable(const std::filesystem::path& application);

// A child started here, owned by one value: its process id and a process
// descriptor taken at its launch, through which it is signalled, so that a
// reused process id can never receive a signal meant for it.
struct Child {
  pid_t pid = -1;
  platform::UniqueFd process;

  // False once it has exited (or was never launched).
  bool running() const;
};

// Proves that `child` runs, as this user, the packaged agent at `packaged`
// signed as a child of `parent`.
Expected<void, Error> verifyRunning(const Child& child, const std::filesystem::path& packaged, const Signing& parent);

// In a child that the settings window started: proves that the parent
// process is the signed application whose background bundle holds this
// process's own program, both signed as one build, and returns the parent's
// process id. forbidden on every failure, a parent already gone among them.
Expected<int32_t, Error> verifyExternalParent();

// Ends `child`: SIGTERM, up to half a second of grace checked every 10 ms,
// then SIGKILL, and in every case waits for its exit, so that no zombie is
// left. Never fails; a child already collected is left alone.
void stop(Child& child);

// Waits for `child` to end and collects it: true only for a normal exit with
// status 0.
bool exitedCleanly(Child& child);

// This process's environment without the handshake variable.
std::vector<std::string> environmentWithoutHandshake();

// Runs the packaged background executable once in `mode` (one of `modes`):
// launches it, verifies the running child, then writes the handshake byte and
// `input` to its standard input, and returns everything it wrote on its
// standard output, once it has exited with status 0 having taken the whole
// input. Blocks the calling thread for up to `timeout` seconds (more than 0,
// at most 300). `input` may hold an account token: the caller wipes its
// copy, and this function wipes its own.
Expected<std::string, Error> run(const std::filesystem::path& application, std::string_view mode,
                                 std::optional<std::span<const uint8_t>> input, double timeout = largestTimeout);

}  // namespace tw::RemoteSetupProcess
