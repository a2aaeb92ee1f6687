#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace tw {

// How a display's brightness is set.
enum class MonitorBrightnessMethod {
  native,       // the built-in brightness service
  ddc,          // DDC/CI commands over the display's AV service
  software,     // dimming through the display's gamma tables
  unavailable,  // brightness cannot be set on this display
};

// Every case with its raw text, which is what leaves the process wherever a
// method is reported.
inline constexpr std::pair<MonitorBrightnessMethod, std::string_view> monitorBrightnessMethodNames[] = {
    {MonitorBrightnessMethod::native, "native"},
    {MonitorBrightnessMethod::ddc, "ddc"},
    {MonitorBrightnessMethod::software, "software"},
    {MonitorBrightnessMethod::unavailable, "unavailable"},
};

std::string_view rawValue(MonitorBrightnessMethod method);

// The case whose raw text is exactly `raw` (case-sensitive), or none.
std::optional<MonitorBrightnessMethod> monitorBrightnessMethodFromRawValue(std::string_view raw);

}  // namespace tw
