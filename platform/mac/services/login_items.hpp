#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::platform {

// What the system says about one service that may start at login.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

std::string_view loginItemStatusName(LoginItemStatus status);

// The services that start at login, named by their identifiers: a login item
// inside the application's bundle is named by its bundle identifier, the
// application's own service by the application's identifier. A call that
// fails gives the system's error text.
class LoginItems {
 public:
  virtual ~LoginItems() = default;

  virtual LoginItemStatus status(const std::string& identifier) = 0;
  // Asks for the service to start at login. The system may hold it back until
  // the user approves it in the Login Items settings (`requiresApproval`).
  virtual Expected<void> registerService(const std::string& identifier) = 0;
  // Removes the service; returns once the system has completed it.
  virtual Expected<void> unregisterService(const std::string& identifier) = 0;
  // Opens the Login Items settings.
  virtual void openSettings() = 0;

  // The login items of this process's Mac: the simulated Mac of $HOME.
  static LoginItems& system();
};

}  // namespace tw::platform
