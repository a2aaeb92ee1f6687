#include <unistd.h>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/persona_input.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"

namespace tw::platform::sim {

namespace {

std::string pageLine(const json::Json& record) {
  return record.value("id", "") + " page of " + record.value("program", "") + " (pid " +
         std::to_string(record.value("pid", 0)) + "): " + record.value("url", "") + "; comes back to \"" +
         record.value("scheme", "") + ":\"";
}

}  // namespace

// show: every open sign-in page, once those of ended programs are gone.
Outcome webAuthShow(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  auto pages = openWebAuthPages(home);
  if (!pages) return Outcome::refused(pages.error());
  json::Json data = json::Json::array();
  std::string lines;
  for (auto& record : *pages) {
    lines += (lines.empty() ? "" : "\n") + pageLine(record);
    for (const char* member : {"schema", "generation", "start"}) record.erase(member);
    data.push_back(std::move(record));
  }
  return Outcome::done(std::move(data), lines.empty() ? "no open sign-in pages" : lines);
}

// complete ID: the address the browser came back with on standard input
// (it carries the service's one-time code: never a command-line word).
Outcome webAuthComplete(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("which page?");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  const std::string& id = args.positional[0];
  auto url = readPersonaSecretLine(STDIN_FILENO);
  if (!url || url->empty()) return Outcome::usage("the address the browser came back with goes on standard input");
  auto completed = completeSimWebAuth(home, id, *url);
  crypto::wipeSecret(*url);
  if (!completed) return Outcome::refused(completed.error());
  return Outcome::done({{"id", id}, {"completed", true}}, "sign-in page " + id + ": the browser came back");
}

// close ID: the person closes the page.
Outcome webAuthClose(const SimHome& home, const CommandArgs& args) {
  if (args.positional.size() != 1) return Outcome::usage("which page?");
  if (auto folder = home.checkFolder(); !folder) return Outcome::refused(folder.error());
  const std::string& id = args.positional[0];
  if (auto closed = closeSimWebAuth(home, id); !closed) return Outcome::refused(closed.error());
  return Outcome::done({{"id", id}, {"closed", true}}, "sign-in page " + id + ": closed");
}

}  // namespace tw::platform::sim
