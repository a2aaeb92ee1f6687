#include "helper/core/update_lock.hpp"

#include <charconv>

#include "bundle/app_update_gate.hpp"
#include "helper/core/helper_context.hpp"
#include "platform/mac/services/darwin_notify.hpp"

namespace tw {

std::optional<int32_t> HelperUpdateLock::parseProcessIdentifier(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read the magnitude wide enough for the one value whose negation alone fits.
  int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string HelperUpdateLock::drainNotificationName(const std::string& updateRootID) {
  return updateRootID + ".prepareHelperUpdate";
}

bool HelperUpdateLock::run(std::string_view verb, std::string_view ownerPID, const HelperContext& context,
                           const platform::DarwinNotify& notify) {
  if (!context.updateRootID) return false;
  const auto pid = parseProcessIdentifier(ownerPID);
  if (!pid) return false;
  const auto gate = AppUpdateGate::directory(*context.updateRootID);
  if (verb == "begin") return AppUpdateGate::begin(gate, *pid).hasValue();
  if (verb == "drain") {
    if (!AppUpdateGate::change(gate, *pid, true)) return false;
    return notify.post(drainNotificationName(*context.updateRootID)) == platform::DarwinNotify::ok;
  }
  if (verb == "ready") return AppUpdateGate::change(gate, *pid, false).hasValue();
  if (verb == "end") return AppUpdateGate::end(gate, *pid).hasValue();
  return false;
}

}  // namespace tw
