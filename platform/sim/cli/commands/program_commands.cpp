#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "platform/mac/services/tool.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// The folders displayplacer's installers put it in.
constexpr std::array<std::string_view, 3> kDisplayplacerFolders = {"/opt/homebrew/bin", "/usr/local/bin",
                                                                   "/opt/local/bin"};

bool isStandInProgram(const std::string& name) {
  const auto& names = toolNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

Outcome changePrograms(const SimHome& home, const std::function<Outcome(json::Json&)>& change) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  auto document = transaction->edit("programs");
  if (!document) return Outcome::refused(document.error());
  json::Json& programs = **document;
  if (!programs.contains("absent") || !programs["absent"].is_array()) programs["absent"] = json::Json::array();
  Outcome outcome = change(programs);
  if (outcome.exit != 0) return outcome;
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return outcome;
}

void eraseAbsent(json::Json& programs, const std::string& name) {
  auto& absent = programs["absent"];
  absent.erase(std::remove(absent.begin(), absent.end(), json::Json(name)), absent.end());
}

}  // namespace

// install displayplacer <folder>: the program appears in one of its folders.
// remove <name>: displayplacer is uninstalled; any other program is listed as
// absent. restore <name>: an absent program is back.
Outcome programChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.empty()) return Outcome::usage("install, remove or restore?");
  const std::string& verb = words[0];
  if (verb == "install") {
    if (words.size() != 3 || words[1] != "displayplacer") return Outcome::usage("install displayplacer <folder>");
    const std::string& folder = words[2];
    if (std::find(kDisplayplacerFolders.begin(), kDisplayplacerFolders.end(), folder) == kDisplayplacerFolders.end()) {
      return Outcome::usage("displayplacer goes into /opt/homebrew/bin, /usr/local/bin or /opt/local/bin");
    }
    return changePrograms(home, [&](json::Json& programs) {
      programs["displayplacer"] = folder;
      eraseAbsent(programs, "displayplacer");
      return Outcome::done({{"displayplacer", folder}}, "displayplacer installed in " + folder);
    });
  }
  if ((verb == "remove" || verb == "restore") && words.size() == 2) {
    const std::string& name = words[1];
    if (!isStandInProgram(name)) return Outcome::refused("no program " + name);
    return changePrograms(home, [&](json::Json& programs) {
      eraseAbsent(programs, name);
      if (verb == "remove" && name == "displayplacer") {
        programs["displayplacer"] = nullptr;
      } else if (verb == "remove") {
        programs["absent"].push_back(name);
      }
      return Outcome::done({{"program", name}, {"change", verb}}, name + ": " + verb + "d");
    });
  }
  return Outcome::usage("install displayplacer <folder> | remove <name> | restore <name>");
}

}  // namespace tw::platform::sim
