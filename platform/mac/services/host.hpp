#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// Facts of this Mac as a machine.
class Host {
 public:
  virtual ~Host() = default;

  // The identifier of the running boot session: it changes at every restart,
  // so that uptimes recorded in one session are never compared with another's.
  virtual std::optional<std::string> bootSession() const = 0;

  // The machine's hardware UUID ("IOPlatformUUID"), when it has one.
  virtual std::optional<std::string> platformUUID() const = 0;

  // The build of the running system ("kern.osversion"), when the system gives
  // one of 1 to 255 bytes.
  virtual std::optional<std::string> osBuild() const = 0;
  // The version of the running system as the system writes it ("15.1",
  // "14.2.1"), when it gives one of 1 to 255 bytes.
  virtual std::optional<std::string> osVersion() const = 0;

  // The Mac's localized name, when it has one, and its network host name.
  virtual std::optional<std::string> localizedName() const = 0;
  virtual std::string hostName() const = 0;

  // This process's Mac.
  static const Host& system();
};

}  // namespace tw::platform
