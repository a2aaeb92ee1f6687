#pragma once

#include <qcoro/qcorotask.h>

#include <utility>

#include "app/native_action_services.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/controller_transport.hpp"

namespace tw {

// The broker of local agents: it serves the local control socket and runs
// the native actions that approved agents ask for. This class is the face
// the application delegate holds; the broker is not built yet, so it listens
// on nothing. Its operations are virtual so that the real broker and tests
// can stand in. Main thread only.
class LocalMCPBroker {
 public:
  LocalMCPBroker(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                 NotificationDismissController& notifications)
      : services{owner, std::move(allowed), std::move(menu), notifications} {}
  virtual ~LocalMCPBroker() = default;
  LocalMCPBroker(const LocalMCPBroker&) = delete;
  LocalMCPBroker& operator=(const LocalMCPBroker&) = delete;

  // Starts listening on the local control socket.
  virtual Expected<void, QuorvaneError> start() { return {}; }
  // Closes the listener and ends every session.
  virtual QCoro::Task<> close();
  // Answers one management request of the settings window (its JSON bytes).
  virtual ControllerTransport::Result<std::string> manage(std::string request);

  const NativeActionServices services;
};

}  // namespace tw
