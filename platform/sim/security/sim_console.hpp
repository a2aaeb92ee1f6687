#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_coding.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

// The console of a simulated Mac, from console.json. Each source is a member
// of the document: "session" (the session dictionary, null for none),
// "consoleUsers", "consoleLocked" and "consoleUsersSeed", all tagged values,
// and "secureEventInput", a plain boolean.
//
// Every read first consults the staged faults under "api:console.<member>"
// (a failing rule leaves the source absent, a rule's "value" stands in for
// the member), then the document's "script": the first entry whose "read"
// names the member is consumed and its "value" (in the member's own form,
// null for absent) is the answer, so that two reads of one source can
// differ. Without a Mac, or with an unreadable file, every source is absent.
class SimConsole final : public Console {
 public:
  explicit SimConsole(std::optional<SimHome> home);

  std::optional<json::Json> currentSession() const override;
  std::optional<json::Json> consoleUsers() const override;
  std::optional<json::Json> consoleLocked() const override;
  std::optional<json::Json> consoleUsersSeed() const override;
  bool secureEventInput() const override;
  uint32_t effectiveUserID() const override;

  // The members a script entry may name.
  static bool isSource(std::string_view member);

 private:
  // The member as stored (or staged), null when absent.
  json::Json source(std::string_view member) const;
  // A tagged member's plain value; none for null or a malformed value.
  std::optional<json::Json> plainSource(std::string_view member) const;

  std::optional<SimHome> home_;
  // One judgement of the console reads every source, some twice, so each
  // version of these files is parsed once.
  std::optional<CachedStateFile> console_;
  std::optional<CachedStateFile> faults_;
};

// `document`, a console.json, as the console's readers see it now: a lock
// whose confirmation is due shows in every source.
json::Json consoleAsShown(const SimHome& home, json::Json document);

// A console.json with this user's unlocked session alone on the console.
json::Json initialConsoleDocument();

// A new session dictionary of `user`, logged in and unlocked, as tagged values.
json::Json consoleSession(int64_t user, int64_t auditID, bool onConsole);

// The session dictionary of this user, unlocked, on the console.
json::Json defaultConsoleSession();

}  // namespace tw::platform::sim
