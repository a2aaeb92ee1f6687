#include "tools/stager/stager_command.hpp"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>
#include <string_view>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "tools/stager/archive_extraction.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/stage_policy.hpp"
#include "tools/stager/stage_run.hpp"

namespace tw {

std::string StagerCommand::selfCheckLine() {
  constexpr auto limits = ArchiveExtractionLimits::publicPolicy();
  nlohmann::ordered_json line;
  line["schema"] = 1;
  line["stageOnly"] = true;
  line["maximumSize"] = StagePolicy().maximumSize;
  line["maximumExpandedSize"] = limits.size;
  line["maximumEntries"] = limits.paths;
  line["redirects"] = false;
  return line.dump() + "\n";
}

int StagerCommand::main(int argc, char** argv) {
  const std::string_view word = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (argc == 2 && word == "--selfcheck") return platform::writeAll(STDOUT_FILENO, selfCheckLine()) ? 0 : 1;
  if (argc != 2 || word != "stage") {
    platform::writeAll(STDERR_FILENO, usageLine);
    return 2;
  }
  // The time limit runs from the moment the command line is accepted.
  const auto limit = StageDeadline::after(platform::Clock::system(), deadline);
  // A reader that went away makes the next line fail as a write, so the
  // run cleans up after itself instead of dying of the signal.
  ::signal(SIGPIPE, SIG_IGN);
  QCoreApplication application(argc, argv);
  auto run = runStagePolicy(limit, STDIN_FILENO, STDOUT_FILENO, StagePolicy::publicPolicy());
  const Expected<void> result = QCoro::waitFor(run);
  // The run's network objects are deleted from the loop, which has stopped:
  // deleted here, each manager stops its network thread before the process
  // ends, and nothing of a request still going runs while it does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (result) return 0;
  platform::writeAll(STDERR_FILENO, failedLine);
  return 1;
}

}  // namespace tw
