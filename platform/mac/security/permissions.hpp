#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

// Whether a process may listen to input events (Input Monitoring).
enum class ListenAccess { granted, denied, undetermined };

std::string_view listenAccessName(ListenAccess access);

// The privacy grants of one application, named by its bundle identifier.
// Checks never change a grant; a prompt or a request only asks the user, so
// a grant changes later, if at all, when the user acts in System Settings.
class Permissions {
 public:
  virtual ~Permissions() = default;

  // Whether the application is trusted for Accessibility; with `prompt`
  // the system also asks the user to grant it when it is not.
  virtual bool accessibilityTrusted(const std::string& bundleID, bool prompt) = 0;
  virtual ListenAccess listenAccess(const std::string& bundleID) = 0;
  virtual bool postAccess(const std::string& bundleID) = 0;
  virtual bool screenCapture(const std::string& bundleID) = 0;
  // Asks the user for listen access; true when it is granted already.
  virtual bool requestListen(const std::string& bundleID) = 0;

  // The grants of this process's Mac: the simulated Mac of $HOME.
  static Permissions& system();
};

}  // namespace tw::platform
