#pragma once

// A central model on a scripted desk of Macs, for tests of the layout apply:
// the desk answers every helper request, an enabled flight recorder of the
// test's own takes the events, and the test's clock drives every wait.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "controller/apply/testing_apply_desk.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "diagnostics/layout_apply_diagnostic.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {

class LayoutApplyTest : public ModelTest {
 protected:
  // The model of this Mac, following no coordinator, with a peer for every
  // other Mac of the desk.
  QuorvaneModel& makeOnDesk(bool settingsClient = false) {
    auto given = environment();
    given.helperRoute = desk_.route();
    given.recorder = &recorder_;
    auto& model = make(settingsClient, std::nullopt, std::move(given));
    std::vector<Peer> list;
    for (const auto& address : desk_.peerAddresses()) list.push_back(Peer(address, address));
    model.peers = list;
    return model;
  }

  // Runs one apply to its end, moving the clock in 50 ms steps while it waits.
  std::optional<bool> applyOnDesk(QuorvaneModel& model, LayoutApplyRequest request) {
    auto result = start(model.apply(std::move(request), {}));
    if (!finish(result, std::chrono::milliseconds(50), 2000)) return std::nullopt;
    return **result;
  }

  // "stage action reason" of every recorded event with the stage "restore".
  std::vector<std::string> restoreEvents() const {
    std::vector<std::string> out;
    const auto recorded = recorder_.snapshot();
    for (const auto& event : recorded["events"]) {
      if (event["stage"] != "restore") continue;
      out.push_back(event["action"].get<std::string>() + " " + event.value("reason", std::string()));
    }
    return out;
  }

  std::optional<LayoutApplyDiagnostic> diagnostic() const { return LayoutApplyDiagnostic::load(storage_); }

  // The trace stages of the newest apply, with the device where one is named.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    const auto record = diagnostic();
    if (!record) return out;
    for (const auto& event : record->latest.events) out.push_back(event.stage + (event.device ? " " + *event.device : ""));
    return out;
  }

  // This Mac "A" with two displays side by side and, with `withPeer`, the
  // Mac "B" at "mac-b" with two more to their right.
  void deskOfTwo(bool withPeer) {
    desk_.addresses = {{"A", ""}};
    desk_.view = {primary("A", "A1", {0, 0, 1920, 1080}, {0, 0}), screenAt("A", "A2", {1920, 0, 1920, 1080}, {1920, 0})};
    if (!withPeer) return;
    desk_.addresses["B"] = "mac-b";
    desk_.view.push_back(primary("B", "B1", {3840, 0, 1920, 1080}, {0, 0}));
    desk_.view.push_back(screenAt("B", "B2", {5760, 0, 1920, 1080}, {1920, 0}));
  }

  static Screen screenAt(const std::string& device, const std::string& uuid, Frame global, std::pair<double, double> local) {
    Screen screen = makeScreen(device, uuid, global);
    screen.localFrame = Frame{local.first, local.second, global.width, global.height};
    return screen;
  }
  static Screen primary(const std::string& device, const std::string& uuid, Frame global,
                        std::pair<double, double> local) {
    Screen screen = screenAt(device, uuid, global, local);
    screen.primary = true;
    return screen;
  }
  // The same display at another global frame and local origin.
  static Screen moved(Screen screen, Frame global, std::pair<double, double> local) {
    screen.frame = global;
    screen.localFrame = Frame{local.first, local.second, global.width, global.height};
    return screen;
  }

  ScriptedApplyDesk desk_;
  DebugFlightRecorder recorder_{true};
};

}  // namespace tw::testing
