#include "links/app_controller_request.hpp"

#include <array>

#include "links/controller_payload.hpp"

namespace tw {
namespace {

constexpr std::array<std::string_view, 5> kActionTexts = {"rpc", "authenticatedRPC", "connectionsRead",
                                                          "connectionToggle", "localMCP"};

}  // namespace

std::string_view AppControllerRequest::text(Action action) { return kActionTexts[static_cast<size_t>(action)]; }

std::optional<AppControllerRequest::Action> AppControllerRequest::actionNamed(std::string_view text) {
  for (size_t i = 0; i < kActionTexts.size(); ++i) {
    if (kActionTexts[i] == text) return static_cast<Action>(i);
  }
  return std::nullopt;
}

AppControllerRequest AppControllerRequest::fromJson(const json::Json& j) {
  AppControllerRequest request;
  request.schema = json::required<int64_t>(j, "schema");
  const auto action = actionNamed(json::required<std::string>(j, "action"));
  if (!action) throw json::DecodeError("action: unknown action");
  request.action = *action;
  request.address = json::optional<std::string>(j, "address");
  request.rpc = json::optional<RPCRequest>(j, "rpc");
  request.payload = decodeControllerPayload(j, "payload");
  request.prepareSettings = json::optional<bool>(j, "prepareSettings");
  return request;
}

json::Json AppControllerRequest::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "schema", schema);
  json::put(j, "action", std::string(text(action)));
  json::put(j, "address", address);
  json::put(j, "rpc", rpc);
  putControllerPayload(j, "payload", payload);
  json::put(j, "prepareSettings", prepareSettings);
  return j;
}

AppControllerFrame AppControllerFrame::split(std::string_view body) {
  const size_t lineFeed = body.find('\n');
  if (lineFeed == std::string_view::npos) return {body, std::nullopt};
  return {body.substr(0, lineFeed), body.substr(lineFeed + 1)};
}

}  // namespace tw
