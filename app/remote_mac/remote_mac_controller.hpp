#pragma once

#include <qcoro/qcorotask.h>

#include <utility>

#include "app/remote_mac/native_action_services.hpp"

namespace tw {

// Remote control of this Mac from outside controllers, in the background
// agent. This class is the face the application delegate holds; remote
// control is not built yet, so starting it brings up nothing. Its operations
// are virtual so that the real controller and tests can stand in. Main
// thread only.
class RemoteMacController {
 public:
  RemoteMacController(QuorvaneModel& owner, NativeActionServices::Allowed allowed, NativeActionServices::Menu menu,
                      NotificationDismissController& notifications)
      : services{owner, std::move(allowed), std::move(menu), notifications} {}
  virtual ~RemoteMacController() = default;
  RemoteMacController(const RemoteMacController&) = delete;
  RemoteMacController& operator=(const RemoteMacController&) = delete;

  // Starts remote control once, as this Mac's configuration enables it.
  virtual QCoro::Task<> start();
  // Stops it for good.
  virtual QCoro::Task<> close();

  const NativeActionServices services;
};

}  // namespace tw
