#include "app/remote_mac/remote_mac_controller.hpp"

namespace tw {

QCoro::Task<> RemoteMacController::start() { co_return; }

QCoro::Task<> RemoteMacController::close() { co_return; }

}  // namespace tw
