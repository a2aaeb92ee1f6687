#include "connection_menu/displays_pane.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "base/json_coding.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_settings_preparation.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

using platform::AXElement;
using platform::RunningApplication;

namespace DisplayConnectionSourcePage {

std::set<std::string> titlesFrom(std::string_view bytes) {
  std::set<std::string> titles = {"Displays"};
  const auto table = platform::decodePropertyList(bytes);
  if (table && table->is_object()) {
    for (const auto& [language, keys] : table->items()) {
      if (!keys.is_object()) continue;
      const auto name = keys.find("CFBundleDisplayName");
      if (name != keys.end() && name->is_string()) titles.insert(name->get<std::string>());
    }
  }
  std::set<std::string> canonical;
  for (const auto& title : titles) canonical.insert(DisplayConnectionEntry::canonical(title));
  return canonical;
}

const std::set<std::string>& titles() {
  static const std::set<std::string> read = [] {
    const auto path = platform::macPath(kInfoPlistLocTablePath);
    const auto bytes = path ? platform::readFileContents(*path) : Expected<std::string>(Unexpected{std::string()});
    return titlesFrom(bytes ? std::string_view(*bytes) : std::string_view());
  }();
  return read;
}

bool matches(std::string_view title, bool hasResolutionSection, const std::set<std::string>& titles) {
  return hasResolutionSection || titles.count(DisplayConnectionEntry::canonical(title)) != 0;
}

}  // namespace DisplayConnectionSourcePage

DisplaysPaneSystem DisplaysPaneSystem::standard() {
  DisplaysPaneSystem system;
  system.accessibility = &platform::Accessibility::system();
  system.clock = &platform::Clock::system();
  system.runningApplications = [] { return platform::Workspace::runningApplications(); };
  system.openURL = [](const std::string& url, const std::string& application,
                      const platform::OpenConfiguration& configuration, platform::Workspace::OpenCompletion done) {
    platform::Workspace::openURL(url, application, configuration, std::move(done));
  };
  system.onMainThread = [](const std::function<void()>& step) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    if (QThread::currentThread() == application->thread()) {
      step();
      return;
    }
    QMetaObject::invokeMethod(application, [&step] { step(); }, Qt::BlockingQueuedConnection);
  };
  system.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  return system;
}

double DisplaysPane::wallSeconds() const {
  return std::chrono::duration<double>(system_.clock->wallNow()).count();
}

std::optional<RunningApplication> DisplaysPane::settingsProcess() const {
  for (auto& application : system_.runningApplications()) {
    if (application.bundleIdentifier == kSystemSettingsBundleID && !application.terminated) return application;
  }
  return std::nullopt;
}

AXElement DisplaysPane::applicationElement(pid_t pid) const {
  AXElement element = system_.accessibility->application(pid);
  system_.accessibility->setMessagingTimeout(element, kMessagingTimeout);
  return element;
}

std::vector<AXElement> DisplaysPane::children(const AXElement& element) const {
  auto value = system_.accessibility->attribute(element, "AXChildren");
  if (!value) return {};
  if (auto* list = std::get_if<std::vector<AXElement>>(&*value)) return std::move(*list);
  return {};
}

std::vector<AXElement> DisplaysPane::descendants(const AXElement& root) const {
  std::vector<AXElement> visited;
  std::vector<AXElement> stack = {root};
  while (!stack.empty() && visited.size() < kDescendantLimit) {
    AXElement element = std::move(stack.back());
    stack.pop_back();
    visited.push_back(element);
    // A full walk reads nothing below its last element.
    if (visited.size() == kDescendantLimit) break;
    auto below = children(element);
    std::move(below.rbegin(), below.rend(), std::back_inserter(stack));
  }
  return visited;
}

std::optional<std::string> DisplaysPane::text(const AXElement& element, const std::string& attribute) const {
  auto value = system_.accessibility->attribute(element, attribute);
  if (!value) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

bool DisplaysPane::readsTrue(const AXElement& element, const std::string& attribute) const {
  const auto value = system_.accessibility->attribute(element, attribute);
  if (!value) return false;
  const bool* flag = std::get_if<bool>(&*value);
  return flag && *flag;
}

std::vector<AXElement> DisplaysPane::windows(const AXElement& application) const {
  std::vector<AXElement> listed;
  const auto addNew = [&](const AXElement& window) {
    if (std::find(listed.begin(), listed.end(), window) == listed.end()) listed.push_back(window);
  };
  if (auto value = system_.accessibility->attribute(application, "AXWindows")) {
    if (auto* list = std::get_if<std::vector<AXElement>>(&*value)) listed = std::move(*list);
  }
  for (const char* name : {"AXMainWindow", "AXFocusedWindow"}) {
    const auto value = system_.accessibility->attribute(application, name);
    if (!value) continue;
    if (const auto* window = std::get_if<AXElement>(&*value)) addNew(*window);
  }
  for (const auto& child : children(application)) {
    if (text(child, "AXRole") == "AXWindow") addNew(child);
  }
  return listed;
}

std::optional<DisplayControl> DisplaysPane::displayControl(const RunningApplication& process) const {
  const AXElement application = applicationElement(process.pid);
  for (const auto& window : windows(application)) {
    const auto below = descendants(window);
    std::vector<std::optional<std::string>> identifiers;
    identifiers.reserve(below.size());
    for (const auto& element : below) identifiers.push_back(text(element, "AXIdentifier"));
    const bool hasResolutionSection =
        std::find(identifiers.begin(), identifiers.end(), "resolutionSection") != identifiers.end();
    if (!DisplayConnectionSourcePage::matches(text(window, "AXTitle").value_or(""), hasResolutionSection)) continue;
    std::vector<AXElement> buttons;
    for (size_t i = 0; i < below.size(); ++i) {
      if (identifiers[i] != "plus") continue;
      const auto role = text(below[i], "AXRole");
      if (role == "AXMenuButton" || role == "AXPopUpButton" || role == "AXButton") buttons.push_back(below[i]);
    }
    if (buttons.size() == 1) return DisplayControl{window, buttons.front()};
  }
  return std::nullopt;
}

Expected<std::pair<RunningApplication, bool>, DisplayConnectionFailure> DisplaysPane::launchSettings() const {
  using Launched = Expected<std::pair<RunningApplication, bool>, DisplayConnectionFailure>;
  // What System Settings showed before: whether its windows were all out of
  // sight, so that the pane opened now can be put back out of sight.
  const auto before = settingsProcess();
  bool hadNoWindows = false;
  bool allMinimized = false;
  if (before) {
    const auto shown = windows(applicationElement(before->pid));
    hadNoWindows = shown.empty();
    allMinimized = !shown.empty() && std::all_of(shown.begin(), shown.end(), [&](const AXElement& window) {
      return readsTrue(window, "AXMinimized");
    });
  }

  // One writer (the completion), one reader after the signal.
  struct Box {
    std::optional<Launched> result;
    std::binary_semaphore signal{0};
  };
  auto box = std::make_shared<Box>();
  const std::optional<pid_t> beforePid = before ? std::optional<pid_t>(before->pid) : std::nullopt;
  system_.onMainThread([&] {
    const auto running = settingsProcess();
    const platform::OpenConfiguration configuration{false, !running || running->hidden};
    const bool wasRunning = running.has_value();
    system_.openURL(std::string(kDisplaysPaneURL), std::string(kSystemSettingsApplicationPath), configuration,
                    [box, wasRunning, beforePid, hadNoWindows,
                     allMinimized](Expected<std::optional<RunningApplication>> opened) {
                      if (!opened) {
                        box->result = Launched(Unexpected{DisplayConnectionFailure::workspace(opened.error())});
                      } else if (!*opened) {
                        box->result = Launched(Unexpected{DisplayConnectionFailure(DisplayConnectionError::unavailable)});
                      } else {
                        const RunningApplication& application = **opened;
                        const bool minimizeAfter =
                            !wasRunning || (beforePid == application.pid && hadNoWindows) ||
                            (allMinimized && !application.active);
                        box->result = Launched(std::make_pair(application, minimizeAfter));
                      }
                      box->signal.release();
                    });
  });
  const double deadline = wallSeconds() + kPreparationTimeout;
  while (!box->signal.try_acquire_for(std::chrono::milliseconds(50))) {
    if (wallSeconds() >= deadline) return Unexpected{DisplayConnectionError::unavailable};
  }
  if (!box->result) return Unexpected{DisplayConnectionError::unavailable};
  return std::move(*box->result);
}

Expected<DisplayControl, DisplayConnectionFailure> DisplaysPane::waitForDisplayControl(
    const RunningApplication& process) const {
  const double deadline = wallSeconds() + kPreparationTimeout;
  const auto running = [&] {
    const auto all = system_.runningApplications();
    return std::any_of(all.begin(), all.end(),
                       [&](const RunningApplication& application) { return application.pid == process.pid; });
  };
  while (running()) {
    if (auto control = displayControl(process)) return *control;
    system_.sleep(0.1);
    if (wallSeconds() >= deadline) break;
  }
  return Unexpected{DisplayConnectionError::unavailable};
}

Expected<void, DisplayConnectionFailure> DisplaysPane::minimize(const AXElement& window) const {
  if (readsTrue(window, "AXMinimized")) return {};
  if (system_.accessibility->setAttribute(window, "AXMinimized", true) != platform::kAXErrorSuccess) {
    return Unexpected{DisplayConnectionError::unavailable};
  }
  const double deadline = wallSeconds() + kPreparationTimeout;
  for (;;) {
    if (readsTrue(window, "AXMinimized")) return {};
    if (wallSeconds() >= deadline) return Unexpected{DisplayConnectionError::unavailable};
    system_.sleep(0.05);
  }
}

Expected<DisplayControl, DisplayConnectionFailure> DisplaysPane::prepare(bool mayPrepare) const {
  return DisplayConnectionSettingsPreparation::prepare(
      [&]() -> std::optional<DisplayControl> {
        const auto process = settingsProcess();
        return process ? displayControl(*process) : std::nullopt;
      },
      mayPrepare, [&] { return launchSettings(); },
      [&](const RunningApplication& process) { return waitForDisplayControl(process); },
      [&](const DisplayControl& control) { return minimize(control.window); });
}

}  // namespace tw
