#include "app/shell/app_sheet_termination.hpp"

#include "platform/mac/services/distributed_center.hpp"

namespace tw {

Expected<void> AppSheetTermination::attach(platform::DistributedCenter& center) const {
  return center.observe(notification, [setPresented = isPresented](const platform::DistributedNotification&) {
    if (setPresented) setPresented(false);
  });
}

}  // namespace tw
