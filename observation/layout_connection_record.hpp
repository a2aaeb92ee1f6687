#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "observation/layout_observation_monitor.hpp"

namespace tw {

struct DisplayIdentityCatalog;
struct Profile;

// What survives a restart of the controller while a monitor change is being
// handled: the observation monitor's episode, tied by `target` to the saved
// arrangement it belongs to. Stored as "layout-connection.json", compact JSON
// with keys sorted at every level.
struct LayoutConnectionRecord {
  static constexpr int64_t kVersion = 2;
  static constexpr size_t kMaxBytes = 131072;
  static constexpr size_t kMaxReturnReferenceScreens = 128;
  // A file that cannot be examined or is larger than `kMaxBytes`.
  static constexpr std::string_view kUnreadable = "연결 복원 기록을 확인할 수 없습니다.";

  int64_t version = kVersion;
  std::string target;
  LayoutObservationMonitor::Episode episode;

  friend bool operator==(const LayoutConnectionRecord&, const LayoutConnectionRecord&) = default;

  // The SHA-256, as 64 lower-case hexadecimal digits, of the profile's saved
  // positions in sorted-key JSON. Fails only on a frame JSON cannot hold.
  static Expected<std::string, QuorvaneError> targetOf(const Profile& profile);

  // The change that must have happened while no controller ran: a verified,
  // registered monitor of the saved arrangement now on another Mac, with every
  // other saved monitor still there. None when the live screens and the
  // profile do not match one to one.
  static std::optional<LayoutObservationMonitor::Episode> startupTransfer(const std::vector<Screen>& screens,
                                                                          const Profile& profile,
                                                                          const DisplayIdentityCatalog& identities);

  // The file's bytes; fails when they would exceed `kMaxBytes`.
  Expected<std::string, QuorvaneError> encoded() const;
  // A record from the file's bytes, once its version, return reference and
  // anchors have passed their checks.
  static Expected<LayoutConnectionRecord, QuorvaneError> decoded(std::string_view bytes);
};

}  // namespace tw
