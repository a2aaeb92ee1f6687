#include "app/local_mcp/local_mcp_broker.hpp"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/local_mcp/local_mcp_access.hpp"
#include "app/local_mcp/local_mcp_environment.hpp"
#include "app/local_mcp/local_mcp_management_replies.hpp"
#include "app/local_mcp/local_mcp_operation_key.hpp"
#include "app/remote_mac/native_action_adapters.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "remote/checks/control_work_publication_registration.hpp"
#include "remote/control/control_publication_screen.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/local_mcp_listener.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_capture_buffer.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote/tools/local_mcp_execute.hpp"
#include "remote/tools/local_mcp_validation.hpp"

namespace tw {
namespace {

using Json = nlohmann::json;

constexpr auto kWatchInterval = std::chrono::milliseconds(250);

Unexpected<RemoteError> localRefusal(std::string code) { return Unexpected{RemoteError(LocalControlError{std::move(code)})}; }

QCoro::Task<LocalMCPTools::ToolResult> dispatchThrough(QPointer<LocalMCPBroker> broker, RemoteCommand command,
                                                      RemoteExecutionContext context) {
  if (!broker) co_return localRefusal("offline");
  auto running = broker->dispatcher().execute(std::move(command), std::move(context));
  co_return co_await running;
}

QCoro::Task<Expected<Json, RemoteError>> runTool(QPointer<LocalMCPBroker> broker, std::string name, Json args,
                                                 RemoteExecutionContext context, std::set<std::string> tools) {
  if (!broker) co_return localRefusal("offline");
  LocalMCPTools::Dispatch dispatch = [broker](RemoteCommand command, RemoteExecutionContext context) {
    return dispatchThrough(broker, std::move(command), std::move(context));
  };
  auto executing = LocalMCPTools::execute(std::move(name), args.get<Json::object_t>(), std::move(context),
                                          std::move(tools), std::move(dispatch), {});
  auto result = co_await executing;
  if (!result) co_return Unexpected{result.error()};
  co_return Json(std::move(*result));
}

// Ends the agent-mode work of `peer`; what it answers is of no use here.
QCoro::Task<> closeAgentMode(QPointer<LocalMCPBroker> broker, std::string peer) {
  if (!broker || !broker->dispatcher().hasAgent()) co_return;
  auto closing = broker->dispatcher().agent().close(std::move(peer));
  co_await closing;
}

}  // namespace

LocalMCPBroker::LocalMCPBroker(QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                               NativeActionServices::Menu menu, NotificationDismissController& notifications)
    : LocalMCPBroker(owner, std::move(allowed), std::move(menu), notifications, LocalMCPEnvironment{}) {}

LocalMCPBroker::LocalMCPBroker(QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                               NativeActionServices::Menu menu, NotificationDismissController& notifications,
                               LocalMCPEnvironment environment)
    : services{owner, std::move(allowed), std::move(menu), notifications},
      given_(std::make_unique<LocalMCPEnvironment>(std::move(environment))),
      ledgerQueue_(std::make_shared<platform::SerialQueue>("com.vesk.Quorvane.local-mcp-ledger")) {}

LocalMCPBroker::~LocalMCPBroker() {
  watchStop_.cancel();
  if (listener_) listener_->close();
  if (current_ == this) current_ = nullptr;
}

LocalMCPBroker* LocalMCPBroker::current() { return current_.data(); }

const LocalMCPEnvironment& LocalMCPBroker::environment() {
  if (!environment_) environment_ = std::make_unique<LocalMCPEnvironment>(given_->resolved());
  return *environment_;
}

const std::filesystem::path& LocalMCPBroker::directory() { return environment().directory; }

std::string LocalMCPBroker::operationPeer() {
  const auto& env = environment();
  return LocalMCPOperationKey::operationPeer(env.rootID, *env.userID);
}

Expected<void, QuorvaneError> LocalMCPBroker::start() {
  if (listener_) return {};
  const auto& env = environment();
  // A folder that is not this user's alone is refused, never repaired.
  if (!platform::makePrivateDirectory(env.directory.string())) return Unexpected{QuorvaneError("unavailable")};

  const QPointer<LocalMCPBroker> self(this);
  auto opened = [self](const std::shared_ptr<LocalMCPChannel>& channel) {
    platform::postToMainThread([self, channel] { serve(self, channel); });
  };
  auto listener = std::make_unique<LocalMCPListener>(env.endpoint, env.authenticate, std::move(opened),
                                                     [](const std::shared_ptr<LocalMCPChannel>&) {});
  if (auto started = listener->start(); !started) return Unexpected{QuorvaneError(started.error().message)};
  listener_ = std::move(listener);
  current_ = this;

  if (const auto host = env.panelHost()) dispatcher().agent().bindHost(*host);
  watchStop_ = platform::CancellationToken();
  watch(self, watchStop_);
  return {};
}

QCoro::Task<> LocalMCPBroker::close() {
  const QPointer<LocalMCPBroker> self(this);
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  watchStop_.cancel();
  for (const auto& [id, session] : Sessions(sessions)) {
    session->close();
    removeAuthority(session->peer());
    session->revoke();
  }
  if (management_) management_->close();
  preparedScopes.clear();
  if (dispatcher_) {
    auto closing = dispatcher_->close();
    co_await closing;
  }
  if (self && current_ == self) current_ = nullptr;
}

ControllerTransport::Result<std::string> LocalMCPBroker::manage(std::string request) {
  auto handling = LocalMCPManagement::handle(managementView(), std::move(request));
  auto reply = co_await handling;
  if (!reply) co_return Unexpected{ControllerTransportError(QuorvaneError(reply.error().text()))};
  co_return std::move(*reply);
}

LocalMCPManagement::Broker LocalMCPBroker::managementView() {
  // Every function holds the broker weakly: the requests outlive it across
  // their waits, and a channel's close handler may run after it is gone.
  const QPointer<LocalMCPBroker> self(this);
  LocalMCPManagement::Broker view;
  view.directory = directory().string();
  view.owner = &services.owner;
  view.preparedScopes = &preparedScopes;
  view.authorities = &authorities;
  view.alive = [self] { return !self.isNull(); };
  view.allowed = [self] { return self && self->services.allowed && self->services.allowed(); };
  view.management = [self]() -> LocalControlManagement& { return self->management(); };
  view.connections = [self] {
    std::vector<LocalMCPManagement::Connection> open;
    if (!self) return open;
    for (const auto& [id, session] : self->sessions) {
      const auto channel = self->channels.find(id);
      open.push_back({session, channel == self->channels.end() ? nullptr : channel->second});
    }
    return open;
  };
  view.localScopeScreens = [self] {
    return self ? self->localScopeScreens() : std::vector<ControlPublicationScreen>{};
  };
  view.registeredWork = &LocalMCPBroker::registeredWork;
  view.clearPrepared = [self](const std::string& connectionID) {
    if (self) self->clearPrepared(connectionID);
  };
  view.object = &LocalMCPBroker::object;
  view.invalidate = [self](LocalControlSession& session) {
    if (self) self->invalidate(session);
  };
  view.bindHost = [self](const std::string& hostID) {
    if (self) self->dispatcher().agent().bindHost(hostID);
  };
  view.invalidateLeases = [self](const std::string& peer) {
    // The close handler may run on the channel's reader thread: the broker
    // is only looked at on the main thread.
    platform::postToMainThread([self, peer] {
      if (self) self->dispatcher().leases().invalidate(peer);
    });
  };
  view.now = [clock = environment().clock] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow()).count();
  };
  view.beforeFinalChecks = beforeFinalChecks;
  return view;
}

QCoro::Task<> LocalMCPBroker::serve(QPointer<LocalMCPBroker> broker, std::shared_ptr<LocalMCPChannel> channel) {
  if (!broker) {
    channel->close();
    co_return;
  }
  auto made = broker->makeSession(channel);
  if (!made) {
    channel->close();
    co_return;
  }
  // The loop outlives a broker that goes while it runs: it keeps the queue
  // its session's ledger calls run on.
  const auto queue = broker->ledgerQueue_;
  const std::shared_ptr<LocalControlSession> session = std::move(*made);
  const std::string id = channel->id;
  const auto folder = broker->directory() / activeConnectionsFolder / id;
  broker->sessions[id] = session;
  broker->channels[id] = channel;

  for (;;) {
    auto next = channel->messages.next();
    auto frame = co_await next;
    if (!frame) break;
    auto accepting = session->accept(std::move(*frame));
    co_await accepting;
  }

  session->close();
  if (broker) broker->invalidate(*session);
  auto draining = session->drain();
  co_await draining;
  if (broker) {
    broker->clearPrepared(session->connectionID());
    broker->sessions.erase(id);
    broker->channels.erase(id);
  }
  // remove_all never follows a link inside the folder.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

Expected<std::shared_ptr<LocalControlSession>, RemoteError> LocalMCPBroker::makeSession(
    const std::shared_ptr<LocalMCPChannel>& channel) {
  auto key = operationKey();
  if (!key) return Unexpected{key.error()};
  const auto& env = environment();
  const std::string peer = operationPeer();
  auto ledger = std::make_shared<RemoteOperationLedger>(
      (env.directory / LocalMCPOperationKey::reservationsFolder / peer).string());
  // Set to the session's peer once the session exists; its cleanup reads it.
  auto peerCell = std::make_shared<std::string>();
  const QPointer<LocalMCPBroker> self(this);

  LocalControlSession::Operations operations;
  operations.validate = [](const std::string& name, const Json& args) -> Expected<Json, RemoteError> {
    if (!args.is_object()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
    auto checked = LocalMCPTools::validate(name, args.get_ref<const Json::object_t&>());
    if (!checked) return Unexpected{checked.error()};
    return Json(std::move(*checked));
  };
  operations.authorize = [self, settings = env.settings](const std::string& name, const Json& args,
                                                         const RemoteExecutionContext& context,
                                                         const LocalControlSession::Tools& tools) {
    return LocalMCPAccess::authorize(self ? &self->services.owner : nullptr, *settings, name, args, context, tools);
  };
  operations.connected = [channel] { return channel->isConnected(); };
  operations.console = env.console;
  operations.send = [channel](std::string_view frame) { return channel->send(frame); };
  operations.disconnect = [channel] { channel->close(); };
  operations.cleanup = [self, peerCell] {
    if (self) self->release(*peerCell);
  };
  operations.availability = [self](const LocalControlSession::Tools& tools,
                                   const std::optional<ControlSharedGrant>& shared) {
    return LocalMCPAccess::availability(self ? &self->services.owner : nullptr, tools, shared);
  };
  operations.execute = [self](std::string name, Json args, RemoteExecutionContext context,
                              LocalControlSession::Tools tools) {
    return runTool(self, std::move(name), std::move(args), std::move(context), std::move(tools));
  };

  auto session = LocalControlSession::create((env.directory / activeConnectionsFolder / channel->id).string(), peer,
                                             std::move(ledger), std::move(*key), std::move(operations),
                                             *ledgerQueue_, *env.clock);
  if (!session) return Unexpected{session.error()};
  *peerCell = (*session)->peer();
  return std::move(*session);
}

Expected<std::shared_ptr<const platform::crypto::SecretBytes>, RemoteError> LocalMCPBroker::operationKey() {
  return LocalMCPOperationKey::read(directory());
}

void LocalMCPBroker::removeAuthority(const std::string& peer) {
  const auto found = authorities.find(peer);
  if (found == authorities.end()) return;
  const std::string id = found->second.id;
  authorities.erase(found);
  std::error_code ignored;
  std::filesystem::remove(directory() / RemoteAuthority::localAuthoritiesFolder / id, ignored);
}

void LocalMCPBroker::invalidate(LocalControlSession& session) {
  removeAuthority(session.peer());
  session.revoke();
}

void LocalMCPBroker::clearPrepared(const std::string& connectionID) {
  for (auto lease = preparedScopes.begin(); lease != preparedScopes.end();) {
    lease->second.erase(connectionID);
    lease = lease->second.empty() ? preparedScopes.erase(lease) : std::next(lease);
  }
}

void LocalMCPBroker::invalidateAll() {
  preparedScopes.clear();
  for (const auto& [id, session] : Sessions(sessions)) {
    removeAuthority(session->peer());
    session->revoke();
  }
}

void LocalMCPBroker::release(const std::string& peer) {
  if (peer.empty()) return;
  dispatcher().leases().invalidate(peer);
  const QPointer<LocalMCPBroker> self(this);
  platform::postToMainThread([self, peer] {
    if (!self) return;
    self->dispatcher().captures().close(peer);
    closeAgentMode(self, peer);
  });
}

std::vector<ControlPublicationScreen> LocalMCPBroker::localScopeScreens() const {
  return localScopeScreens(services.owner);
}

std::vector<ControlPublicationScreen> LocalMCPBroker::localScopeScreens(const QuorvaneModel& owner) {
  std::vector<ControlPublicationScreen> screens;
  for (const Screen& screen : LocalMCPManagementReplies::localScreens(owner.screens.get(), owner.addresses))
    screens.push_back({screen.device, screen.id(), screen.uuid, screen.number, screen.rotationDegrees});
  return screens;
}

std::optional<ControlWorkPublicationIdentity> LocalMCPBroker::registeredWork(
    const RemoteConsoleScope& scope, const std::vector<ControlPublicationScreen>& screens) {
  std::set<std::string> physical;
  for (const auto& screen : screens) physical.insert(screen.displayUUID);
  auto identity = ControlWorkPublicationRegistration::read(std::nullopt, scope, physical);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

Expected<std::string, RemoteError> LocalMCPBroker::object(const Json& reply) {
  return RemoteCanonicalJSON::encode(reply, RemoteCanonicalJSON::Solidus::escaped);
}

LocalControlManagement& LocalMCPBroker::management() {
  if (!management_) {
    const auto& env = environment();
    const QPointer<LocalMCPBroker> self(this);
    management_ = std::make_unique<LocalControlManagement>(
        env.directory.string(), env.console, nullptr,
        [self] {
          if (self) self->invalidateAll();
        },
        *env.clock);
  }
  return *management_;
}

NativeControlDispatcher& LocalMCPBroker::dispatcher() {
  if (!dispatcher_) {
    const auto& env = environment();
    const QPointer<LocalMCPBroker> self(this);
    NativeControlDispatcher::Menu menu = [provider = services.menu]() -> std::optional<ControlStatusMenu> {
      MonitorStatusMenu* shown = provider ? provider() : nullptr;
      if (!shown) return std::nullopt;
      return controlStatusMenu(*shown);
    };
    NativeControlDispatcher::Authority authority = [self](const RemoteExecutionContext& context) {
      return self ? self->authorityFor(context) : std::nullopt;
    };
    dispatcher_ = std::make_unique<NativeControlDispatcher>(QPointer<QuorvaneModel>(&services.owner), services.allowed,
                                                            std::move(authority), std::move(menu),
                                                            controlNotifications(services.notifications),
                                                            env.settings, env.dispatcher);
  }
  return *dispatcher_;
}

std::optional<std::string> LocalMCPBroker::authorityFor(const RemoteExecutionContext& context) {
  const auto found = authorities.find(context.peer);
  if (found == authorities.end()) return std::nullopt;
  const Authority& authority = found->second;
  if (!context.localAuthorityID || *context.localAuthorityID != authority.id) return std::nullopt;
  if (!RemoteAuthority::matches(authority.tag, directory().string(), authority.id)) return std::nullopt;
  return authority.tag;
}

void LocalMCPBroker::tick() {
  LocalControlManagement& lease = management();
  lease.expireIfNeeded();
  std::vector<std::string> leaseIDs;
  for (const auto& [id, scopes] : preparedScopes) leaseIDs.push_back(id);
  for (const auto& id : leaseIDs) {
    if (!lease.require(id, false)) preparedScopes.erase(id);
  }
  // While the approval sheet holds the lease, its consent fails every grant's
  // check, so a tick between an approval and the sheet's end would revoke
  // the approval just given. Requests still fail closed meanwhile: the
  // session checks the consent on each of them.
  const bool sheetOpen = lease.holdsLease();
  for (const auto& [id, session] : Sessions(sessions)) {
    if (!sheetOpen) session->checkValidity();
    if (!session->isConnected()) {
      clearPrepared(session->connectionID());
      removeAuthority(session->peer());
      session->revoke();
    }
  }
}

QCoro::Task<> LocalMCPBroker::watch(QPointer<LocalMCPBroker> broker, platform::CancellationToken stop) {
  if (!broker) co_return;
  const platform::Clock& clock = *broker->environment().clock;
  for (;;) {
    if (stop.isCancelled()) co_return;
    const bool reached = co_await platform::ClockSleep::forDuration(clock, kWatchInterval, stop);
    if (!reached || !broker) co_return;
    broker->tick();
  }
}

}  // namespace tw
