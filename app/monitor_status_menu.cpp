#include "app/monitor_status_menu.hpp"

#include <utility>

namespace tw {

void MonitorStatusMenu::start(QuorvaneModel& model, std::function<void()> openSettingsAction, Rotate rotateAction,
                              Sleep sleepAction, Available availableAction) {
  (void)model;
  openSettings = std::move(openSettingsAction);
  rotate = std::move(rotateAction);
  sleep = std::move(sleepAction);
  available = std::move(availableAction);
}

QCoro::Task<> MonitorStatusMenu::prepareForTermination() { co_return; }

}  // namespace tw
