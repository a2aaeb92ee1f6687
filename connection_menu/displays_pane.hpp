#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "connection_menu/display_connection_failure.hpp"
#include "platform/mac/apps/accessibility.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

inline constexpr std::string_view kSystemSettingsBundleID = "com.apple.systempreferences";
inline constexpr std::string_view kSystemSettingsApplicationPath = "/System/Applications/System Settings.app";
inline constexpr std::string_view kDisplaysPaneURL = "x-apple.systempreferences:com.apple.Displays-Settings.extension";

// The System Settings window that shows the Displays pane, and the button in
// it that opens the device-connection menu.
struct DisplayControl {
  platform::AXElement window;
  platform::AXElement button;

  friend bool operator==(const DisplayControl&, const DisplayControl&) = default;
};

namespace DisplayConnectionSourcePage {

// Where the Displays extension keeps its localized bundle names.
inline constexpr std::string_view kInfoPlistLocTablePath =
    "/System/Library/ExtensionKit/Extensions/DisplaysExt.appex/Contents/Resources/InfoPlist.loctable";

// The canonical window titles that name the Displays pane, from the bytes of
// the extension's InfoPlist.loctable (a property list of any format from
// language code to keys): every language's "CFBundleDisplayName", plus
// "Displays". Bytes of another shape give {"Displays"}.
std::set<std::string> titlesFrom(std::string_view bytes);

// The titles of this Mac's System Settings, read once per process.
const std::set<std::string>& titles();

// Whether a window shows the Displays pane: it has a resolution section, or
// its canonical title is one of `titles`.
bool matches(std::string_view title, bool hasResolutionSection, const std::set<std::string>& titles);
inline bool matches(std::string_view title, bool hasResolutionSection) {
  return matches(title, hasResolutionSection, titles());
}

}  // namespace DisplayConnectionSourcePage

// What the pane procedures use of the system; tests replace parts of it.
struct DisplaysPaneSystem {
  platform::Accessibility* accessibility = nullptr;
  const platform::Clock* clock = nullptr;
  std::function<std::vector<platform::RunningApplication>()> runningApplications;
  std::function<void(const std::string& url, const std::string& applicationURL, const platform::OpenConfiguration&,
                     platform::Workspace::OpenCompletion)>
      openURL;
  // Runs `step` on the main thread and returns once it has run there.
  std::function<void(const std::function<void()>& step)> onMainThread;
  // Blocks the calling thread.
  std::function<void(double seconds)> sleep;

  // This Mac's: the platform's Accessibility, clock and workspace, and a
  // blocking queued call to the application object's thread.
  static DisplaysPaneSystem standard();
};

// Finding System Settings' Displays pane through the Accessibility interface,
// and opening it in the background when it is not on screen. Every operation
// blocks the calling thread (the connection menu's queue, never the main
// thread, which `launchSettings` needs once); unreadable attributes read as
// none, empty or false, never as failures, since the elements belong to
// another process whose windows may close between two reads.
class DisplaysPane {
 public:
  // The time limit of every Accessibility message to System Settings.
  static constexpr double kMessagingTimeout = 0.5;
  // The most elements a walk below one element visits.
  static constexpr size_t kDescendantLimit = 1200;
  // How long a launch, the pane's appearance and the minimizing may take.
  static constexpr double kPreparationTimeout = 8.0;

  explicit DisplaysPane(DisplaysPaneSystem system) : system_(std::move(system)) {}

  // The first running application with System Settings' bundle identifier.
  std::optional<platform::RunningApplication> settingsProcess() const;
  // The application element of a process, with the messaging time limit set.
  platform::AXElement applicationElement(pid_t pid) const;

  std::vector<platform::AXElement> children(const platform::AXElement& element) const;
  // Depth-first pre-order from `root` (itself first), at most
  // kDescendantLimit elements; elements past the bound are never read.
  std::vector<platform::AXElement> descendants(const platform::AXElement& root) const;
  std::optional<std::string> text(const platform::AXElement& element, const std::string& attribute) const;
  // True only when the attribute reads as the boolean true.
  bool readsTrue(const platform::AXElement& element, const std::string& attribute) const;
  // "AXWindows", then "AXMainWindow", "AXFocusedWindow" and the "AXWindow"
  // children that are not listed yet.
  std::vector<platform::AXElement> windows(const platform::AXElement& application) const;
  std::optional<DisplayControl> displayControl(const platform::RunningApplication& process) const;

  // Opens System Settings on the Displays pane without activating it, hidden
  // when it was hidden or not running; gives the process and whether its
  // window should be minimized once the pane has appeared.
  Expected<std::pair<platform::RunningApplication, bool>, DisplayConnectionFailure> launchSettings() const;
  Expected<DisplayControl, DisplayConnectionFailure> waitForDisplayControl(
      const platform::RunningApplication& process) const;
  Expected<void, DisplayConnectionFailure> minimize(const platform::AXElement& window) const;

  // The control of the pane on screen, or, with `mayPrepare`, of the pane
  // opened for it.
  Expected<DisplayControl, DisplayConnectionFailure> prepare(bool mayPrepare) const;

 private:
  double wallSeconds() const;

  DisplaysPaneSystem system_;
};

}  // namespace tw
