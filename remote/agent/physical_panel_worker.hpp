#pragma once

#include <string>
#include <vector>

#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_result.hpp"

namespace tw::RemotePhysicalPanelProvider {

// The two child modes of the application executable: with the second
// argument "--physical-panel-worker" this process runs one panel lease for
// its owner, with "--physical-panel-watchdog" it watches a worker. Either
// runs to its end and answers true, after which the program exits; any
// other argument list answers false at once. Both modes ignore SIGPIPE
// first: a reader that goes away is a failed write, never the end of the
// process.
bool runWorkerIfRequested(const std::vector<std::string>& arguments);

// The worker mode: reads the envelope, accepts it only from its trusted
// parent for the effective user and a request that the local profile covers,
// starts the watchdog unless the request is read-only, begins the lease,
// reports it, holds it while the owner stays (checked every 250 ms), and
// reports how it ended. A refusal is one "rejected" line, whose reason is a
// panel failure's text or a fixed word of ours, never a parser's or the
// platform's message.
void runWorker(const Environment& environment = Environment::standard());

// Writes a result as one line on standard output; a failed write or
// encoding is ignored (the owner then sees a missing line).
void emit(const PhysicalPanelResult& result);

// This program, for the children it starts: the file behind /proc/self/exe,
// resolved once.
const std::string& ownExecutable();

}  // namespace tw::RemotePhysicalPanelProvider
