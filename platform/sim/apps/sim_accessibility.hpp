#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/apps/accessibility.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

class Transaction;

// The simulated Mac's Accessibility interface over `ax/<bundle id>.json`, the
// tree of the running stub with that bundle identifier (apps.json maps pids
// to identifiers):
//
//   {"messagingDelayMs": 0,
//    "windows": [<element>...],          the application's children
//    "axWindows": [ids] (optional; default: the children of role "AXWindow"),
//    "mainWindow": id, "focusedWindow": id (optional),
//    "onOpenURL": {"<url>": {"tree": "<name of ax/trees/<name>.json>", "delayMs": 300}},
//    "pending": [{"due": <uptime seconds>, "element": id, "effect": {...}}]}
//
// An element has the members `id`, `role`, `subrole`, `title`,
// `description`, `identifier`, `enabled`, `selected`, `value` (typed),
// `markChar`, `minimized`, `position` and `size` ([x, y] and [w, h], read as
// "AXPosition" and "AXSize" of the point and size kinds), `children`,
// `visibleChildren` (ids among the children) and `navigationOrder` (ids of
// any elements, read as "AXChildrenInNavigationOrder"), `actions` (name,
// description, effect), `errors` (attribute name to status), `attributes`
// (attribute name to a typed value that overrides every other source:
// {"point": [x, y]}, {"size": [w, h]} or a tagged plain value, such as
// "AXHidden": {"bool": true}), `settable`, `delayMs` (of a setting), and
// `hidden`: a hidden element (a closed menu) is not in the tree at all. The
// tree's own `errors` stage statuses of the application element's
// attributes. An `attributes` value {"element": id} is an element of the
// same tree ("AXWindow", "AXCloseButton", "AXTitleUIElement"). A window's
// "AXPosition", when settable, takes a point: `refusePosition` (true) makes
// the setting fail with kAXErrorCannotComplete, `adjustPosition` [dx, dy]
// shifts the position set, and `resizeOnMove` [dw, dh] changes its `size`
// as well. Effects: "toggleMark", "openMenu", "closeMenu",
// "setMinimized" (`value`, true by default), "remove", "none", each on the
// element named by its `target` (the acting element by default) and, with a
// `delayMs`, stored with its due uptime and applied by the first access at
// or after it. Each access is appended to ax-log.jsonl.
//
// A process of the system publishes its windows in `ax/process-<pid>.json`
// (sim_window_server.hpp); they are read and set as a stub's are, and a
// position set on one is announced to its owner on the Mac's bus.
//
// The element at a position, asked of the system-wide element, is the
// deepest element whose `position` and `size` hold the point among the
// windows of the running applications: the frontmost one's first, then the
// others in apps.json order, each tree's windows in order, then the
// published windows of the system's processes.
//
// A read waits the tree's `messagingDelayMs`; when that is longer than the
// element's messaging time limit it waits the limit and fails with
// kAXErrorCannotComplete.
class SimAccessibility final : public Accessibility {
 public:
  explicit SimAccessibility(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool trusted(const std::string& bundleID, bool prompt) override;
  AXElement application(pid_t pid) override;
  AXElement systemWide() override;
  AXResult<AXElement> elementAtPosition(const AXElement& element, double x, double y) override;
  void setMessagingTimeout(AXElement& element, double seconds) override;
  AXResult<AXValue> attribute(const AXElement& element, const std::string& name) override;
  AXResult<std::vector<std::string>> attributeNames(const AXElement& element) override;
  AXResult<bool> attributeSettable(const AXElement& element, const std::string& name) override;
  AXResult<std::vector<std::string>> actionNames(const AXElement& element) override;
  AXResult<std::string> actionDescription(const AXElement& element, const std::string& action) override;
  int32_t perform(const AXElement& element, const std::string& action) override;
  int32_t setAttribute(const AXElement& element, const std::string& name, const AXValue& value) override;

 private:
  int32_t setAttributeInTree(const AXElement& element, const std::string& name, const AXValue& value);

  std::optional<SimHome> home_;
};

// Schedules the tree the application's `onOpenURL` names for `url`, if any,
// to replace its windows after the delay given there (in `transaction`).
Expected<void> scheduleOpenURLTree(Transaction& transaction, const std::string& bundleID, const std::string& url);

}  // namespace tw::platform::sim
