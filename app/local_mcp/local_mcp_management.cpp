#include "app/local_mcp/local_mcp_management.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/local_mcp/local_mcp_approval.hpp"
#include "app/local_mcp/local_mcp_authority_key.hpp"
#include "app/local_mcp/local_mcp_management_replies.hpp"
#include "app/local_mcp/local_mcp_prepared_scope.hpp"
#include "controller/model/quorvane_model.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/local_mcp_channel.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace {

using Broker = LocalMCPManagement::Broker;
using Result = Expected<std::string, LocalMCPManagementError>;

constexpr std::array<std::string_view, 1> kBeginKeys = {"action"};
constexpr std::array<std::string_view, 2> kLeaseKeys = {"action", "managementId"};
constexpr std::array<std::string_view, 3> kConnectionKeys = {"action", "managementId", "connectionId"};

Unexpected<LocalMCPManagementError> refuse(std::string code) {
  return Unexpected{LocalMCPManagementError::code(std::move(code))};
}

const std::string* text(const RemoteJSON::Object& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->second.is_string() ? found->second.get_ptr<const std::string*>() : nullptr;
}

Result encode(const Broker& broker, const nlohmann::json& reply) {
  auto bytes = broker.object(reply);
  if (!bytes) return Unexpected{LocalMCPManagementError(bytes.error())};
  return std::move(*bytes);
}

// The open connection whose session has `connectionID`: "offline" for an id
// that is not 16 bytes in canonical base64url, and for a session that is
// gone, disconnected or without an open channel.
Expected<LocalMCPManagement::Connection, LocalMCPManagementError> findConnection(Broker& broker,
                                                                               const std::string* connectionID) {
  if (!connectionID || !RemoteBytes::decode(*connectionID, 16)) return refuse("offline");
  for (auto& connection : broker.connections()) {
    if (connection.session->connectionID() != *connectionID || !connection.session->isConnected()) continue;
    if (!connection.channel || !connection.channel->isConnected()) return refuse("offline");
    return connection;
  }
  return refuse("offline");
}

std::string storageText(const Broker& broker) {
  return ControlSharedGrantCheck::resolvedStorage(broker.owner->storage).value_or("");
}

Result lookup(Broker& broker, const RemoteJSON::Object& request, const std::string& managementID,
              const RemoteConsoleScope& scope, const std::string& connectionID) {
  if (!hasExactKeys(request, kConnectionKeys)) return refuse("invalidRequest");
  const QuorvaneModel& owner = *broker.owner;
  const auto local = LocalMCPManagementReplies::localScreens(owner.screens.get(), owner.addresses);
  auto scopeScreens = broker.localScopeScreens();
  auto work = broker.registeredWork(scope, scopeScreens);
  auto prepared = LocalMCPPreparedScope::capture(owner.storage, owner.profileName.get(), std::move(scopeScreens), work);

  std::vector<LocalMCPManagementReplies::Screen> shown;
  for (const auto& screen : local) shown.push_back({screen.id(), owner.displayName(screen)});
  auto reply = LocalMCPManagementReplies::lookup(connectionID, prepared.profileName(), shown, prepared.workIdentity());
  (*broker.preparedScopes)[managementID].insert_or_assign(
      connectionID, std::make_shared<const LocalMCPPreparedScope>(std::move(prepared)));
  return encode(broker, reply);
}

Result revoke(Broker& broker, const RemoteJSON::Object& request, LocalMCPManagement::Connection& connection) {
  if (!hasExactKeys(request, kConnectionKeys)) return refuse("invalidRequest");
  broker.clearPrepared(connection.session->connectionID());
  broker.invalidate(*connection.session);
  return encode(broker, LocalMCPManagementReplies::ok());
}

// One check of the live state against the prepared scope; the work
// identity is read afresh only when `work` is not given.
Expected<void, LocalMCPManagementError> checkScope(Broker& broker, const LocalMCPPreparedScope& prepared,
                                                   const LocalMCPApprovalArguments& arguments,
                                                   const RemoteConsoleScope& scope,
                                                   std::vector<ControlPublicationScreen>& screens,
                                                   std::optional<ControlWorkPublicationIdentity>& work, bool freshWork) {
  screens = broker.localScopeScreens();
  if (freshWork) work = arguments.requiresWork() ? broker.registeredWork(scope, screens) : std::nullopt;
  return prepared.require(broker.owner->storage, broker.owner->profileName.get(), screens, work, arguments.screens,
                          arguments.requiresProfile(), arguments.requiresWork());
}

// The approval of one connection up to the key file and the grant: every
// check that can refuse it before the session is asked to take it.
struct Prepared {
  LocalMCPApprovalArguments arguments;
  LocalMCPAuthorityKey key;
  LocalControlSession::Approval approval;
  std::optional<ControlWorkPublicationIdentity> work;
};

Expected<Prepared, LocalMCPManagementError> prepareApproval(Broker& broker, const RemoteJSON::Object& request,
                                                            const std::string& managementID,
                                                            const std::shared_ptr<RemoteLocalConsent>& consent,
                                                            const std::string& connectionID) {
  const QuorvaneModel& owner = *broker.owner;
  std::set<std::string> localIDs;
  for (const auto& screen : LocalMCPManagementReplies::localScreens(owner.screens.get(), owner.addresses))
    localIDs.insert(screen.id());
  auto arguments = LocalMCPApprovalArguments::read(request, broker.directory, localIDs);
  if (!arguments) return Unexpected{arguments.error()};

  const auto lease = broker.preparedScopes->find(managementID);
  if (lease == broker.preparedScopes->end()) return refuse("forbidden");
  const auto found = lease->second.find(connectionID);
  if (found == lease->second.end() || !found->second) return refuse("forbidden");
  // Held here: the broker may drop its entry while the session takes the approval.
  const std::shared_ptr<const LocalMCPPreparedScope> held = found->second;
  const LocalMCPPreparedScope& prepared = *held;
  const RemoteConsoleScope scope = consent->scope();

  std::vector<ControlPublicationScreen> screens;
  std::optional<ControlWorkPublicationIdentity> work;
  if (auto first = checkScope(broker, prepared, *arguments, scope, screens, work, true); !first)
    return Unexpected{first.error()};
  auto expires = arguments->expiry(broker.now());
  if (!expires) return Unexpected{expires.error()};
  std::optional<ControlWorkPublicationIdentity> approvedWork;
  if (arguments->requiresWork()) {
    // Agent mode changes every screen: the user must have chosen them all.
    const bool everyScreen = std::all_of(screens.begin(), screens.end(), [&](const auto& screen) {
      return arguments->screens.contains(screen.screenID);
    });
    if (!everyScreen) return refuse("forbidden");
    approvedWork = prepared.workIdentity();
  }

  auto again = broker.management().require(managementID, true);
  if (!again) return Unexpected{LocalMCPManagementError(again.error())};
  if (auto same = consent->requireSameConsole(); !same) return Unexpected{LocalMCPManagementError(same.error())};
  std::vector<ControlPublicationScreen> secondScreens;
  if (auto second = checkScope(broker, prepared, *arguments, scope, secondScreens, work, false); !second)
    return Unexpected{second.error()};

  auto key = LocalMCPAuthorityKey::make();
  if (!key) return Unexpected{key.error()};
  if (auto written = key->write(broker.directory); !written) return Unexpected{written.error()};
  const auto removeKey = [&] { LocalMCPAuthorityKey::remove(broker.directory, key->id); };

  auto grant = arguments->grant(key->id, storageText(broker), prepared.profileName(), approvedWork);
  if (broker.beforeFinalChecks) broker.beforeFinalChecks();

  std::vector<ControlPublicationScreen> thirdScreens;
  std::optional<ControlWorkPublicationIdentity> thirdWork;
  if (auto third = checkScope(broker, prepared, *arguments, scope, thirdScreens, thirdWork, true); !third) {
    removeKey();
    return Unexpected{third.error()};
  }
  auto last = broker.management().require(managementID, true);
  if (!last) {
    removeKey();
    return Unexpected{LocalMCPManagementError(last.error())};
  }
  if (auto same = (*last)->requireSameConsole(); !same) {
    removeKey();
    return Unexpected{LocalMCPManagementError(same.error())};
  }
  if (RemoteLocalConsent::generation(broker.directory) != arguments->generation) {
    removeKey();
    return refuse("forbidden");
  }

  LocalControlSession::Approval approval{arguments->tools, scope,   arguments->generation, key->id, key->key,
                                         std::move(grant),  *expires};
  return Prepared{std::move(*arguments), std::move(*key), std::move(approval), std::move(approvedWork)};
}

QCoro::Task<Result> approve(Broker broker, RemoteJSON::Object request, std::string managementID,
                            std::shared_ptr<RemoteLocalConsent> consent, LocalMCPManagement::Connection connection) {
  const std::string connectionID = connection.session->connectionID();
  auto prepared = prepareApproval(broker, request, managementID, consent, connectionID);
  if (!prepared) co_return Unexpected{prepared.error()};
  const std::string directory = broker.directory;
  const std::string keyID = prepared->key.id;

  // The session writes its request ledger before it takes the approval.
  auto installed = co_await connection.session->approve(prepared->approval);
  if (!installed) {
    LocalMCPAuthorityKey::remove(directory, keyID);
    co_return Unexpected{LocalMCPManagementError(installed.error())};
  }
  // Nothing else runs between the checks above and the session's own, but
  // the ledger's write lets other requests in: a broker that went away, a
  // lease that ended or was replaced (whose invalidation could not see this
  // approval yet), or a connection that closed leaves no approval behind.
  const bool current = broker.alive() && broker.management().require(managementID, false) &&
                       connection.session->isConnected() && connection.channel->isConnected();
  if (!current) {
    connection.session->revoke();
    LocalMCPAuthorityKey::remove(directory, keyID);
    co_return refuse("forbidden");
  }

  if (prepared->work) broker.bindHost(prepared->work->hostID);
  if (const auto lease = broker.preparedScopes->find(managementID); lease != broker.preparedScopes->end()) {
    lease->second.erase(connectionID);
    if (lease->second.empty()) broker.preparedScopes->erase(lease);
  }
  const std::string peer = connection.session->peer();
  (*broker.authorities)[peer] = LocalMCPAuthority{keyID, prepared->key.key};
  connection.channel->whenClosed([directory, keyID, peer, invalidateLeases = broker.invalidateLeases] {
    LocalMCPAuthorityKey::remove(directory, keyID);
    if (invalidateLeases) invalidateLeases(peer);
  });
  co_return encode(broker, LocalMCPManagementReplies::ok());
}

}  // namespace

QCoro::Task<Result> LocalMCPManagement::handle(Broker broker, std::string request) {
  auto object = RemoteJSON::object(request, maximumRequest);
  if (!object) co_return Unexpected{LocalMCPManagementError(object.error())};
  const std::string* action = text(*object, "action");
  if (object->empty() || !action) co_return refuse("invalidRequest");

  if (*action == "begin") {
    if (!hasExactKeys(*object, kBeginKeys) || !broker.allowed()) co_return refuse("busy");
    // The lease holder withdraws every approval as soon as the lease is in
    // place; nothing of the broker is touched after the wait.
    // The context is named and passed, not defaulted: GCC 12 destroys a
    // defaulted argument of an awaited call twice.
    const platform::TaskContext context;
    auto beginning = broker.management().begin(context);
    auto lease = co_await beginning;
    if (!lease) co_return Unexpected{LocalMCPManagementError(lease.error())};
    co_return encode(broker, LocalMCPManagementReplies::begin(lease->id));
  }

  const std::string* managementID = text(*object, "managementId");
  if (!managementID) co_return refuse("forbidden");
  if (*action == "end") {
    if (!hasExactKeys(*object, kLeaseKeys)) co_return refuse("invalidRequest");
    // Whether or not the id is the lease's: the sheet looks up again.
    broker.preparedScopes->erase(*managementID);
    if (auto ended = broker.management().end(*managementID); !ended)
      co_return Unexpected{LocalMCPManagementError(ended.error())};
    co_return encode(broker, LocalMCPManagementReplies::ok());
  }

  auto consent = broker.management().require(*managementID, true);
  if (!consent) co_return Unexpected{LocalMCPManagementError(consent.error())};
  if (*action == "pulse") {
    if (!hasExactKeys(*object, kLeaseKeys)) co_return refuse("invalidRequest");
    if (auto pulsed = broker.management().pulse(*managementID); !pulsed)
      co_return Unexpected{LocalMCPManagementError(pulsed.error())};
    co_return encode(broker, LocalMCPManagementReplies::ok());
  }

  auto connection = findConnection(broker, text(*object, "connectionId"));
  if (!connection) co_return Unexpected{connection.error()};
  const std::string connectionID = connection->session->connectionID();
  if (*action == "lookup") co_return lookup(broker, *object, *managementID, (*consent)->scope(), connectionID);
  if (*action == "revoke") co_return revoke(broker, *object, *connection);
  if (*action == "approve") {
    co_return co_await approve(std::move(broker), std::move(*object), *managementID, std::move(*consent),
                               std::move(*connection));
  }
  co_return refuse("invalidRequest");
}

}  // namespace tw
