#include "platform/sim/security/sim_console.hpp"

#include <unistd.h>

#include <array>

#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::array<std::string_view, 5> kSources = {"session", "consoleUsers", "consoleLocked", "consoleUsersSeed",
                                                      "secureEventInput"};

std::optional<size_t> scriptedRead(const json::Json& console, std::string_view member) {
  const auto script = console.find("script");
  if (script == console.end() || !script->is_array()) return std::nullopt;
  for (size_t i = 0; i < script->size(); ++i) {
    const json::Json& entry = (*script)[i];
    if (entry.is_object() && entry.value("read", std::string()) == member) return i;
  }
  return std::nullopt;
}

// Takes the first script entry for `member` under the Mac lock, against the
// file as it is now; none when another reader took it first.
std::optional<json::Json> takeScriptedRead(const SimHome& home, std::string_view member) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return std::nullopt;
  auto document = transaction->edit("console");
  if (!document) return std::nullopt;
  json::Json& console = **document;
  const auto index = scriptedRead(console, member);
  if (!index) return std::nullopt;
  json::Json value = console["script"][*index].value("value", json::Json());
  console["script"].erase(*index);
  if (!transaction->commit()) return std::nullopt;
  return value;
}

// A lock the login framework was asked for shows in every source once its
// confirmation delay of simulated uptime has passed.
void applyDueLock(const SimHome& home, const json::Json& console, std::string_view member, json::Json& value) {
  const json::Json pending = console.value("pendingLock", json::Json());
  if (!pending.is_object() || pending.value("dueUptimeNs", INT64_MAX) > SimClock(home).uptime().count()) return;
  const json::Json locked = {{"bool", true}};
  if (member == "consoleLocked") {
    value = locked;
  } else if (member == "session" && value.is_object() && value.contains("dict")) {
    value["dict"]["CGSSessionScreenIsLocked"] = locked;
  } else if (member == "consoleUsers" && value.is_object() && value.value("array", json::Json()).is_array() &&
             !value["array"].empty() && value["array"][0].contains("dict")) {
    value["array"][0]["dict"]["CGSSessionScreenIsLocked"] = locked;
  }
}

}  // namespace

SimConsole::SimConsole(std::optional<SimHome> home) : home_(std::move(home)) {
  if (!home_) return;
  console_.emplace(home_->path("console.json"));
  faults_.emplace(home_->path("faults.json"));
}

bool SimConsole::isSource(std::string_view member) {
  for (const auto source : kSources) {
    if (source == member) return true;
  }
  return false;
}

json::Json SimConsole::source(std::string_view member) const {
  if (!home_) return nullptr;
  const ApiFault fault = consultApiFault(*faults_, *home_, "api:console." + std::string(member), {});
  if (fault.failedStatus) return nullptr;
  if (fault.value) return *fault.value;
  const auto read = console_->read();
  if (!read) return nullptr;
  const json::Json& document = **read;
  // The common case, no script, takes no lock.
  if (scriptedRead(document, member)) {
    if (auto scripted = takeScriptedRead(*home_, member)) return *scripted;
  }
  json::Json value = document.value(std::string(member), json::Json());
  applyDueLock(*home_, document, member, value);
  return value;
}

std::optional<json::Json> SimConsole::plainSource(std::string_view member) const {
  const json::Json typed = source(member);
  if (typed.is_null()) return std::nullopt;
  try {
    return plainValue(typed);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

std::optional<json::Json> SimConsole::currentSession() const {
  auto session = plainSource("session");
  if (!session || !session->is_object()) return std::nullopt;
  return session;
}

std::optional<json::Json> SimConsole::consoleUsers() const { return plainSource("consoleUsers"); }

std::optional<json::Json> SimConsole::consoleLocked() const { return plainSource("consoleLocked"); }

std::optional<json::Json> SimConsole::consoleUsersSeed() const { return plainSource("consoleUsersSeed"); }

bool SimConsole::secureEventInput() const {
  const json::Json value = source("secureEventInput");
  return value.is_boolean() && value.get<bool>();
}

uint32_t SimConsole::effectiveUserID() const { return ::geteuid(); }

json::Json consoleAsShown(const SimHome& home, json::Json document) {
  const json::Json stored = document;
  for (const char* member : {"consoleLocked", "session", "consoleUsers"}) {
    if (document.contains(member)) applyDueLock(home, stored, member, document[member]);
  }
  return document;
}

json::Json consoleSession(int64_t user, int64_t auditID, bool onConsole) {
  return {{"dict",
           {{"kCGSSessionUserIDKey", {{"int", user}}},
            {"CGSSessionUniqueSessionUUID", {{"string", crypto::newUuid()}}},
            {"kCGSSessionAuditIDKey", {{"int", auditID}}},
            {"kCGSSessionOnConsoleKey", {{"bool", onConsole}}},
            {"kCGSessionLoginDoneKey", {{"bool", true}}},
            {"CGSSessionScreenIsLocked", {{"bool", false}}}}}};
}

json::Json defaultConsoleSession() { return consoleSession(::geteuid(), 100004, true); }

json::Json initialConsoleDocument() {
  // The console users list the session that owns the console with the same
  // keys as its own dictionary.
  json::Json session = defaultConsoleSession();
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"session", session},
          {"consoleUsers", {{"array", json::Json::array({session})}}},
          {"consoleLocked", {{"bool", false}}},
          {"consoleUsersSeed", {{"data", "AAAAAQ=="}}},
          {"secureEventInput", false},
          {"lockFacility", {{"confirmAfterMs", 300}}},
          {"script", json::Json::array()}};
}

}  // namespace tw::platform::sim

namespace tw::platform {

const Console& Console::system() {
  static const sim::SimConsole facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
