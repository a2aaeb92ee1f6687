#pragma once

#include <optional>
#include <string_view>

namespace tw {

// A notification element closes with its close action (`single`) or, as a
// group, with its clear-all action (`stack`).
enum class NotificationKind { single, stack };

// The kind an Accessibility subrole names, compared exactly (case included);
// none for every other subrole.
std::optional<NotificationKind> notificationKind(std::string_view subrole);

}  // namespace tw
