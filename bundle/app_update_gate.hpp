#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "base/expected.hpp"
#include "base/json_coding.hpp"

namespace tw {

// The file protocol that every process of one installation respects while an
// update replaces the application. The gate is a folder in the user's caches
// under the installation's root bundle identifier; its `owner.json` names the
// owning process by identity (not by identifier alone), and a `draining`
// marker says that running copies and helpers are being shut down. Changes
// are serialised by an exclusive lock on "app-update.lock" beside the gate;
// readers take no lock and never fail.
struct AppUpdateGate {
  // The process that holds the gate. The first four members are the record
  // every reader understands; `bootID` and `startTicks` name the process in a
  // form that a step of the wall clock cannot move, so a live owner never
  // looks dead (and a dead one never looks alive) after the clock is set.
  struct Owner {
    int32_t pid = 0;
    uint64_t started = 0;       // start time, whole seconds since 1970
    uint64_t microseconds = 0;  // microseconds part of the start time
    uint32_t uid = 0;           // effective user
    std::optional<std::string> bootID;
    std::optional<uint64_t> startTicks;

    // The record of a live process with identifier above 1, or absent.
    static std::optional<Owner> current(int32_t pid);

    // The same process: identifier and user equal, and the boot and start
    // ticks equal when both records carry them, else the start times.
    friend bool operator==(const Owner& a, const Owner& b);

    static Owner fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  enum class Failure { busy, invalid, io };
  // A gate failure, or the file system's own error where the protocol passes
  // it on unchanged.
  using Error = std::variant<Failure, std::error_code>;

  // "~/Library/Caches/<rootID>/app-update".
  static std::filesystem::path directory(const std::string& rootID);
  // The identifier of an installed application bundle that is a controller
  // build of this product, read from its information dictionary.
  static std::optional<std::string> rootID(const std::filesystem::path& root);
  // The application bundle that contains a helper executable.
  static std::optional<std::filesystem::path> helperRoot(const std::filesystem::path& executable);

  static std::optional<Owner> owner(const std::filesystem::path& directory);
  static bool active(const std::filesystem::path& directory, bool draining);
  static bool blocked(const std::filesystem::path& root);
  static bool helperBlocked(const std::filesystem::path& executable);

  static Expected<void, Error> begin(const std::filesystem::path& directory, int32_t ownerPID);
  static Expected<void, Error> change(const std::filesystem::path& directory, int32_t ownerPID, bool draining);
  static Expected<void, Error> end(const std::filesystem::path& directory, int32_t ownerPID);
};

}  // namespace tw
