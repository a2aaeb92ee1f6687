#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/common/task_handle.hpp"

namespace tw::testing {

// Every tool the broker offers, in its order.
inline std::vector<std::string> localMCPSetupOfferedTools() {
  return {"twk_status",           "twk_capabilities",        "twk_displays",
          "twk_display_modes",    "twk_display_configure",   "twk_display_role",
          "twk_power",            "twk_power_configure",     "twk_display_names",
          "twk_display_name_configure", "twk_layout",        "twk_layout_configure",
          "twk_text_size",        "twk_text_size_configure", "twk_individual_size",
          "twk_shortcuts",        "twk_shortcuts_configure", "twk_monitors",
          "twk_monitor_configure", "twk_rotation",           "twk_rotation_configure",
          "twk_pointer_move",     "twk_click",               "twk_scroll",
          "twk_key",              "twk_text",                "twk_capture",
          "twk_capture_chunk",    "twk_capture_release",     "twk_lock",
          "twk_notifications_dismiss", "twk_agent_mode",     "twk_unlock_request"};
}

// The broker as the approval sheet reaches it: every request recorded;
// replies scripted per action (a lookup echoes the code with the profile
// "Default", anything else answers {}); an action with a gate waits until
// the gate is finished. It must outlive the requests it answers.
class ScriptedLocalMCPBroker {
 public:
  using Reply = LocalMCPSetupModel::Reply;

  LocalMCPSetupModel::LocalMCP call() {
    return [this](json::Json request) -> QCoro::Task<Reply> {
      requests.push_back(request);
      const std::string action = request.value("action", "");
      Reply reply = json::Json::object();
      if (auto& queued = replies[action]; !queued.empty()) {
        reply = queued.front();
        queued.pop_front();
      } else if (action == "lookup") {
        reply = json::Json{{"connectionId", request["connectionId"]}, {"profileName", "Default"}};
      }
      if (const auto gate = gates.find(action); gate != gates.end()) {
        const TaskHandle held = gate->second;
        co_await held.done();
      }
      co_return reply;
    };
  }

  static Reply refused() { return Unexpected{ControllerTransportError(QuorvaneError("forbidden"))}; }

  size_t count(const std::string& action) const {
    size_t sent = 0;
    for (const auto& request : requests) sent += request.value("action", "") == action ? 1 : 0;
    return sent;
  }
  // The last request of `action`; null when none was sent.
  json::Json last(const std::string& action) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if ((*it)["action"] == action) return *it;
    }
    return nullptr;
  }

  std::vector<json::Json> requests;
  std::map<std::string, std::deque<Reply>> replies;
  std::map<std::string, TaskHandle> gates;
};

}  // namespace tw::testing
