// Another process of this user at the local consent's files, for the tests
// that need the locks held elsewhere.
//
//   tw_consent_peer operation|consent DIRECTORY
//
// Admits one GUI operation in DIRECTORY, or starts a local consent session
// there for a console that permits GUI work, and prints "held", or the
// failure's code, then holds it until its standard input ends.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "remote/permits/remote_local_consent.hpp"

namespace {

void waitForEndOfInput() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  const std::string mode = argv[1];
  const std::string directory = argv[2];
  if (mode == "operation") {
    auto operation = tw::RemoteLocalConsent::Operation::admit(directory);
    std::printf("%s\n", operation ? "held" : std::string(operation.error().code()).c_str());
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
  }
  if (mode == "consent") {
    const tw::RemoteConsoleScope console{static_cast<uint32_t>(::geteuid()), "consent-peer",
                                         tw::RemoteConsoleScope::State::unlocked, "consent-peer", 1, false};
    auto consent = tw::RemoteLocalConsent::start(directory, [&] { return console; });
    std::printf("%s\n", consent ? "held" : std::string(consent.error().code()).c_str());
    std::fflush(stdout);
    waitForEndOfInput();
    return 0;
  }
  return 64;
}
