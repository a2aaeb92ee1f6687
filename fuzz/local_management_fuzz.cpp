// The requests of the local agents' approval sheet ("begin", "pulse", "end",
// "lookup", "approve", "revoke"), one a line, handled as the broker handles
// them over a lease holder of its own in a control folder of the scratch
// folder, with no agent connected. "@LEASE@" stands for the id of the lease
// that a "begin" of the same input opened, which no input could know. A
// refusal is a value; every answer is one object written in the broker's
// canonical form.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/local_mcp/local_mcp_broker_state.hpp"
#include "app/local_mcp/local_mcp_management.hpp"
#include "fuzz/fuzz_loop.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_json.hpp"

namespace {

using namespace std::chrono_literals;
using tw::LocalMCPManagement;

const tw::RemoteConsoleScope kConsole{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D",
                                      tw::RemoteConsoleScope::State::unlocked, "AAAAAQ.100007", 100007, false};

struct Scene {
  tw::platform::ManualClock clock{1'700'000'000'000ms, 1h};
  tw::LocalMCPPreparedScopes prepared;
  std::map<std::string, tw::LocalMCPAuthority> authorities;
};

Scene& scene() {
  static Scene* made = new Scene;
  return *made;
}

LocalMCPManagement::Broker broker(const std::string& directory, tw::LocalControlManagement& lease) {
  Scene& own = scene();
  LocalMCPManagement::Broker made;
  made.directory = directory;
  made.preparedScopes = &own.prepared;
  made.authorities = &own.authorities;
  made.alive = [] { return true; };
  made.allowed = [] { return true; };
  made.management = [&lease]() -> tw::LocalControlManagement& { return lease; };
  made.connections = [] { return std::vector<LocalMCPManagement::Connection>{}; };
  made.localScopeScreens = [] { return std::vector<tw::ControlPublicationScreen>{}; };
  made.registeredWork = [](const tw::RemoteConsoleScope&, const std::vector<tw::ControlPublicationScreen>&) {
    return std::optional<tw::ControlWorkPublicationIdentity>();
  };
  made.clearPrepared = [](const std::string&) {};
  made.object = [](const nlohmann::json& reply) {
    return tw::RemoteCanonicalJSON::encode(reply, tw::RemoteCanonicalJSON::Solidus::escaped);
  };
  made.invalidate = [](tw::LocalControlSession&) {};
  made.bindHost = [](const std::string&) {};
  made.invalidateLeases = [](const std::string&) {};
  made.now = [&own] { return std::chrono::duration_cast<std::chrono::milliseconds>(own.clock.wallNow()).count(); };
  return made;
}

using Answer = tw::Expected<std::string, tw::LocalMCPManagementError>;

QCoro::Task<> handle(LocalMCPManagement::Broker broker, std::string request, std::optional<Answer>& into) {
  auto handling = LocalMCPManagement::handle(std::move(broker), std::move(request));
  auto answer = co_await handling;
  into.emplace(std::move(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::fuzz::require;
  if (size > 4 * LocalMCPManagement::maximumRequest) return 0;
  const auto lines = tw::fuzz::linesOf(tw::fuzz::textOf(data, size));
  if (lines.empty() || lines.size() > 16) return 0;
  Scene& own = scene();
  const std::filesystem::path control = tw::fuzz::scratchFolder() / "management";
  std::filesystem::remove_all(control);
  std::filesystem::create_directories(control);
  own.prepared.clear();
  tw::LocalControlManagement lease(control.string(), [] { return kConsole; }, nullptr, [] {}, own.clock);

  std::string leaseID;
  for (std::string line : lines) {
    for (size_t at = line.find("@LEASE@"); at != std::string::npos; at = line.find("@LEASE@", at + leaseID.size())) {
      line.replace(at, 7, leaseID);
    }
    std::optional<Answer> answer;
    tw::fuzz::runToEnd(handle(broker(control.string(), lease), line, answer));
    if (!*answer) continue;
    const auto reply = tw::RemoteJSON::object(**answer);
    require(reply.hasValue(), "an answer is one object");
    const auto canonical =
        tw::RemoteCanonicalJSON::encode(nlohmann::json(*reply), tw::RemoteCanonicalJSON::Solidus::escaped);
    require(canonical.hasValue() && *canonical == **answer, "an answer is written in the canonical form");
    const auto opened = reply->find("managementId");
    if (opened != reply->end() && opened->second.is_string()) leaseID = opened->second.get<std::string>();
  }
  lease.close();
  return 0;
}
