#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/sim/cli/command_args.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// What a sub-command ends with. Exit 0: done; 1: refused (an invariant would
// break, or the target is unknown); 2: a usage error.
struct Outcome {
  int exit = 0;
  json::Json data;      // the machine-readable result (printed with --json, or always for a report)
  std::string summary;  // one line for a person
  std::string error;
  bool report = false;  // an inspection: `data` is the output
  // Printed as it is, without a line feed of its own, unless --json asks for
  // `data`: text that must reach the reader byte for byte.
  std::optional<std::string> verbatim;

  static Outcome done(json::Json data, std::string summary) {
    return {0, std::move(data), std::move(summary), {}, false};
  }
  static Outcome shown(json::Json data) { return {0, std::move(data), {}, {}, true}; }
  static Outcome refused(std::string error) { return {1, nullptr, {}, std::move(error), false}; }
  static Outcome usage(std::string error) { return {2, nullptr, {}, std::move(error), false}; }
  static Outcome printed(json::Json data, std::string text) {
    return {0, std::move(data), {}, {}, false, std::move(text)};
  }
};

// The sub-commands, by group. Each gets the Mac named by --home (default
// $HOME) and its own words after the sub-command's name.
Outcome macInit(const SimHome& home, const CommandArgs& args);
Outcome macShow(const SimHome& home, const CommandArgs& args);
Outcome displayAdd(const SimHome& home, const CommandArgs& args);
Outcome displayRemove(const SimHome& home, const CommandArgs& args);
Outcome displayUnplug(const SimHome& home, const CommandArgs& args);
Outcome displayReplug(const SimHome& home, const CommandArgs& args);
Outcome displayMove(const SimHome& home, const CommandArgs& args);
Outcome displayMode(const SimHome& home, const CommandArgs& args);
Outcome displaySet(const SimHome& home, const CommandArgs& args);
Outcome displayRegistry(const SimHome& home, const CommandArgs& args);
Outcome displayVirtualDelay(const SimHome& home, const CommandArgs& args);
Outcome macSet(const SimHome& home, const CommandArgs& args);
Outcome clockShow(const SimHome& home, const CommandArgs& args);
Outcome pasteboardShow(const SimHome& home, const CommandArgs& args);
Outcome clockAdvance(const SimHome& home, const CommandArgs& args);
Outcome gammaShow(const SimHome& home, const CommandArgs& args);
Outcome gammaSet(const SimHome& home, const CommandArgs& args);
Outcome gammaReset(const SimHome& home, const CommandArgs& args);
Outcome gammaRounding(const SimHome& home, const CommandArgs& args);
Outcome consoleChange(const SimHome& home, const CommandArgs& args);
Outcome keychainChange(const SimHome& home, const CommandArgs& args);
Outcome keychainList(const SimHome& home, const CommandArgs& args);
Outcome keychainRemove(const SimHome& home, const CommandArgs& args);
Outcome faultAdd(const SimHome& home, const CommandArgs& args);
Outcome faultList(const SimHome& home, const CommandArgs& args);
Outcome faultClear(const SimHome& home, const CommandArgs& args);
Outcome ulogWrite(const SimHome& home, const CommandArgs& args);
Outcome ulogGap(const SimHome& home, const CommandArgs& args);
Outcome ulogEndStreams(const SimHome& home, const CommandArgs& args);
Outcome deskCreate(const SimHome& home, const CommandArgs& args);
Outcome deskJoin(const SimHome& home, const CommandArgs& args);
Outcome deskLink(const SimHome& home, const CommandArgs& args);
Outcome deskUnlink(const SimHome& home, const CommandArgs& args);
Outcome deskLinks(const SimHome& home, const CommandArgs& args);
Outcome deskRevertAfter(const SimHome& home, const CommandArgs& args);
Outcome deskRegions(const SimHome& home, const CommandArgs& args);
Outcome recordCalls(const SimHome& home, const CommandArgs& args);
Outcome pathOf(const SimHome& home, const CommandArgs& args);
Outcome programChange(const SimHome& home, const CommandArgs& args);
Outcome powerSet(const SimHome& home, const CommandArgs& args);
Outcome powerSource(const SimHome& home, const CommandArgs& args);
Outcome powerLockDelay(const SimHome& home, const CommandArgs& args);
Outcome powerScreensaver(const SimHome& home, const CommandArgs& args);
Outcome powerKeyBag(const SimHome& home, const CommandArgs& args);
// Announcements only: the Mac going to sleep, waking, its displays sleeping or waking.
Outcome powerSleep(const SimHome& home, const CommandArgs& args);
Outcome powerWake(const SimHome& home, const CommandArgs& args);
Outcome powerDisplaysSleep(const SimHome& home, const CommandArgs& args);
Outcome powerDisplaysWake(const SimHome& home, const CommandArgs& args);
Outcome statusItemChange(const SimHome& home, const CommandArgs& args);
Outcome authPassword(const SimHome& home, const CommandArgs& args);
Outcome authSudo(const SimHome& home, const CommandArgs& args);
Outcome authLockChange(const SimHome& home, const CommandArgs& args);
Outcome launchdChange(const SimHome& home, const CommandArgs& args);
Outcome loginItemsChange(const SimHome& home, const CommandArgs& args);
Outcome appearanceChange(const SimHome& home, const CommandArgs& args);
Outcome languageChange(const SimHome& home, const CommandArgs& args);
Outcome recordLaunches(const SimHome& home, const CommandArgs& args);
Outcome permissionsSet(const SimHome& home, const CommandArgs& args);
Outcome permissionsRequests(const SimHome& home, const CommandArgs& args);
Outcome networkChange(const SimHome& home, const CommandArgs& args);
Outcome monitorSet(const SimHome& home, const CommandArgs& args);
Outcome monitorResponder(const SimHome& home, const CommandArgs& args);
Outcome monitorReply(const SimHome& home, const CommandArgs& args);
Outcome monitorBrightness(const SimHome& home, const CommandArgs& args);
Outcome monitorApplyDelta(const SimHome& home, const CommandArgs& args);
Outcome monitorIgnoreWrites(const SimHome& home, const CommandArgs& args);
Outcome monitorEdidOverride(const SimHome& home, const CommandArgs& args);
Outcome audioOutput(const SimHome& home, const CommandArgs& args);
Outcome recordDdc(const SimHome& home, const CommandArgs& args);
Outcome alertList(const SimHome& home, const CommandArgs& args);
Outcome alertAnswer(const SimHome& home, const CommandArgs& args);
Outcome webAuthShow(const SimHome& home, const CommandArgs& args);
Outcome webAuthComplete(const SimHome& home, const CommandArgs& args);
Outcome webAuthClose(const SimHome& home, const CommandArgs& args);
Outcome menuList(const SimHome& home, const CommandArgs& args);
Outcome menuChoose(const SimHome& home, const CommandArgs& args);
Outcome inputInject(const SimHome& home, const CommandArgs& args);
Outcome inputPointer(const SimHome& home, const CommandArgs& args);
Outcome recordEvents(const SimHome& home, const CommandArgs& args);
Outcome hidDevice(const SimHome& home, const CommandArgs& args);
Outcome hidService(const SimHome& home, const CommandArgs& args);
Outcome hidWriteMode(const SimHome& home, const CommandArgs& args);
Outcome hidReboot(const SimHome& home, const CommandArgs& args);
Outcome hidShow(const SimHome& home, const CommandArgs& args);
Outcome appChange(const SimHome& home, const CommandArgs& args);
Outcome appStub(const SimHome& home, const CommandArgs& args);
Outcome axChange(const SimHome& home, const CommandArgs& args);
Outcome notificationsChange(const SimHome& home, const CommandArgs& args);
Outcome bundleSign(const SimHome& home, const CommandArgs& args);
Outcome bundleTamper(const SimHome& home, const CommandArgs& args);
Outcome bundleNotarize(const SimHome& home, const CommandArgs& args);
Outcome bundleTrust(const SimHome& home, const CommandArgs& args);

// The records of one of the Mac's logs ("calls.jsonl") that `keep` keeps,
// oldest first, for a sub-command that takes no words of its own.
Outcome shownRecords(const SimHome& home, const CommandArgs& args, std::string_view log,
                     const std::function<bool(const json::Json&)>& keep);

// The output of one command line.
struct CommandResult {
  int exit = 0;
  std::string out;
  std::string err;
};

// Runs one tarnwick-sim command line, without the program's name.
CommandResult runCommand(const std::vector<std::string>& words);

}  // namespace tw::platform::sim
