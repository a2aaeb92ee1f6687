// An application executable that only runs: a stand-in for the background
// agent or the application in a staged bundle, so that tests can see which
// applications are running. It ends on a signal, and by itself after two
// minutes so that a test that fails before stopping it leaves nothing behind.
// Started with "--fail STATUS" it is one that cannot start: it says why on
// standard error and ends with that exit status; with "--crash" it says so
// and aborts.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fail") == 0) {
    say("app stub: cannot start\nsecond line\n");
    return std::atoi(argv[2]);
  }
  if (argc == 2 && std::strcmp(argv[1], "--crash") == 0) {
    say("app stub: crashing\n");
    // No core file is left behind in whatever folder it was started from.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::abort();
  }
  ::alarm(120);
  for (;;) ::pause();
}
