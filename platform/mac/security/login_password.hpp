#pragma once

#include <string_view>

namespace tw::platform {

// The check of the current user's login password, as the directory service
// makes it. Callable from any thread.
class LoginPassword {
 public:
  virtual ~LoginPassword() = default;

  // Whether `password` (without any line feed) is the login password of the
  // user this process runs as. False also when the user has no password
  // record or the check cannot be made. A wrong password may take a while to
  // answer, as the system's own check does.
  virtual bool verify(std::string_view password) const = 0;

  // The check of this process's Mac: the simulated Mac of $HOME.
  static const LoginPassword& system();
};

}  // namespace tw::platform
