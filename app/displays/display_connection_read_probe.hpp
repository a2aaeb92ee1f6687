#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

class DisplayConnectionAccessibility;

// The one-shot mode that reads System Settings' device-connection menu and
// prints what it found, pressing nothing: one JSON object with sorted keys
// and no final line feed on standard output; exit 0 on success, 77 when
// Accessibility permission is missing, 1 otherwise.
namespace DisplayConnectionReadProbe {

struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

inline constexpr std::string_view kUntrustedText =
    "Accessibility permission required for this signed app. No connection was changed.\n";

// Reads the menu in this process (already trusted), with the state of
// System Settings before and after; gives the exit status.
QCoro::Task<int> readInProcess(const DisplayConnectionAccessibility& driver, bool prepareSettings, Output output);

// Asks the background agent, through the controller client's hook.
QCoro::Task<int> readThroughAgent(bool prepareSettings, std::string owner, Output output);

// The mode: the path chosen by this copy's role, the trust check of the
// in-process path first, then the task on the main thread while its loop
// runs (the launch of System Settings needs it). Returns the exit status.
int run(bool requestPermission, const std::vector<std::string>& arguments, Output output);

// Pretty-printed with sorted keys, without a final line feed.
std::string objectText(const json::Json& object);

}  // namespace DisplayConnectionReadProbe

}  // namespace tw
