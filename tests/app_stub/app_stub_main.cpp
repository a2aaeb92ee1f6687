// An application executable that only runs: a stand-in for the background
// agent or the application in a staged bundle, so that tests can see which
// applications are running. It ends on a signal, and by itself after two
// minutes so that a test that fails before stopping it leaves nothing behind.

#include <unistd.h>

int main() {
  ::alarm(120);
  for (;;) ::pause();
}
