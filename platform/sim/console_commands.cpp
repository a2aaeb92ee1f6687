#include "platform/sim/commands.hpp"
#include "platform/sim/sim_console.hpp"
#include "platform/sim/transaction.hpp"

namespace tw::platform::sim {

namespace {

void setSessionFlag(json::Json& session, const char* key, bool value) { session["dict"][key] = {{"bool", value}}; }

}  // namespace

// lock: the screen locks; unlock: the user unlocks it at the Mac, on the
// console (a session comes back if there was none); switch-session: another
// user takes the console; absent: there is no session at all.
Outcome consoleChange(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("lock, unlock, switch-session or absent?");
  const std::string& change = args.positional[0];
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (!transaction->has("console")) transaction->create("console", initialConsoleDocument());
  auto document = transaction->edit("console");
  if (!document) return Outcome::refused(document.error());
  json::Json& console = **document;
  json::Json& session = console["session"];
  if (change == "unlock") {
    if (!session.is_object()) session = defaultConsoleSession();
    setSessionFlag(session, "CGSSessionScreenIsLocked", false);
    setSessionFlag(session, "kCGSSessionOnConsoleKey", true);
    console["consoleLocked"] = {{"bool", false}};
  } else if (change == "absent") {
    session = nullptr;
  } else if (change == "lock" || change == "switch-session") {
    if (!session.is_object()) return Outcome::refused("there is no session");
    if (change == "lock") {
      setSessionFlag(session, "CGSSessionScreenIsLocked", true);
      console["consoleLocked"] = {{"bool", true}};
    } else {
      setSessionFlag(session, "kCGSSessionOnConsoleKey", false);
    }
  } else {
    return Outcome::usage("no console change " + change);
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"console", change}}, "console: " + change);
}

}  // namespace tw::platform::sim
