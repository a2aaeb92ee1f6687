#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_origin.hpp"
#include "contracts/display_rotation_plan.hpp"
#include "contracts/screen_rotator_core_error.hpp"

namespace tw {

// One display as `displayplacer list` reports it.
struct DisplayDescriptor {
  std::string persistentID;  // the display's UUID as the tool prints it
  uint32_t contextualID = 0;  // the number the display calls accept
  std::string displayType = "Display";
  int64_t rotation = 0;  // degrees, as listed

  friend bool operator==(const DisplayDescriptor&, const DisplayDescriptor&) = default;
};

// One Mac's displays and the quoted arguments of the `displayplacer` command
// line that recreates the current arrangement. Each argument is tokens
// ("key:value") separated by single spaces: "id:" with one persistent ID or a
// mirror set joined by "+", "enabled:true", "origin:(x,y)", "res:WxH",
// "degree:N"; any other token is carried through untouched. IDs inside
// arguments compare exactly; displays are looked up ignoring letter case.
struct DisplayLayout {
  std::vector<DisplayDescriptor> displays;
  std::vector<std::string> configurationArguments;

  friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;

  // Reads the output of `displayplacer list`: every complete display block
  // (persistent ID, contextual ID and rotation) and the last command line.
  static Expected<DisplayLayout, ScreenRotatorCoreError> parse(std::string_view listOutput);

  // The first display with this persistent ID, ignoring letter case.
  std::optional<DisplayDescriptor> descriptor(std::string_view persistentID) const;
  std::optional<DisplayDescriptor> descriptor(uint32_t contextualID) const;
  // The first argument whose ID list holds exactly this ID.
  std::optional<std::string> configurationArgument(std::string_view persistentID) const;
  std::optional<DisplayOrigin> origin(std::string_view persistentID) const;

  std::set<std::string> persistentDisplayIDs() const;
  // The persistent IDs in code-point order, joined by "|".
  std::string displaySetKey() const;
  // The rotation every display shares; none without displays or when two differ.
  std::optional<int64_t> uniformRotation() const;
  bool configurationArgumentsAreFullyEnabled() const;
  // The single enabled, unmirrored display at (0, 0); none when there is no
  // such display or more than one.
  std::optional<std::string> primaryPersistentID() const;

  // The union of the arguments' ID lists.
  static std::set<std::string> configuredDisplayIDs(const std::vector<std::string>& arguments);

  // The arguments that turn the display with both of these IDs (the same
  // display, ignoring case) to `degrees`, its resolution's sides exchanged
  // when it turns between landscape and portrait.
  Expected<DisplayRotationPlan, ScreenRotatorCoreError> makeRotationPlan(uint32_t contextualID,
                                                                         std::string_view persistentID,
                                                                         int64_t degrees) const;
  // The arguments that return one display to 0 degrees.
  Expected<DisplayRotationPlan, ScreenRotatorCoreError> makeResetPlan(std::string_view persistentDisplayID) const;

  // Reading and rewriting single configuration arguments.
  // The IDs of the first "id:" token, empty pieces dropped; none without one.
  static std::vector<std::string> argumentIDs(std::string_view argument);
  static bool argumentIsEnabled(std::string_view argument);
  static std::optional<std::string> targetArgument(const std::vector<std::string>& arguments,
                                                   std::string_view persistentDisplayID);
  // The origin an argument states, when it states exactly one that reads.
  static std::optional<DisplayOrigin> argumentOrigin(std::string_view argument);
  // The argument with its first "degree:" number set to `degrees`, or the
  // token appended when it has none.
  static std::string replacingDegree(std::string_view argument, int64_t degrees);

 private:
  std::vector<std::string> makeArguments(std::string_view targetPersistentID, int64_t targetDegrees) const;
};

// Whether two IDs name the same display, as the listing's IDs are compared:
// ignoring letter case.
bool sameDisplayID(std::string_view a, std::string_view b);

}  // namespace tw
