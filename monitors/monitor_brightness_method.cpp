#include "monitors/monitor_brightness_method.hpp"

#include "contracts/raw_value.hpp"

namespace tw {

std::string_view rawValue(MonitorBrightnessMethod method) {
  return rawValue<MonitorBrightnessMethod>(monitorBrightnessMethodNames, method);
}

std::optional<MonitorBrightnessMethod> monitorBrightnessMethodFromRawValue(std::string_view raw) {
  return fromRawValue<MonitorBrightnessMethod>(monitorBrightnessMethodNames, raw);
}

}  // namespace tw
