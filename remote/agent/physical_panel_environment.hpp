#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "remote/host/remote_console_scope.hpp"

namespace tw::platform {
class Clock;
class Displays;
class Host;
}  // namespace tw::platform

namespace tw::RemotePhysicalPanelProvider {

// What the panel checks read of this Mac: the remote state directory, the
// displays, the machine, the time, the console and the process's parent.
// Every member left empty is this process's own; tests give their own.
struct Environment {
  std::filesystem::path directory;               // the remote state directory
  const platform::Displays* displays = nullptr;  // the system's displays when null
  const platform::Host* host = nullptr;          // this Mac when null
  const platform::Clock* clock = nullptr;        // the system clock when null
  std::function<RemoteConsoleScope()> currentConsole;  // RemoteNativeConsole::current when empty
  std::function<int32_t()> parentPID;                  // getppid() when empty
  std::function<bool(int32_t pid)> trustedParent;      // RemotePhysicalPanelProvider::trustedParent when empty

  // The control directory and every other member this process's own.
  static Environment standard();

  // The members, with the defaults filled in.
  const platform::Displays& displaysOrSystem() const;
  const platform::Host& hostOrSystem() const;
  const platform::Clock& clockOrSystem() const;
  RemoteConsoleScope console() const;
  int32_t parent() const;
  bool trusts(int32_t pid) const;
};

}  // namespace tw::RemotePhysicalPanelProvider
