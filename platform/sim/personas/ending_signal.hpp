#pragma once

namespace tw::platform::sim {

// A persona that runs until it is stopped (a hanging fault, a log stream)
// catches the signals that would end it, so that it can record its run
// before it ends the way the signal asked.
void catchEndingSignals();

// The signal that asked this process to end (SIGTERM, SIGINT or SIGHUP), or
// 0 while none has arrived.
int endingSignal();

}  // namespace tw::platform::sim
