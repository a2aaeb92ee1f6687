#include "connection_menu/display_connection_accessibility.hpp"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>

#include "connection_menu/display_connection_intent.hpp"
#include "connection_menu/display_connection_selection.hpp"
#include "connection_menu/display_connection_transport.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

using platform::AXElement;

namespace {

// One device row of the open menu, with its element for pressing it.
struct MenuRow {
  DisplayConnectionEntry entry;
  AXElement element;
};

// The open menu; `opened` when this call pressed the button to open it.
struct SourceMenu {
  AXElement menu;
  bool opened = false;
};

// How long a menu may take to appear after the button was pressed.
constexpr double kMenuAppearance = 2.0;
constexpr double kMenuPoll = 0.05;

// The blocking work of one operation, on the connection-menu queue.
class MenuSession {
 public:
  explicit MenuSession(const DisplaysPaneSystem& system) : system_(system), pane_(system) {}

  const DisplaysPane& pane() const { return pane_; }

  std::optional<AXElement> findMenu(const AXElement& button) const {
    for (const auto& element : pane_.descendants(button)) {
      if (pane_.text(element, "AXRole") == "AXMenu") return element;
    }
    return std::nullopt;
  }

  Expected<SourceMenu, DisplayConnectionFailure> openMenu(bool mayPrepare) const {
    auto control = pane_.prepare(mayPrepare);
    if (!control) return Unexpected{control.error()};
    if (auto menu = findMenu(control->button)) return SourceMenu{*menu, false};
    if (system_.accessibility->perform(control->button, "AXPress") != platform::kAXErrorSuccess) {
      return Unexpected{DisplayConnectionError::unavailable};
    }
    const double deadline = wallSeconds() + kMenuAppearance;
    for (;;) {
      if (auto menu = findMenu(control->button)) return SourceMenu{*menu, true};
      if (wallSeconds() >= deadline) return Unexpected{DisplayConnectionError::unavailable};
      system_.sleep(kMenuPoll);
    }
  }

  // Cancels a menu this call opened; one the user opened stays open.
  void close(const SourceMenu& source) const {
    if (source.opened) (void)system_.accessibility->perform(source.menu, "AXCancel");
  }

  std::optional<bool> checkedOf(const AXElement& item) const {
    auto& ax = *system_.accessibility;
    const auto names = ax.attributeNames(item);
    if (!names) return std::nullopt;
    if (std::find(names->begin(), names->end(), "AXMenuItemMarkChar") != names->end()) {
      const auto mark = ax.attribute(item, "AXMenuItemMarkChar");
      if (!mark) return mark.error() == platform::kAXErrorNoValue ? std::optional<bool>(false) : std::nullopt;
      if (const auto* text = std::get_if<std::string>(&*mark)) return !text->empty();
      return std::nullopt;
    }
    for (const char* name : {"AXSelected", "AXValue"}) {
      const auto value = ax.attribute(item, name);
      if (!value) continue;
      if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    }
    return std::nullopt;
  }

  Expected<std::vector<MenuRow>, DisplayConnectionFailure> parse(const AXElement& menu) const {
    const auto items = pane_.children(menu);
    if (items.empty()) return Unexpected{DisplayConnectionError::unavailable};
    std::vector<MenuRow> rows;
    std::optional<std::string> section;
    for (const auto& item : items) {
      const auto title = pane_.text(item, "AXTitle");
      const std::string shown = title ? *title : pane_.text(item, "AXDescription").value_or("");
      if (shown.empty()) continue;
      if (pane_.text(item, "AXIdentifier") != "menuAction:") {
        section = shown;
        continue;
      }
      if (!section) return Unexpected{DisplayConnectionError::unavailable};
      const auto enabled = system_.accessibility->attribute(item, "AXEnabled");
      const bool* flag = enabled ? std::get_if<bool>(&*enabled) : nullptr;
      rows.push_back({{*section, shown, checkedOf(item), flag && *flag}, item});
    }
    if (!section) return Unexpected{DisplayConnectionError::unavailable};
    std::vector<DisplayConnectionEntry> entries;
    for (const auto& row : rows) entries.push_back(row.entry);
    const auto eligible = DisplayConnectionIntent::eligible(entries);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].entry.enabled = eligible[i].enabled;
    return rows;
  }

  Expected<DisplayConnectionAccessibility::Entries, DisplayConnectionFailure> entries(const AXElement& menu) const {
    auto rows = parse(menu);
    if (!rows) return Unexpected{rows.error()};
    DisplayConnectionAccessibility::Entries entries;
    for (auto& row : *rows) entries.push_back(std::move(row.entry));
    return entries;
  }

 private:
  double wallSeconds() const { return std::chrono::duration<double>(system_.clock->wallNow()).count(); }

  const DisplaysPaneSystem& system_;
  DisplaysPane pane_;
};

}  // namespace

DisplayConnectionAccessibility::DisplayConnectionAccessibility(bool launchSettingsIfNeeded,
                                                               const std::string& bundleID)
    : DisplayConnectionAccessibility(launchSettingsIfNeeded,
                                     Dependencies{DisplaysPaneSystem::standard(),
                                                  [bundleID] {
                                                    return platform::Accessibility::system().trusted(bundleID, false);
                                                  },
                                                  [] { return DisplayConnectionTransport::localAWDLEnabled(); }}) {}

DisplayConnectionAccessibility::DisplayConnectionAccessibility(bool launchSettingsIfNeeded, Dependencies dependencies)
    : launchSettingsIfNeeded(launchSettingsIfNeeded), dependencies_(std::move(dependencies)) {}

platform::SerialQueue& DisplayConnectionAccessibility::queue() {
  // Never destroyed: a job may still run while the process ends.
  static auto* shared = new platform::SerialQueue("com.vesk.Quorvane.connection-menu");
  return *shared;
}

Expected<DisplayConnectionAccessibility::Entries, DisplayConnectionFailure> DisplayConnectionAccessibility::readNow()
    const {
  if (!dependencies_.trusted()) return Unexpected{DisplayConnectionError::permission};
  const MenuSession session(dependencies_.pane);
  auto source = session.openMenu(launchSettingsIfNeeded);
  if (!source) return Unexpected{source.error()};
  auto entries = session.entries(source->menu);
  session.close(*source);
  return entries;
}

Expected<json::Json, DisplayConnectionFailure> DisplayConnectionAccessibility::settingsStateNow() const {
  if (!dependencies_.trusted()) return Unexpected{DisplayConnectionError::permission};
  const MenuSession session(dependencies_.pane);
  const DisplaysPane& pane = session.pane();
  const auto process = pane.settingsProcess();
  if (!process) return json::Json{{"running", false}};
  const auto windows = pane.windows(pane.applicationElement(process->pid));
  json::Json titles = json::Json::array();
  int minimized = 0;
  for (const auto& window : windows) {
    titles.push_back(pane.text(window, "AXTitle").value_or(""));
    if (pane.readsTrue(window, "AXMinimized")) ++minimized;
  }
  return json::Json{{"running", true},
                    {"pid", process->pid},
                    {"active", process->active},
                    {"hidden", process->hidden},
                    {"windowCount", windows.size()},
                    {"minimizedWindowCount", minimized},
                    {"windowTitles", std::move(titles)},
                    {"displayPageAvailable", pane.displayControl(*process).has_value()}};
}

Expected<void, DisplayConnectionFailure> DisplayConnectionAccessibility::toggleNow(
    const DisplayConnectionEntry& entry, const std::function<void()>& onRequest) const {
  if (!dependencies_.trusted()) return Unexpected{DisplayConnectionError::permission};
  const MenuSession session(dependencies_.pane);
  std::optional<SourceMenu> first;
  DisplayConnectionSelection::Operations<SourceMenu, DisplayConnectionFailure> operations;
  operations.open = [&]() -> Expected<SourceMenu, DisplayConnectionFailure> {
    auto source = session.openMenu(launchSettingsIfNeeded);
    if (source && !first) first = *source;
    return source;
  };
  operations.entries = [&](SourceMenu& source) { return session.entries(source.menu); };
  operations.press = [&](SourceMenu& source, const std::string& key) -> Expected<bool, DisplayConnectionFailure> {
    auto rows = session.parse(source.menu);
    if (!rows) return Unexpected{rows.error()};
    std::vector<DisplayConnectionEntry> live;
    for (const auto& row : *rows) live.push_back(row.entry);
    const auto needed = DisplayConnectionIntent::shouldPress(entry, live);
    if (!needed) return Unexpected{needed.error()};
    if (!*needed) return false;
    const auto row = std::find_if(rows->begin(), rows->end(), [&](const MenuRow& r) { return r.entry.key() == key; });
    if (row == rows->end()) return Unexpected{DisplayConnectionError::changed};
    if (dependencies_.pane.accessibility->perform(row->element, "AXPress") != platform::kAXErrorSuccess) {
      return Unexpected{DisplayConnectionError::changed};
    }
    return true;
  };
  // A menu this call opened never stays open: the one opened again after
  // the deadline is cancelled too when it is the same menu.
  operations.close = [&](SourceMenu& source) {
    const bool sameAsOpened = first && first->opened && source.menu == first->menu;
    if (source.opened || sameAsOpened) (void)dependencies_.pane.accessibility->perform(source.menu, "AXCancel");
  };
  operations.onRequest = [onRequest] {
    if (onRequest) platform::postToMainThread(onRequest);
  };
  operations.validate = [&]() -> Expected<void, DisplayConnectionFailure> {
    auto valid = DisplayConnectionTransport::validate(entry, dependencies_.awdlEnabled());
    if (!valid) return Unexpected{valid.error()};
    return {};
  };
  const platform::Clock* clock = dependencies_.pane.clock;
  operations.now = [clock] { return platform::uptimeSeconds(*clock); };
  operations.wait = dependencies_.pane.sleep;
  auto performed = DisplayConnectionSelection::perform(entry, timeout, operations);
  if (!performed) return Unexpected{performed.error()};
  return {};
}

QCoro::Task<Expected<DisplayConnectionAccessibility::Entries, DisplayConnectionFailure>>
DisplayConnectionAccessibility::read() const {
  auto job = queue().run([self = *this] { return self.readNow(); });
  co_return co_await job;
}

QCoro::Task<Expected<json::Json, DisplayConnectionFailure>> DisplayConnectionAccessibility::settingsState() const {
  auto job = queue().run([self = *this] { return self.settingsStateNow(); });
  co_return co_await job;
}

QCoro::Task<Expected<void, DisplayConnectionFailure>> DisplayConnectionAccessibility::toggle(
    DisplayConnectionEntry entry, std::function<void()> onRequest) const {
  auto job = queue().run([self = *this, entry = std::move(entry), onRequest = std::move(onRequest)] {
    return self.toggleNow(entry, onRequest);
  });
  co_return co_await job;
}

}  // namespace tw
