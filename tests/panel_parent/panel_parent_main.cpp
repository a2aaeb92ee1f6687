// A parent and the child that judges it, for the tests of the panel
// children's trust in their parent. It is copied into a fixture bundle as
// the background agent and signed there.
//
//   tw_panel_parent parent [CHILD]
//
// Starts CHILD (by default a copy of this same program) with the argument
// "child", its standard output on this one's, and exits with its status once
// it ends.
//
//   tw_panel_parent child
//
// Prints "trusted" or "untrusted": whether its parent process passes the
// panel children's parent check.
//
//   tw_panel_parent wait
//
// Prints "waiting" and runs until its standard input ends.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/mac/security/code_identity.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "remote/agent/physical_panel_trusted_parent.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "child" && argc == 2) {
    const bool trusted = tw::RemotePhysicalPanelProvider::trustedParent(static_cast<int32_t>(::getppid()));
    std::printf("%s\n", trusted ? "trusted" : "untrusted");
    return 0;
  }
  if (mode == "wait" && argc == 2) {
    std::printf("waiting\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  if (mode == "parent" && argc <= 3) {
    const auto own = tw::platform::CodeIdentity::ownExecutable();
    const std::string child = argc == 3 ? argv[2] : own.value_or("");
    const auto pid = tw::platform::spawnProgram(child, {"child"}, std::nullopt, {-1, STDOUT_FILENO, -1});
    if (!pid) return 70;
    int status = 0;
    if (::waitpid(*pid, &status, 0) != *pid || !WIFEXITED(status)) return 70;
    return WEXITSTATUS(status);
  }
  return 64;
}
