#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/relay/remote_configuration.hpp"

namespace tw {

// The relay conversations that manage this Mac's host credential: enrolling
// a new host generation, disabling generations an interrupted enrolment may
// have left at the relay, and retiring a host's old room. They never talk to
// the network themselves: the caller passes its effects (the relay client's
// signed request and host disable, the keychain store's save), and each is
// awaited before the next is called.
struct RemoteHostEnrollment {
  enum class RoomState { absent, revoked };

  // One signed management request: a relay path and a JSON body, the reply object.
  using Request = std::function<QCoro::Task<Expected<RemoteJSON::Object, RemoteError>>(std::string, RemoteJSON::Object)>;
  // Stores a configuration record.
  using Save = std::function<QCoro::Task<Expected<void, RemoteError>>(RemoteConfiguration)>;
  // Asks the relay to disable this Mac's host at a generation.
  using Disable = std::function<QCoro::Task<Expected<void, RemoteError>>(int64_t)>;
  // Whole seconds since 1970.
  using Now = std::function<QCoro::Task<int64_t>()>;

  // The current host generation of the relay's "host-status" reply, exactly
  // {"generation", "revoked", "expiresAt"}; protocolError for any other shape.
  static Expected<int64_t, RemoteError> generation(const RemoteJSON::Object& reply);

  // Enrols the host at the generation after the relay's current one and
  // gives the enabled record holding the new credential. Before asking the
  // relay it saves a disabled write-ahead record naming that generation as a
  // pending disable, so that an enrolment cut short is undone at the next
  // start. The native token is spent: neither saved record holds it.
  static QCoro::Task<Expected<RemoteConfiguration, RemoteError>> perform(RemoteConfiguration configuration,
                                                                        Request request, Save save, Now now);
  // As above, at the wall clock of this Mac.
  static QCoro::Task<Expected<RemoteConfiguration, RemoteError>> perform(RemoteConfiguration configuration,
                                                                        Request request, Save save);

  // Disables the record's pending host generation at the relay. True when
  // nothing is left to disable; false when the user must sign in again (the
  // host is unknown, or a generation conflict leaves the relay's state in
  // doubt even after the enrolment's base generation was disabled).
  static QCoro::Task<Expected<bool, RemoteError>> disableGenerations(RemoteConfiguration configuration,
                                                                     Disable disable);

  // Revokes the room of `hostID` at the relay: `revoked` once it is gone,
  // `absent` when the relay does not know it.
  static QCoro::Task<Expected<RoomState, RemoteError>> retireRoom(std::string hostID, Request request);

  // Whether the relay's reply is its plain acknowledgement: exactly
  // {"ok": true}, with the literal true; protocolError otherwise.
  static Expected<void, RemoteError> requireAcknowledgement(const RemoteJSON::Object& reply);
};

std::string_view rawValue(RemoteHostEnrollment::RoomState value);

}  // namespace tw
