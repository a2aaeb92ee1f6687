#pragma once

#include <optional>
#include <string>

#include "platform/runtime/clock/clock.hpp"

namespace tw {

// Whether the Mac's SSH server (Remote Login) is on, as launchd reports it.
struct AppRemoteLoginStatus {
  // Asks `launchctl print-disabled system` (2 s at most) and falls back to the
  // "Disabled" key of the SSH daemon's property list; absent when neither
  // says. Blocks for up to the child's time limit: never call it on the main
  // thread.
  static std::optional<bool> read(const platform::Clock& clock = platform::Clock::system());

  // Reads the service listing: the sshd entry decides ("enabled" and "false"
  // mean on); without one, the negation of `defaultDisabled`. A text that is
  // no listing of disabled services, or that names sshd in a form not
  // understood, gives no value.
  static std::optional<bool> parse(const std::string& listing, std::optional<bool> defaultDisabled);
};

}  // namespace tw
