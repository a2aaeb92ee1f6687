#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/services/sim_login_items.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// Changes one member of the entry of `identifier` in login-items.json.
Outcome changeLoginItem(const SimHome& home, const std::string& identifier, const char* member, json::Json value,
                        std::string summary) {
  json::Json data = {{"identifier", identifier}, {member, value}};
  return changeStateDocument(
      home, "login-items", [] { return json::Json::object(); },
      [&](json::Json& items) {
        if (!items.contains(identifier) || !items[identifier].is_object()) items[identifier] = initialLoginItem();
        items[identifier][member] = value;
        return std::string();
      },
      std::move(data), std::move(summary));
}

}  // namespace

// set <id> <status>: the user approves, disables or removes a login item in
// the Login Items settings. fail register|unregister <id> <text|none>: that
// call fails with the text until "none".
Outcome loginItemsChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() == 3 && words[0] == "set") {
    if (!isDocumentEntryKey(words[1])) return Outcome::usage("no service identifier " + words[1]);
    if (!loginItemStatusNamed(words[2])) {
      return Outcome::usage("a status is notRegistered, enabled, requiresApproval or notFound");
    }
    return changeLoginItem(home, words[1], "status", words[2], words[1] + ": " + words[2]);
  }
  if (words.size() == 4 && words[0] == "fail" && (words[1] == "register" || words[1] == "unregister")) {
    if (!isDocumentEntryKey(words[2])) return Outcome::usage("no service identifier " + words[2]);
    const std::string member = words[1] + "Error";
    if (words[3] == "none") {
      return changeLoginItem(home, words[2], member.c_str(), nullptr, words[2] + ": " + words[1] + " succeeds");
    }
    return changeLoginItem(home, words[2], member.c_str(), words[3], words[2] + ": " + words[1] + " fails");
  }
  return Outcome::usage("set <id> <status> | fail register|unregister <id> <text|none>");
}

}  // namespace tw::platform::sim
