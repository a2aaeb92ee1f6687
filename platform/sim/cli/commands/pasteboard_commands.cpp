#include "platform/sim/apps/sim_pasteboard.hpp"
#include "platform/sim/cli/commands.hpp"

namespace tw::platform::sim {

// What a person would paste: the text exactly, with no line end added.
Outcome pasteboardShow(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto text = pasteboardText(home);
  if (!text) return Outcome::refused(text.error());
  json::Json data = json::Json::object();
  data["plainText"] = *text;
  return Outcome::printed(std::move(data), *text);
}

}  // namespace tw::platform::sim
