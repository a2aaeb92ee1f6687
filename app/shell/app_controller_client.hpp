#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"
#include "links/app_controller_request.hpp"
#include "links/controller_transport.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The settings application's side of the controller socket. In the settings
// role nothing runs a controller in this process: `install` points the
// controller transport hooks at the background agent, and every call makes
// one connection carrying one request and one reply.
struct AppControllerClient {
  template <class T>
  using Result = ControllerTransport::Result<T>;

  // Which agent the client talks to, and how it recognises it.
  struct Place {
    std::string endpoint;
    std::function<bool(int fd)> authenticate;
    const platform::Clock* clock = &platform::Clock::system();

    // The controller endpoint of the root application, answered only by the
    // background agent inside it.
    static Place current();
  };

  // Sets the four hooks, replacing whatever they held.
  static void install(Place place = Place::current());

  // One management request of the local MCP broker (a JSON object); the
  // answer must be a JSON object too.
  static QCoro::Task<Expected<json::Json, ControllerTransportError>> localMCP(json::Json request,
                                                                              Place place = Place::current());

  // The payload of a successful reply to `request`. A password (its bytes
  // with the final line feed) follows the request's JSON text after a line
  // feed; it must stay valid until the task has finished.
  static Result<std::string> send(AppControllerRequest request, std::optional<std::string_view> password, Place place);

  // The exchange itself, for a body already built. Whether it succeeds,
  // fails or is abandoned, every byte of `body` ends up zero, as it may hold
  // a password; the last holder of `body` releases it.
  static Result<std::string> exchange(std::shared_ptr<std::string> body, Place place);
};

}  // namespace tw
