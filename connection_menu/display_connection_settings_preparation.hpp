#pragma once

#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "connection_menu/display_connection_error.hpp"

namespace tw::DisplayConnectionSettingsPreparation {

// Gets the control of System Settings' Displays pane: the one on screen when
// `existing` yields it (nothing is launched or minimized then); otherwise,
// when `mayPrepare`, the one that appears after `launch` (which gives the
// process and whether to minimize afterwards) once `ready` finds it, its
// window put out of sight with `minimize` when the launch says so. Without
// `mayPrepare` a missing pane is `unavailable`.
//
//   existing: () -> optional<Control>
//   launch:   () -> Expected<pair<Process, bool>, Error>
//   ready:    (const Process&) -> Expected<Control, Error>
//   minimize: (const Control&) -> Expected<void, Error>
template <class Existing, class Launch, class Ready, class Minimize>
auto prepare(Existing&& existing, bool mayPrepare, Launch&& launch, Ready&& ready, Minimize&& minimize)
    -> std::invoke_result_t<Ready, decltype(launch()->first)> {
  using Result = std::invoke_result_t<Ready, decltype(launch()->first)>;
  if (auto control = existing()) return Result(std::move(*control));
  if (!mayPrepare) return Unexpected{DisplayConnectionError::unavailable};
  auto launched = launch();
  if (!launched) return Unexpected{launched.error()};
  auto control = ready(launched->first);
  if (!control) return control;
  if (launched->second) {
    if (auto minimized = minimize(*control); !minimized) return Unexpected{minimized.error()};
  }
  return control;
}

}  // namespace tw::DisplayConnectionSettingsPreparation
