#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/cli/commands.hpp"
#include "platform/sim/personas/personas.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  using namespace tw::platform::sim;

  std::vector<std::string> args(argv + 1, argv + argc);
  // Which outside program to play is the name this program was started by:
  // every sim-bin/ link leads to this one executable, and only argv[0] still
  // says which link it was (/proc/self/exe names the executable itself). The
  // name chooses a behaviour and nothing else; no path is derived from it.
  const std::string invoked = argc > 0 ? argv[0] : "tarnwick-sim";
  const std::string name = invoked.substr(invoked.rfind('/') + 1);
  if (name != "tarnwick-sim") {
    if (isPersona(name)) return runPersona(name, args);
    std::fprintf(stderr, "tarnwick-sim: no stand-in for %s\n", name.c_str());
    return 127;
  }
  if (!args.empty() && isPersona(args[0])) return runPersona(args[0], {args.begin() + 1, args.end()});

  const CommandResult result = runCommand(args);
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  return std::fflush(stdout) == 0 ? result.exit : 1;
}
