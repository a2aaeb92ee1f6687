#pragma once

#include <functional>
#include <string>

#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

class QuorvaneModel;
class RemoteMacSettingsInterface;

// What the availability report reads of this Mac once per report.
struct AvailabilityFacts {
  RemoteConsoleScope console;
  bool postAccess = false;     // events may be posted
  bool screenCapture = false;  // the screen may be captured
  bool secureInput = false;    // secure keyboard entry is on
};

// What the report asks only for the actions whose rules need it.
struct AvailabilitySources {
  std::function<bool()> accessibilityTrusted;
  std::function<bool()> statusMenu;     // a status menu exists now
  std::function<bool()> lockAvailable;  // the screen-lock entry point loaded
  std::function<bool()> agentEligible;  // agent mode could start now
  std::function<bool()> rotationTool;   // some rotation tool path holds an executable file
  QuorvaneModel* owner = nullptr;       // none once the owner is gone: the desk rules are skipped
  const RemoteMacSettingsInterface* settings = nullptr;
  std::string agentState;  // "active" or "inactive"
};

// The answer of "capabilities": {"consoleState", "actions", "agentMode"},
// one entry per schema action whose capability `context` was granted, in
// byte order of the names, each {"action", "capability", "available"} and a
// "reason" only when it is not available. Every rule runs and a failing rule
// replaces the reason found so far: the last failing rule is the one
// reported. Never fails.
RemoteJSON::Object availabilityReport(const RemoteExecutionContext& context, const AvailabilityFacts& facts,
                                      const AvailabilitySources& sources);

// Whether any of the three rotation tool paths, tried in order, maps to an
// executable file on this Mac. The tool is never run, and a literal macOS
// path is never looked at.
bool rotationToolInstalled();

// The report for the execution's working context, on the main thread, with
// this Mac's facts as the execution's dispatcher reads them.
RemoteJSON::Object discovery(NativeControlDispatcher::Execution& execution);

}  // namespace tw
