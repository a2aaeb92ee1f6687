#include "remote/relay/remote_host_enrollment.hpp"

#include <utility>

#include "platform/runtime/clock/clock.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/remote_host_credential.hpp"
#include "remote/relay/remote_whole_number.hpp"

namespace tw {
namespace {

Unexpected<RemoteError> enrollmentRefused(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// The paths and bodies are made here, outside the coroutines: GCC 12 cannot
// keep a brace-initialised string literal in a coroutine frame.
std::string hostStatusPath() { return "host-status"; }
std::string hostEnrollPath() { return "host-enroll"; }
std::string revokePath() { return "revoke"; }

RemoteJSON::Object enrollBody(int64_t base) {
  RemoteJSON::Object body;
  body.emplace("expectedGeneration", base);
  return body;
}

RemoteJSON::Object revokeBody(const std::string& hostID) {
  RemoteJSON::Object body;
  body.emplace("deviceId", hostID);
  return body;
}

// The record written before the relay is asked to enrol: disabled, with no
// token or credential, naming the generation that the enrolment may create.
RemoteConfiguration writeAheadRecord(const RemoteConfiguration& configuration, int64_t base) {
  RemoteConfiguration record = configuration;
  record.enabled = false;
  record.nativeToken.clear();
  record.hostCredential.reset();
  record.pendingHostDisable = base + 1;
  record.pendingEnrollmentBase = base;
  record.disableNeedsLogin.reset();
  record.revision = RemoteConfiguration::newRevision();
  return record;
}

RemoteConfiguration enrolledRecord(const RemoteConfiguration& configuration, RemoteHostCredential credential) {
  RemoteConfiguration record = configuration;
  record.nativeToken.clear();
  record.hostCredential = std::move(credential);
  record.pendingHostDisable.reset();
  record.pendingEnrollmentBase.reset();
  record.disableNeedsLogin.reset();
  record.enabled = true;
  record.revision = RemoteConfiguration::newRevision();
  return record;
}

QCoro::Task<int64_t> enrollmentWallSeconds() {
  co_return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::system().wallNow()).count();
}

// The host's status, which must be well formed, then its revocation, which
// must be acknowledged.
QCoro::Task<Expected<void, RemoteError>> revokeRoom(const std::string& hostID,
                                                    const RemoteHostEnrollment::Request& request) {
  const RemoteJSON::Object empty;
  const auto status = co_await request(hostStatusPath(), empty);
  if (!status) co_return Unexpected{status.error()};
  if (auto current = RemoteHostEnrollment::generation(*status); !current) co_return Unexpected{current.error()};
  const auto revoked = co_await request(revokePath(), revokeBody(hostID));
  if (!revoked) co_return Unexpected{revoked.error()};
  co_return RemoteHostEnrollment::requireAcknowledgement(*revoked);
}

}  // namespace

Expected<int64_t, RemoteError> RemoteHostEnrollment::generation(const RemoteJSON::Object& reply) {
  if (reply.size() != 3 || !reply.contains("generation") || !reply.contains("revoked") ||
      !reply.contains("expiresAt")) {
    return enrollmentRefused(RemoteFailure::protocolError);
  }
  const auto current = remoteWholeNumber(reply.at("generation"));
  if (!current || *current < 0 || *current > RemoteHostCredential::bound - 1) {
    return enrollmentRefused(RemoteFailure::protocolError);
  }
  if (!RemoteJSON::boolean(reply, "revoked")) return enrollmentRefused(RemoteFailure::protocolError);
  const RemoteJSON::Value& expiresAt = reply.at("expiresAt");
  if (!expiresAt.is_null()) {
    const auto expiry = remoteWholeNumber(expiresAt);
    if (!expiry || *expiry <= 0) return enrollmentRefused(RemoteFailure::protocolError);
  }
  return *current;
}

QCoro::Task<Expected<RemoteConfiguration, RemoteError>> RemoteHostEnrollment::perform(
    RemoteConfiguration configuration, Request request, Save save, Now now) {
  if (auto valid = configuration.validate(); !valid) co_return Unexpected{valid.error()};
  if (!RemoteBytes::decode(configuration.nativeToken, 32)) co_return enrollmentRefused(RemoteFailure::protocolError);

  const RemoteJSON::Object empty;
  const auto status = co_await request(hostStatusPath(), empty);
  if (!status) co_return Unexpected{status.error()};
  const auto base = generation(*status);
  if (!base) co_return Unexpected{base.error()};

  // From here on a crash or a failed call leaves a record that names the
  // generation to disable at the next start.
  if (auto saved = co_await save(writeAheadRecord(configuration, *base)); !saved) co_return Unexpected{saved.error()};

  const auto enrolled = co_await request(hostEnrollPath(), enrollBody(*base));
  if (!enrolled) co_return Unexpected{enrolled.error()};
  const int64_t at = co_await now();
  auto credential = RemoteHostCredential::enrollment(*enrolled, at);
  if (!credential) co_return Unexpected{credential.error()};
  if (credential->generation != *base + 1) co_return enrollmentRefused(RemoteFailure::conflict);

  RemoteConfiguration record = enrolledRecord(configuration, std::move(*credential));
  if (auto saved = co_await save(record); !saved) co_return Unexpected{saved.error()};
  co_return record;
}

QCoro::Task<Expected<RemoteConfiguration, RemoteError>> RemoteHostEnrollment::perform(
    RemoteConfiguration configuration, Request request, Save save) {
  return perform(std::move(configuration), std::move(request), std::move(save), enrollmentWallSeconds);
}

QCoro::Task<Expected<bool, RemoteError>> RemoteHostEnrollment::disableGenerations(RemoteConfiguration configuration,
                                                                                   Disable disable) {
  if (!configuration.pendingHostDisable) co_return true;
  const int64_t pending = *configuration.pendingHostDisable;
  const auto first = co_await disable(pending);
  if (first) co_return true;
  if (first.error() == RemoteManagementError::revoked) co_return true;
  if (first.error() == RemoteManagementError::notFound) co_return false;
  if (first.error() != RemoteManagementError::generationConflict) co_return Unexpected{first.error()};

  // The relay is at another generation: disable the one the enrolment was
  // based on. Even when that works the user must sign in again, since the
  // relay's state is not the one this record expected.
  const int64_t base = configuration.pendingEnrollmentBase.value_or(pending - 1);
  if (base < 1) co_return false;
  const auto second = co_await disable(base);
  if (second) co_return false;
  if (second.error() == RemoteManagementError::revoked) co_return true;
  if (second.error() == RemoteManagementError::notFound ||
      second.error() == RemoteManagementError::generationConflict) {
    co_return false;
  }
  co_return Unexpected{second.error()};
}

QCoro::Task<Expected<RemoteHostEnrollment::RoomState, RemoteError>> RemoteHostEnrollment::retireRoom(
    std::string hostID, Request request) {
  const auto result = co_await revokeRoom(hostID, request);
  if (result) co_return RoomState::revoked;
  if (result.error() == RemoteManagementError::notFound) co_return RoomState::absent;
  if (result.error() == RemoteManagementError::revoked) co_return RoomState::revoked;
  co_return Unexpected{result.error()};
}

Expected<void, RemoteError> RemoteHostEnrollment::requireAcknowledgement(const RemoteJSON::Object& reply) {
  if (reply.size() != 1 || RemoteJSON::boolean(reply, "ok") != true) {
    return enrollmentRefused(RemoteFailure::protocolError);
  }
  return {};
}

std::string_view rawValue(RemoteHostEnrollment::RoomState value) {
  switch (value) {
    case RemoteHostEnrollment::RoomState::absent:
      return "absent";
    case RemoteHostEnrollment::RoomState::revoked:
      return "revoked";
  }
  return "absent";
}

}  // namespace tw
