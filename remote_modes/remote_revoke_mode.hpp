#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "remote/relay/remote_configuration.hpp"

namespace tw {

class RemoteModeFrame;

// `--remote-revoke`: withdraws one device from this Mac's relationships at
// the relay. A pinned controller loses its pin here; this Mac itself is
// disabled here as `--remote-disable` disables it. This Mac changes first;
// the relay is asked after, so a relay failure leaves the local change in
// place and the revoke can simply be repeated. The relay is asked with the
// request's fresh account token when it brings one: a stored record never
// holds a token.
struct RemoteRevokeMode {
  static constexpr size_t requestMaximum = 1'024;
  static constexpr std::string_view resultLine = R"({"revoked":true})";

  // The mode's own steps, in `frame` once its prologue loaded `stored`
  // (none: this Mac has no configuration). The exit status; every line is
  // written.
  static QCoro::Task<int> run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored);
};

}  // namespace tw
