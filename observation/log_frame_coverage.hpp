#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "model/screen.hpp"

namespace tw {

// How far the logged screen frames of one arrangement have been read: up to
// `observedThrough` (seconds of uptime) in the boot session `bootSession`,
// for the screens whose external layout fingerprint is `fingerprint`. The
// next read then only has to look back to that time. Nothing here reports an
// error: whatever does not fit simply yields no record, no window or false,
// and the caller reads the longer window.
struct LogFrameCoverage {
  std::string bootSession;
  double observedThrough = 0;
  std::string fingerprint;

  // A record for `screens` read through `now`; none when the screens are not
  // valid for coverage, the boot session is absent or empty, or `now` is not
  // a finite time of 0 or later. Screens are valid when there is at least
  // one, no two share an id, and each is connected with a finite origin and a
  // finite, positive size.
  static std::optional<LogFrameCoverage> capture(const std::vector<Screen>& screens, double now,
                                                 const std::optional<std::string>& boot);

  // The window covering the time since `observedThrough`, for the same
  // screens in the same boot session; none otherwise.
  std::optional<std::string> queryWindow(const std::vector<Screen>& screens, double now,
                                         const std::optional<std::string>& boot) const;

  // Whether the shortest window covers it: less than 90 s since `observedThrough`.
  bool covers(const std::vector<Screen>& screens, double now, const std::optional<std::string>& boot) const;

  friend bool operator==(const LogFrameCoverage&, const LogFrameCoverage&) = default;

  // Strict: every key is required, the boot session must not be empty, and
  // `observedThrough` must be finite and not negative.
  static LogFrameCoverage fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
