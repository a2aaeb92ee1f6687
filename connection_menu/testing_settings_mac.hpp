#pragma once

// A temporary simulated Mac that the test process belongs to, with System
// Settings' tree and stub under the test's control.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection_menu/displays_pane.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {

inline constexpr const char* kSettings = "com.apple.systempreferences";

inline json::Json element(const std::string& id, const std::string& role, json::Json members = json::Json::object()) {
  members["id"] = id;
  members["role"] = role;
  return members;
}

inline json::Json paneWindow(const std::string& id, const std::string& title, bool minimized = false) {
  return element(id, "AXWindow",
                 {{"title", title},
                  {"minimized", minimized},
                  {"settable", {"AXMinimized"}},
                  {"children",
                   {element(id + "-resolution", "AXGroup", {{"identifier", "resolutionSection"}}),
                    element(id + "-plus", "AXPopUpButton", {{"identifier", "plus"}})}}});
}

class SettingsMacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", dir_.path().toUtf8());
    ASSERT_EQ(command({"mac", "init"}).exit, 0);
  }
  ~SettingsMacTest() override { removeRunFolder(home()); }
  void TearDown() override {
    command({"app", "quit", kSettings});
    qputenv("HOME", savedHome_);
  }

  std::string home() const { return dir_.path().toStdString(); }
  platform::sim::CommandResult command(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words);
  }
  void load(const json::Json& tree, const std::optional<std::string>& name = std::nullopt) const {
    const std::string file = home() + "/tree.json";
    std::ofstream(file) << tree.dump();
    std::vector<std::string> words = {"ax", "load", kSettings, file};
    if (name) words.insert(words.end(), {"--tree", *name});
    const auto loaded = command(words);
    ASSERT_EQ(loaded.exit, 0) << loaded.err;
  }
  // System Settings' tree replaced by `tree`, its onOpenURL kept.
  void loadWindows(const json::Json& tree) const {
    json::Json full = tree;
    full["onOpenURL"] = {{std::string(kDisplaysPaneURL), {{"tree", "displays-pane"}, {"delayMs", 0}}}};
    load(full);
  }
  pid_t launchSettingsStub(bool hidden) const {
    std::vector<std::string> words = {"app", "launch", kSettings, "--home", home(), "--json"};
    if (hidden) words.push_back("--hidden");
    const auto launched = platform::sim::runCommand(words);
    EXPECT_EQ(launched.exit, 0) << launched.err;
    return json::Json::parse(launched.out)["pid"].get<pid_t>();
  }
  std::vector<json::Json> records(const char* log) const {
    auto read = platform::sim::readRecords(platform::sim::SimHome(home()), log);
    return read ? *read : std::vector<json::Json>{};
  }
  DisplaysPaneSystem system() {
    DisplaysPaneSystem system = DisplaysPaneSystem::standard();
    system.accessibility = &ax_;
    system.clock = &clock_;
    return system;
  }
  bool minimizedNow(const std::string& window) const {
    const auto shown = command({"ax", "show", kSettings, "--json"});
    const auto tree = json::Json::parse(shown.out);
    for (const auto& each : tree["windows"]) {
      if (each.value("id", std::string()) == window) return each.value("minimized", false);
    }
    ADD_FAILURE() << "no window " << window << " in " << shown.out << shown.err;
    return false;
  }
  // Moves the simulated clock past every deadline once `due` holds (again
  // at each call, since a deadline may be set after the first move).
  std::function<void()> advanceWhen(std::function<bool()> due, std::string step = "9s") {
    return [this, due = std::move(due), step, moves = 0]() mutable {
      if (moves < 20 && due() && command({"clock", "advance", step}).exit == 0) ++moves;
    };
  }
  bool logged(const std::string& op, const std::string& elementID, const std::string& name = "") const {
    for (const auto& record : records("ax-log.jsonl")) {
      if (record["op"] == op && record["element"] == elementID && (name.empty() || record["name"] == name)) return true;
    }
    return false;
  }
  // Runs `job` on a queue while this thread runs the main loop.
  template <class Job>
  auto onQueue(Job job, const std::function<void()>& whileWaiting = [] {}) {
    auto future = queue_.run(std::move(job));
    EXPECT_TRUE(spinUntil([&] {
      whileWaiting();
      return future.isFinished();
    }, 30'000));
    return future.result();
  }
  // Runs `prepare` on a queue of its own while this thread runs the main
  // loop, as the connection menu does; `whileWaiting` runs between spins.
  Expected<DisplayControl, DisplayConnectionFailure> prepareOnQueue(bool mayPrepare,
                                                                  const std::function<void()>& whileWaiting = [] {}) {
    DisplaysPane pane(system());
    return onQueue([&pane, mayPrepare] { return pane.prepare(mayPrepare); }, whileWaiting);
  }

  TestApplication app_;
  QTemporaryDir dir_;
  QByteArray savedHome_;
  platform::sim::SimAccessibility ax_{platform::sim::SimHome(dir_.path().toStdString())};
  platform::sim::SimClock clock_{platform::sim::SimHome(dir_.path().toStdString())};
  platform::SerialQueue queue_{"displays-pane-test"};
};

}  // namespace tw::testing
