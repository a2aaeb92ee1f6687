#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/peer_process.hpp"

namespace tw::testing {

// One management request of the approval sheet, made through the program at
// the root of the installation `app` (the only one the controller socket
// admits for management): its reply object, or the text it answered instead.
inline nlohmann::json manageThroughSheet(const std::filesystem::path& app, const nlohmann::json& request) {
  using Json = nlohmann::json;
  PeerProcess sheet(app / "Contents/MacOS/Tarnwick", {"local-mcp", request.dump()});
  const auto said = sheet.line();
  sheet.wait();
  if (!said) return "(nothing)";
  if (said->rfind("ok ", 0) != 0) return *said;
  auto reply = Json::parse(said->substr(3), nullptr, false);
  return reply.is_discarded() ? Json(*said) : reply;
}

// Approves `connection` as the sheet does: a new lease, the lookup, the
// approval of every local screen with the members of `scope` (tools,
// duration, shared reads and publications, shortcut fields), and the end of
// the lease, whose consent would refuse every call while it is held.
// `checkScreens` may refuse the screens the lookup found. The empty text, or
// what refused.
inline std::string approveThroughSheet(const std::filesystem::path& app, const std::string& connection,
                                       nlohmann::json scope,
                                       const std::function<std::string(const nlohmann::json& looked,
                                                                       const nlohmann::json& screens)>& checkScreens) {
  using Json = nlohmann::json;
  const Json begun = manageThroughSheet(app, {{"action", "begin"}});
  if (!begun.is_object() || !begun.contains("managementId")) return "begin: " + begun.dump();
  const std::string lease = begun["managementId"];
  const Json looked =
      manageThroughSheet(app, {{"action", "lookup"}, {"managementId", lease}, {"connectionId", connection}});
  if (!looked.is_object() || !looked.contains("screens")) return "lookup: " + looked.dump();
  Json screens = Json::array();
  for (const auto& screen : looked["screens"]) screens.push_back(screen["id"]);
  if (const auto refused = checkScreens(looked, screens); !refused.empty()) return refused;
  scope["action"] = "approve";
  scope["managementId"] = lease;
  scope["connectionId"] = connection;
  scope["screens"] = screens;
  const Json approved = manageThroughSheet(app, scope);
  if (approved != Json{{"ok", true}}) return "approve: " + approved.dump();
  const Json ended = manageThroughSheet(app, {{"action", "end"}, {"managementId", lease}});
  if (ended != Json{{"ok", true}}) return "end: " + ended.dump();
  return "";
}

}  // namespace tw::testing
