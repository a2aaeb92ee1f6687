#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/launchd_state.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

// sshd enabled|disabled|absent: the Remote Login switch, as launchd's list of
// disabled services records it; "absent" removes the entry, so that readers
// fall back to the daemon's property list.
Outcome launchdChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 2 || words[0] != "sshd" || (words[1] != "absent" && !isLaunchdServiceValue(words[1]))) {
    return Outcome::usage("sshd enabled|disabled|true|false|absent");
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (!transaction->has("launchd")) transaction->create("launchd", initialLaunchdDocument());
  auto document = transaction->edit("launchd");
  if (!document) return Outcome::refused(document.error());
  json::Json& services = (**document)["disabledServices"];
  if (!services.is_object()) services = json::Json::object();
  if (words[1] == "absent") {
    services.erase(kSshdLabel);
  } else {
    services[kSshdLabel] = words[1];
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"sshd", words[1]}}, "sshd: " + words[1]);
}

}  // namespace tw::platform::sim
