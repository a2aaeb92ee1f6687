#include "app/shell/app_termination.hpp"

#include <QPointer>
#include <QTimer>
#include <vector>

#include "platform/mac/apps/application.hpp"

namespace tw {

void AppTermination::request(platform::Application& application) {
  std::vector<int> sheets;
  for (const auto& window : application.windows()) {
    if (window.sheetParent) sheets.push_back(window.id);
  }
  for (const int sheet : sheets) {
    application.endSheet(sheet, 0);
    application.orderOut(sheet);
  }
  QTimer::singleShot(0, &application, [target = QPointer<platform::Application>(&application)] {
    if (target) target->terminate(nullptr);
  });
}

}  // namespace tw
