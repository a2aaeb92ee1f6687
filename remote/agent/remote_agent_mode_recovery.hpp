#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Whether monitors that agent mode or its setup test put to sleep may still
// be dark, recorded across processes and restarts in one owner-only file of
// the remote state directory. It is written before panels are slept and
// rewritten once the outcome is known.
//
// The background agent and the setup child share the file without a lock:
// every write replaces the whole file in one step, so a reader sees the old
// or the new record, and a writer clears an "inProgress" record only while it
// still carries that writer's own `leaseID`. A plain value; `read` and
// `save` are safe from any thread.
struct RemoteAgentModeRecovery {
  static constexpr std::string_view fileName = "panel-recovery-status-v1.json";
  // The largest file that is read; one byte more reads as "unknown".
  static constexpr size_t largestFile = 4'095;
  static constexpr size_t maximumPanels = 8;

  static constexpr std::string_view clear = "clear";
  static constexpr std::string_view inProgress = "inProgress";
  static constexpr std::string_view required = "required";
  static constexpr std::string_view unknown = "unknown";

  std::string state = std::string(clear);
  std::vector<std::string> panels;     // upper-case UUID texts of the panels concerned
  std::optional<std::string> leaseID;  // only in an "inProgress" record: the sleep attempt that wrote it

  friend bool operator==(const RemoteAgentModeRecovery&, const RemoteAgentModeRecovery&) = default;

  // Beside the physical panel profile, in the remote state directory.
  static std::filesystem::path url();

  // The record on disk. Never fails: no file reads as "clear"; a file that
  // cannot be opened for any other reason (a symbolic link among them), one
  // that is not a private regular file of this user with one link and 1 to
  // 4,095 bytes, a short read, a document that is not the record, a state
  // other than the four, or more than 8 panels read as "unknown" with no
  // panels and no lease. Every descriptor is closed before it returns.
  static RemoteAgentModeRecovery read();
  static RemoteAgentModeRecovery read(const std::filesystem::path& file);

  // Replaces the file with this record, as compact JSON. The folder is made
  // 0700 (an existing folder that is not the user's private one is refused)
  // and the file is created 0600 before its first byte, so that neither
  // the other writer nor another user ever sees it with wider permissions.
  // The encoder's and the file system's failures are passed on.
  Expected<void, RemoteError> save() const;
  Expected<void, RemoteError> save(const std::filesystem::path& file) const;

  // "state" and "panels" are required, "leaseID" may be missing or null,
  // other keys are ignored.
  static RemoteAgentModeRecovery fromJson(const json::Json& j);
  // "leaseID" is left out when absent.
  json::Json toJson() const;
};

}  // namespace tw
