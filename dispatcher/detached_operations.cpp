#include "dispatcher/detached_operations.hpp"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <optional>
#include <utility>

namespace tw {
namespace {

using DetachedResult = Expected<RemoteJSON::Object, RemoteError>;

template <class Job>
QCoro::Task<DetachedResult> runDetached(Job job) {
  auto running = QtConcurrent::run(std::move(job));
  DetachedResult result = co_await running;
  co_return result;
}

std::optional<double> numberArgument(const RemoteJSON::Object& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->second.is_number()) return std::nullopt;
  return found->second.get<double>();
}

}  // namespace

QCoro::Task<DetachedResult> detachedLock(RemoteConsoleScope scope, PermitRecheck recheck, LockFacilities facilities) {
  return runDetached([scope = std::move(scope), recheck = std::move(recheck), facilities = std::move(facilities)] {
    return RemoteLock::execute(scope, deviceAdmission(recheck),
                               facilities ? facilities() : RemoteLock::Facilities::system());
  });
}

QCoro::Task<DetachedResult> detachedInput(std::string action, RemoteJSON::Object args, RemoteNativePermit permit,
                                  std::string directory, InputFacilities facilities) {
  return runDetached([action = std::move(action), args = std::move(args), permit = std::move(permit),
                   directory = std::move(directory), facilities = std::move(facilities)] {
    return RemoteInput::execute(action, args, permit, directory,
                                facilities ? facilities() : RemoteInputFacilities::system());
  });
}

QCoro::Task<DetachedResult> detachedPointerMove(RemoteJSON::Object args, RemoteNativePermit permit, std::string directory,
                                        InputFacilities facilities) {
  const auto uuid = args.find("displayUUID");
  const std::optional<double> x = numberArgument(args, "x");
  const std::optional<double> y = numberArgument(args, "y");
  if (uuid == args.end() || !uuid->second.is_string() || !x || !y) {
    return []() -> QCoro::Task<DetachedResult> { co_return Unexpected{RemoteError(RemoteFailure::protocolError)}; }();
  }
  return runDetached([uuid = uuid->second.get<std::string>(), x = *x, y = *y, permit = std::move(permit),
                   directory = std::move(directory), facilities = std::move(facilities)] {
    return RemotePointer::move(uuid, x, y, permit, directory,
                               facilities ? facilities() : RemoteInputFacilities::system());
  });
}

}  // namespace tw
