#include "platform/sim/sim_console.hpp"

#include <unistd.h>

#include "platform/crypto/random.hpp"
#include "platform/sim/faults.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/sim/typed_value.hpp"

namespace tw::platform::sim {

namespace {

std::optional<json::Json> plainSession(const json::Json& typed) {
  if (typed.is_null()) return std::nullopt;
  try {
    json::Json plain = plainValue(typed);
    if (!plain.is_object()) return std::nullopt;
    return plain;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<json::Json> SimConsole::currentSession() const {
  if (!home_) return std::nullopt;
  const ApiFault fault = consultApiFault(*home_, "api:console.session", {});
  if (fault.failedStatus) return std::nullopt;
  if (fault.value) return plainSession(*fault.value);
  auto document = readStateFile(home_->path("console.json"));
  if (!document) return std::nullopt;
  return plainSession(document->value("session", json::Json()));
}

json::Json defaultConsoleSession() {
  const auto uid = static_cast<int64_t>(::geteuid());
  return {{"dict",
           {{"kCGSSessionUserIDKey", {{"int", uid}}},
            {"CGSSessionUniqueSessionUUID", {{"string", crypto::newUuid()}}},
            {"kCGSSessionAuditIDKey", {{"int", 100004}}},
            {"kCGSSessionOnConsoleKey", {{"bool", true}}},
            {"kCGSessionLoginDoneKey", {{"bool", true}}},
            {"CGSSessionScreenIsLocked", {{"bool", false}}}}}};
}

json::Json initialConsoleDocument() {
  const auto uid = static_cast<int64_t>(::geteuid());
  const json::Json user = {{"dict", {{"kCGSSessionUserIDKey", {{"int", uid}}}}}};
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"session", defaultConsoleSession()},
          {"consoleUsers", {{"array", json::Json::array({user})}}},
          {"consoleLocked", {{"bool", false}}},
          {"consoleUsersSeed", {{"data", "AAAAAQ=="}}},
          {"secureEventInput", false},
          {"lockFacility", {{"confirmAfterMs", 300}}},
          {"script", json::Json::array()}};
}

}  // namespace tw::platform::sim
