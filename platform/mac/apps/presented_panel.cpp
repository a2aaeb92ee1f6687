#include "platform/mac/apps/presented_panel.hpp"

#include "platform/sim/apps/sim_alerts.hpp"

namespace tw::platform {

Expected<std::unique_ptr<PresentedPanel>, std::string> PresentedPanel::present(AnswerablePanel& panel,
                                                                              std::string_view kind,
                                                                              std::function<void()> closed) {
  const auto home = sim::SimHome::ofThisProcess();
  if (!home || !home->folderExists()) return Unexpected{std::string("no simulated Mac to show it on")};
  return sim::presentSimPanel(*home, panel, kind, std::move(closed));
}

}  // namespace tw::platform
