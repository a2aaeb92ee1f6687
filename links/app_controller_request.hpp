#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

// One request of a settings client to the background controller; exactly one
// travels in the request frame of a connection. Which fields each action
// needs is the controller service's to check, not the coding's.
struct AppControllerRequest {
  enum class Action { rpc, authenticatedRPC, connectionsRead, connectionToggle, localMCP };

  int64_t schema = 1;
  Action action = Action::rpc;
  std::optional<std::string> address;
  std::optional<RPCRequest> rpc;
  std::optional<std::string> payload;  // bytes, base64 on the wire
  std::optional<bool> prepareSettings;

  // The action's wire text, and the action of a text (absent outside the five).
  static std::string_view text(Action action);
  static std::optional<Action> actionNamed(std::string_view text);

  static AppControllerRequest fromJson(const json::Json& j);
  json::Json toJson() const;
};

// A request frame's body: the request's JSON text and, for
// "authenticatedRPC" only, a line feed and the password part (the password's
// bytes and a final line feed). Only the first line feed separates, so a
// password may hold line feeds of its own.
struct AppControllerFrame {
  std::string_view json;
  std::optional<std::string_view> passwordPart;  // present exactly when the body holds a line feed

  static AppControllerFrame split(std::string_view body);
};

}  // namespace tw
