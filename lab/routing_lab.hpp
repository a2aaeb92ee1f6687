#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/displays/displays.hpp"

// The routing experiments: command-line modes that exercise the routing
// geometry against the fixture window on this Mac, without any peer. Only
// the routing test harness calls them; the program's entry refuses its own
// routing options and never reaches these modes.
namespace tw::RoutingLab {

// The title of the fixture window, by which its Accessibility handle finds it.
inline constexpr const char* fixtureTitle = "Tarnwick 이동 시험";

// One experiment, as the argument list asks for it.
enum class Mode { status, access, fixture, windowTest, probe };

struct ModeChoice {
  Mode mode = Mode::status;
  // The path after the mode's option: the status file (none when no path
  // follows "--routing-status-file"), the fixture's state file or the probe
  // configuration.
  std::optional<std::string> path;
  friend bool operator==(const ModeChoice&, const ModeChoice&) = default;
};

// The first experiment the list asks for, in a fixed order of precedence
// (status, access, fixture, window test, probe); an option that needs a
// path and stands last counts as absent. None when no option matches.
std::optional<ModeChoice> chooseMode(const std::vector<std::string>& arguments);

// One entry a screen of `displays` (in the screen list's order) whose
// display number and UUID are known: "id", "number", "x", "y", "width",
// "height" in top-left-origin points, and "primary".
nlohmann::json nativeDisplays(const platform::Displays& displays);
nlohmann::json nativeDisplays();

// Writes `object` as one compact JSON line with sorted keys to standard
// output (text that is no UTF-8 with replacement characters) and flushes it.
void output(const nlohmann::json& object);

// Runs the experiment that `arguments` (the process's whole argument list,
// the program first) asks for and ends the process with its exit status;
// returns, having done nothing, when the list asks for none.
void handle(const std::vector<std::string>& arguments);

}  // namespace tw::RoutingLab
