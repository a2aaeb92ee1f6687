// Makes the work display of the identity in its first argument on the
// simulated Mac of $HOME, writes one line {"displayID", "uuid"} once the
// system shows it (or {"failure"}), and holds it until its standard input
// closes: the process the tests end, or let end, under a display.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/json_coding.hpp"
#include "remote/agent/remote_cg_virtual_display_provider.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tw::RemoteCGVirtualDisplayProvider provider;
  const auto say = [](const tw::json::Json& line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
  };
  const auto allocation = provider.create({argv[1], 1920, 1080, std::nullopt});
  if (!allocation) {
    say({{"failure", tw::rawValue(allocation.error())}});
    return 1;
  }
  const auto observed = provider.observe(*allocation);
  if (!observed || !*observed) {
    say({{"failure", observed ? "notShown" : std::string(tw::rawValue(observed.error()))}});
    return 1;
  }
  say({{"displayID", (*observed)->displayID}, {"uuid", (*observed)->displayUUID}});
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  provider.destroy(*allocation);
  return 0;
}
