#include "platform/sim/personas/ending_signal.hpp"

#include <signal.h>

#include <initializer_list>

namespace tw::platform::sim {

namespace {

// Set by the signal handler: a handler can only talk to the program through
// a variable like this one.
volatile sig_atomic_t gEndingSignal = 0;

void noteEndingSignal(int number) { gEndingSignal = number; }

}  // namespace

void catchEndingSignals() {
  struct sigaction action {};
  action.sa_handler = noteEndingSignal;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

int endingSignal() { return gEndingSignal; }

}  // namespace tw::platform::sim
