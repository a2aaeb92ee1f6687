#pragma once

#include <QNetworkProxy>
#include <QSslConfiguration>

#include "base/expected.hpp"

namespace tw::platform {

// How this Mac's programs reach HTTPS servers: the system's proxy and the
// authorities the system trusts, with those the user added. Every client of
// an outside service takes its route and trust from here at the moment it is
// made, so that it goes where the Mac's own programs go; none builds a route
// of its own. The settings choose only the route and the trust, never which
// server a client talks to. Read at each call; callable from any thread.
class NetworkSettings {
 public:
  virtual ~NetworkSettings() = default;

  // The system's HTTP proxy for HTTPS, of type HttpProxy, or NoProxy when
  // none is set: never the application's default and never one from the
  // environment. Fails, naming the file, when the settings cannot be read.
  virtual Expected<QNetworkProxy> proxy() const = 0;
  // A TLS configuration with peer verification on, trusting the system's
  // authorities and the ones added on this Mac. Fails, naming the file, when
  // the settings cannot be read or an added authority does not parse: then
  // nothing is trusted on a guess.
  virtual Expected<QSslConfiguration> tls() const = 0;

  // The settings of this process's Mac: the simulated Mac of $HOME, found
  // at each call.
  static const NetworkSettings& system();
};

}  // namespace tw::platform
