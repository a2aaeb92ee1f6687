#pragma once

// Approves a local control session of a broker as the approval sheet would,
// for tests: under a management lease of its own, with a fresh authority
// entry and file, ending the lease again once the approval is in.

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/local_mcp/local_mcp_broker.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::testing {

// The authority file of a new approval: "local-authorities/<id>" holding a
// fresh tag, recorded for the session's peer.
inline Expected<LocalMCPBroker::Authority, RemoteError> addAuthority(LocalMCPBroker& broker,
                                                                     const LocalControlSession& session) {
  const auto id = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  const auto key = platform::crypto::randomBytes(32);
  if (!id || !key) return Unexpected{RemoteError(LocalControlError{"unavailable"})};
  const LocalMCPBroker::Authority authority{*id, RemoteBytes::encode(std::span<const uint8_t>(*key))};
  const auto folder = broker.directory() / RemoteAuthority::localAuthoritiesFolder;
  if (!platform::makePrivateDirectory(folder.string()) ||
      !platform::writeFileAtomically((folder / authority.id).string(), authority.tag, 0600)) {
    return Unexpected{RemoteError(LocalControlError{"unavailable"})};
  }
  broker.authorities[session.peer()] = authority;
  return authority;
}

// Installs `tools` (and `shared`) in `session`. With `keepLease` the lease
// stays open and its id comes back; otherwise it is ended.
inline QCoro::Task<Expected<std::string, RemoteError>> approveSession(
    QPointer<LocalMCPBroker> broker, std::shared_ptr<LocalControlSession> session, std::set<std::string> tools,
    std::optional<ControlSharedGrant> shared = std::nullopt, bool keepLease = false) {
  auto beginning = broker->management().begin();
  auto lease = co_await beginning;
  if (!lease) co_return Unexpected{lease.error()};
  if (!broker) co_return Unexpected{RemoteError(LocalControlError{"offline"})};
  const auto generation = RemoteLocalConsent::generation(broker->directory().string());
  auto authority = addAuthority(*broker, *session);
  if (!generation || !authority) co_return Unexpected{RemoteError(LocalControlError{"unavailable"})};
  if (shared) shared->consentGeneration = *generation;
  auto approving = session->approve(
      {std::move(tools), lease->scope, *generation, authority->id, authority->tag, std::move(shared), std::nullopt});
  auto approved = co_await approving;
  if (!approved) co_return Unexpected{approved.error()};
  if (!broker) co_return Unexpected{RemoteError(LocalControlError{"offline"})};
  if (!keepLease) {
    if (auto ended = broker->management().end(lease->id); !ended) co_return Unexpected{ended.error()};
  }
  co_return lease->id;
}

// The session whose connection id is `connectionID`, if the broker has it.
inline std::shared_ptr<LocalControlSession> sessionOf(const LocalMCPBroker& broker, const std::string& connectionID) {
  for (const auto& [id, session] : broker.sessions) {
    if (session->connectionID() == connectionID) return session;
  }
  return nullptr;
}

}  // namespace tw::testing
