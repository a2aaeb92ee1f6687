#pragma once

namespace tw::platform {

// Locking the screen at once, through the private login framework, which a
// Mac may lack. The lock is reported by the console when it has happened.
class ScreenLock {
 public:
  virtual ~ScreenLock() = default;
  virtual bool available() const = 0;
  virtual void lockNow() const = 0;

  static const ScreenLock& system();
};

}  // namespace tw::platform
