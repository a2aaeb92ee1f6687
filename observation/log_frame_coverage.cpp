#include "observation/log_frame_coverage.hpp"

#include <cmath>
#include <set>

#include "geometry/external_layout.hpp"
#include "observation/log_query_window.hpp"

namespace tw {

namespace {

bool validForCoverage(const std::vector<Screen>& screens) {
  if (screens.empty()) return false;
  std::set<std::string> ids;
  for (const auto& screen : screens) {
    const Frame& f = screen.frame;
    if (!ids.insert(screen.id()).second || !screen.isConnected()) return false;
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) || !std::isfinite(f.height)) return false;
    if (f.width <= 0 || f.height <= 0) return false;
  }
  return true;
}

}  // namespace

std::optional<LogFrameCoverage> LogFrameCoverage::capture(const std::vector<Screen>& screens, double now,
                                                          const std::optional<std::string>& boot) {
  if (!validForCoverage(screens) || !boot || boot->empty() || !std::isfinite(now) || now < 0) return std::nullopt;
  return LogFrameCoverage{*boot, now, ExternalLayout::fingerprint(screens)};
}

std::optional<std::string> LogFrameCoverage::queryWindow(const std::vector<Screen>& screens, double now,
                                                         const std::optional<std::string>& boot) const {
  if (!validForCoverage(screens) || !boot || *boot != bootSession) return std::nullopt;
  if (ExternalLayout::fingerprint(screens) != fingerprint) return std::nullopt;
  return LogQueryWindow::covering(observedThrough, now);
}

bool LogFrameCoverage::covers(const std::vector<Screen>& screens, double now,
                              const std::optional<std::string>& boot) const {
  return queryWindow(screens, now, boot) == "2m";
}

LogFrameCoverage LogFrameCoverage::fromJson(const json::Json& j) {
  LogFrameCoverage coverage{json::required<std::string>(j, "bootSession"), json::required<double>(j, "observedThrough"),
                            json::required<std::string>(j, "fingerprint")};
  if (coverage.bootSession.empty()) throw json::DecodeError("bootSession: empty");
  if (!std::isfinite(coverage.observedThrough) || coverage.observedThrough < 0) {
    throw json::DecodeError("observedThrough: not a time of 0 or later");
  }
  return coverage;
}

json::Json LogFrameCoverage::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "bootSession", bootSession);
  json::put(j, "observedThrough", observedThrough);
  json::put(j, "fingerprint", fingerprint);
  return j;
}

}  // namespace tw
