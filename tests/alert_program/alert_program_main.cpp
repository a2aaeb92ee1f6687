// A program that shows one modal alert and acts on its answer, for the tests
// that answer alerts from outside the program as a person at the Mac would.
//
//   tw_alert_program [--button T]... [--field L] [--secure-field L]...
//                    [--switch T]... [--first-needs-all-switches]
//                    [--deadline SECONDS] [--twice]
//
// Shows the alert "Allow the remote controller?" with the given controls on
// the Mac of $HOME and prints one JSON line when it ends: the title of the
// button pressed (null when it ended unanswered), the switches' states and
// the fields' texts. `--first-needs-all-switches` enables the first button
// only while every switch is on; `--deadline` cancels the alert after that
// many seconds of the Mac's uptime; `--twice` shows a second alert from a
// timer while the first is open, and prints a line for each.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "base/json_coding.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace {

using tw::platform::Alert;
using tw::platform::AlertResponse;

QCoro::Task<> cancelAtDeadline(double seconds, tw::platform::CancellationToken cancel) {
  const auto duration = std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9));
  const bool slept = co_await tw::platform::ClockSleep::forDuration(tw::platform::Clock::system(), duration);
  if (slept) cancel.cancel();
}

void printResponse(const std::string& message, const Alert& alert, const AlertResponse& response) {
  const auto titles = alert.buttonTitles();
  tw::json::Json line = {{"message", message},
                         {"button", response.button ? tw::json::Json(titles[*response.button]) : tw::json::Json()},
                         {"switches", response.switchStates},
                         {"fields", response.fieldTexts}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication loop(argc, argv);
  Alert alert;
  alert.message = "Allow the remote controller?";
  alert.informativeText = "It asks to control this Mac.";
  std::optional<double> deadline;
  bool twice = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasValue = i + 1 < argc;
    if (word == "--button" && hasValue) {
      alert.buttons.push_back(argv[++i]);
    } else if (word == "--field" && hasValue) {
      alert.fields.push_back({argv[++i], false});
    } else if (word == "--secure-field" && hasValue) {
      alert.fields.push_back({argv[++i], true});
    } else if (word == "--switch" && hasValue) {
      alert.switches.push_back(argv[++i]);
    } else if (word == "--first-needs-all-switches") {
      alert.enabledButtons = [](const std::vector<bool>& switches) {
        bool all = true;
        for (const bool on : switches) all = all && on;
        return std::vector<bool>{all};
      };
    } else if (word == "--deadline" && hasValue) {
      deadline = std::stod(argv[++i]);
    } else if (word == "--twice") {
      twice = true;
    } else {
      return 64;
    }
  }
  tw::platform::Application application;
  tw::platform::CancellationToken cancel;
  if (deadline) cancelAtDeadline(*deadline, cancel);
  Alert second;
  second.message = "A second question";
  if (twice) {
    QTimer::singleShot(0, [&] {
      const auto response = application.runModalAlert(second);
      printResponse(second.message, second, response);
    });
  }
  const auto response = application.runModalAlert(alert, cancel);
  printResponse(alert.message, alert, response);
  return 0;
}
