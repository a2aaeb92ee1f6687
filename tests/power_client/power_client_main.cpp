// A settings client's power page, for the end-to-end test of a lock change
// that needs the login password. Copied into the settings application's
// place of an installation, it reaches this Mac through the installation's
// running background agent, as the settings application does.
//
//   tw_power_client SECONDS
//
// Reads this Mac's power settings, changes its lock delay to SECONDS (the
// password alert, when the Mac asks for it, is the real one, answered from
// outside), waits for the change and the read after it, and prints one JSON
// line: {"error": the page's error or null, "lockDelay": the lock delay of
// this Mac's snapshot or null, "ended": whether the change ended in time}.
// Prints "unread <error>" and exits 1 when this Mac cannot be read.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>

#include "app/shell/app_controller_client.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/apps/application.hpp"

namespace {

constexpr qint64 kPatience = 60'000;

// Runs the loop until `done` holds; false when it does not within the limit.
bool runUntil(const std::function<bool()>& done) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > kPatience) return false;
    QTimer step;
    step.setSingleShot(true);
    step.start(10);
    while (step.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

const tw::MacPowerHost* thisMac(const tw::MacPowerSettingsModel& page) {
  for (const auto& host : page.hosts.get()) {
    if (host.address.empty()) return &host;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication loop(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
    return 2;
  }
  const int64_t desired = std::stoll(argv[1]);
  tw::platform::Application application;
  tw::AppControllerClient::install();
  tw::QuorvaneModel model(std::nullopt, std::nullopt, std::nullopt, true);
  tw::MacPowerSettingsModel page(&model);

  page.refresh();
  const auto read = [&] {
    const auto* host = thisMac(page);
    return host && (host->snapshot || host->error);
  };
  if (!runUntil(read) || !thisMac(page)->snapshot) {
    const auto* host = thisMac(page);
    std::printf("unread %s\n", host && host->error ? host->error->c_str() : "");
    return 1;
  }
  const tw::MacPowerSnapshot before = *thisMac(page)->snapshot;
  const std::string source = before.sources.empty() ? "" : before.sources.front().id;
  page.change("", source, tw::MacPowerSetting::lockDelay, tw::MacPowerValue{.seconds = desired},
              tw::MacPowerValue{.seconds = before.lockDelay.seconds}, before.machineID);
  const bool ended = runUntil([&] { return !page.isBusy.get() && page.reads.empty(); });

  const auto* host = thisMac(page);
  tw::json::Json line = {
      {"error", page.error.get() ? tw::json::Json(*page.error.get()) : tw::json::Json()},
      {"lockDelay", host && host->snapshot && host->snapshot->lockDelay.seconds
                        ? tw::json::Json(*host->snapshot->lockDelay.seconds)
                        : tw::json::Json()},
      {"ended", ended}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  page.close();
  return 0;
}
