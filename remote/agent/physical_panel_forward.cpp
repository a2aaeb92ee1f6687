#include "remote/agent/physical_panel_forward.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/uuid_text.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "remote/agent/physical_panel_document.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/native/remote_private_file.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemotePhysicalPanelProvider {
namespace {

constexpr size_t kMaximumGeneration = 36;

Unexpected<PhysicalPanelError> cancelled() { return Unexpected{PhysicalPanelError(PhysicalPanelFailure::cancelled())}; }

const RemoteJSON::Value* member(const RemoteJSON::Object& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

std::optional<std::string> text(const RemoteJSON::Object& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer (never a float or a boolean) within [lower, upper].
std::optional<int64_t> integer(const RemoteJSON::Object& object, const char* key, int64_t lower, int64_t upper) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(upper)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (!value->is_number_integer()) return std::nullopt;
  const auto number = value->get<int64_t>();
  if (number < lower || number > upper) return std::nullopt;
  return number;
}

std::optional<double> number(const RemoteJSON::Object& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The local sleep test: the qualification, a trusted parent, and time left.
Expected<void, PhysicalPanelError> requireQualification(const PhysicalPanelRequest& request,
                                                        const Environment& environment) {
  if (auto profile = qualificationProfile(request, environment); !profile) return Unexpected{profile.error()};
  if (!environment.trusts(environment.parent())) return cancelled();
  if (!(platform::wallSeconds(environment.clockOrSystem()) < request.expiresAt)) return cancelled();
  return {};
}

}  // namespace

Expected<void, PhysicalPanelError> requireForward(const PhysicalPanelRequest& request,
                                                  const Environment& environment) {
  if (request.qualification) return requireQualification(request, environment);

  const platform::Clock& clock = environment.clockOrSystem();
  const auto& forward = request.forwardAuthorization;
  if (!forward || forward->permit.size() > maximumFileSize) return cancelled();
  if (!(platform::wallSeconds(clock) < request.expiresAt)) return cancelled();

  auto object = RemoteJSON::object(forward->permit, maximumFileSize);
  if (!object) return Unexpected{PhysicalPanelError(object.error())};

  // What the permit says of itself, before any of it names a file. The id
  // must be the one lower-case form the registry gives, so that no other
  // text can name a lease file.
  const auto id = text(*object, "id");
  const auto deadline = number(*object, "deadline");
  const auto userID = integer(*object, "userID", 0, std::numeric_limits<uint32_t>::max());
  const auto parentPID =
      integer(*object, "parentPID", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  const auto authority = text(*object, "authority");
  if (!id || !isUuidText(*id, UuidCase::lower)) return cancelled();
  if (!deadline || !(*deadline > platform::wallSeconds(clock))) return cancelled();
  if (text(*object, "consentGeneration") != forward->consentGeneration) return cancelled();
  if (text(*object, "sessionID") != request.sessionID) return cancelled();
  if (text(*object, "consoleEpoch") != request.sessionEpoch) return cancelled();
  if (!userID || *userID != request.userID) return cancelled();
  if (!parentPID || *parentPID != environment.parent()) return cancelled();
  if (!environment.trusts(static_cast<int32_t>(*parentPID))) return cancelled();
  if (!authority) return cancelled();

  const auto permit = decodeDocument<RemoteNativePermit>(forward->permit, maximumFileSize);
  if (!permit) return Unexpected{permit.error()};
  RemoteNativePermit::Check check;
  check.directory = environment.directory.string();
  check.scope = environment.console();
  check.parentPID = permit->parentPID;
  check.now = platform::unixSeconds(clock);
  check.trusted = true;
  check.requestDigest = permit->requestDigest;
  check.clock = &clock;
  check.displays = &environment.displaysOrSystem();
  if (auto valid = permit->require(check); !valid) return Unexpected{PhysicalPanelError(valid.error())};

  const auto& directory = environment.directory;
  const auto lease =
      RemotePrivateFile::read((directory / RemoteNativePermit::leasesFolder / *id).string(), {1, maximumFileSize});
  if (!lease || *lease != forward->permit) return cancelled();
  if (!RemoteAuthority::matches(*authority, directory.string(), text(*object, "localAuthorityID"))) return cancelled();
  const auto generation =
      RemotePrivateFile::read((directory / RemoteLocalConsent::generationName).string(), {1, kMaximumGeneration});
  if (!generation || *generation != forward->consentGeneration) return cancelled();

  // No local consent session may run: the shared lock must be granted at
  // once. The probe gives it back before it returns.
  const auto consent = platform::LockFile::probe((directory / RemoteLocalConsent::consentLockName).string());
  if (!consent || consent->held) return cancelled();
  return {};
}

}  // namespace tw::RemotePhysicalPanelProvider
