// Opening a URL on the simulated Mac: a staged fault may refuse it, and the
// Mac records every open among its launches.

#include <unistd.h>

#include <QUrl>

#include "platform/mac/apps/workspace.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform {

bool Workspace::openURL(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  bool opened = parsed.isValid() && !parsed.scheme().isEmpty();
  const auto mac = sim::SimHome::ofThisProcess();
  if (!mac || !mac->folderExists()) return opened;
  if (opened && sim::consultApiFault(*mac, "api:workspace.openURL", {{}, {{"url", url}}}).failedStatus) opened = false;
  const json::Json record = {
      {"at", static_cast<double>(sim::SimClock(*mac).wallNow().count()) / 1e9},
      {"via", "openURL"},
      {"target", url},
      {"arguments", json::Json::array()},
      {"activates", true},
      {"hides", false},
      {"result", opened ? "launched" : "refused"},
      {"pid", nullptr},
      {"caller", ::getpid()},
  };
  // The record is the stand-in's own bookkeeping: the open does not depend on it.
  (void)sim::appendRecord(*mac, "launches.jsonl", record);
  return opened;
}

}  // namespace tw::platform
