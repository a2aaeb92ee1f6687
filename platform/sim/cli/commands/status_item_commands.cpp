// The person at the desk with the menu bar and the session: dragging the
// status item out of the menu bar or back, clicking it, and the Mac or its
// displays going to sleep and waking. Each is an announcement on the Mac's
// bus that the running processes turn into what the system would tell them;
// no state file changes.

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/announcements.hpp"

namespace tw::platform::sim {

namespace {

Outcome announceEvent(const SimHome& home, const char* name, const std::string& event, std::string summary) {
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  if (auto sent = announce(home, name, {{"event", event}}); !sent) return Outcome::refused(sent.error());
  return Outcome::done({{"event", event}}, std::move(summary));
}

}  // namespace

Outcome statusItemChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() != 1 || (words[0] != "remove" && words[0] != "restore" && words[0] != "click")) {
    return Outcome::usage("remove, restore or click?");
  }
  return announceEvent(home, kStatusItemAnnouncement, words[0], "status item: " + words[0]);
}

namespace {

Outcome powerNotice(const SimHome& home, const CommandArgs& args, const char* event, const std::string& word) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  return announceEvent(home, kWorkspaceAnnouncement, event, "power: " + word);
}

}  // namespace

Outcome powerSleep(const SimHome& home, const CommandArgs& args) {
  return powerNotice(home, args, "willSleep", "sleep");
}
Outcome powerWake(const SimHome& home, const CommandArgs& args) { return powerNotice(home, args, "didWake", "wake"); }
Outcome powerDisplaysSleep(const SimHome& home, const CommandArgs& args) {
  return powerNotice(home, args, "screensDidSleep", "displays-sleep");
}
Outcome powerDisplaysWake(const SimHome& home, const CommandArgs& args) {
  return powerNotice(home, args, "screensDidWake", "displays-wake");
}

}  // namespace tw::platform::sim
