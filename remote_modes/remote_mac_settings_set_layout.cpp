// "setLayout": moves this Mac's connected displays through the central
// model's layout apply, against the layout revision last read.

#include <cmath>
#include <set>

#include "controller/model/layout_apply_request.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/external_layout.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_write_steps.hpp"

namespace tw {
namespace {

constexpr size_t maximumPositions = 32;
constexpr double maximumCoordinate = 100000;

// A JSON number that is no Boolean, finite and at most 100000 from the
// origin, tested in the type it arrived in before it becomes a double.
std::optional<double> coordinate(const RemoteJSON::Value& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto number = value.get<int64_t>();
    if (number < -maximumCoordinate || number > maximumCoordinate) return std::nullopt;
    return static_cast<double>(number);
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > maximumCoordinate) return std::nullopt;
    return static_cast<double>(number);
  }
  if (value.is_number_float()) {
    const auto number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) > maximumCoordinate) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

// The new origin of one display: an object of exactly "x" and "y".
std::optional<std::pair<double, double>> origin(const RemoteJSON::Value& entry) {
  if (!entry.is_object() || entry.size() != 2 || !entry.contains("x") || !entry.contains("y")) return std::nullopt;
  const auto x = coordinate(entry.at("x"));
  const auto y = coordinate(entry.at("y"));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

}  // namespace

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> RemoteMacSettings::setLayout(Write write) {
  const auto malformed = writeRefusal(RemoteFailure::protocolError);
  const auto& arguments = write.command.arguments;
  const auto positions = arguments.find("positions");
  if (positions == arguments.end() || !positions->second.is_object()) co_return malformed;
  if (positions->second.size() > maximumPositions) co_return malformed;
  for (const auto& [key, entry] : positions->second.items()) {
    if (!entry.is_object()) co_return malformed;
  }
  const auto expected = textArgument(write, "expected");
  if (!expected) co_return malformed;

  // Exactly the connected displays, each moved to its new origin.
  QuorvaneModel& owner = *write.owner;
  std::vector<Screen> moved = owner.screens.get();
  std::set<std::string> connected;
  for (const Screen& screen : moved) {
    if (screen.isConnected()) connected.insert(screen.id());
  }
  std::set<std::string> keys;
  for (const auto& [key, entry] : positions->second.items()) keys.insert(key);
  if (keys != connected) co_return malformed;
  for (Screen& screen : moved) {
    if (!screen.isConnected()) continue;
    const auto position = origin(positions->second.at(screen.id()));
    if (!position) co_return malformed;
    screen.frame.x = position->first;
    screen.frame.y = position->second;
  }

  auto current = layoutResult(owner);
  if (!current) co_return Unexpected{current.error()};
  const auto revision = current->find("expected");
  if (revision == current->end() || !revision->second.is_string() || revision->second.get<std::string>() != *expected) {
    co_return writeRefusal(RemoteFailure::conflict);
  }

  // The apply sends its requests through the write's native request hook
  // and commits through its commit hook.
  LayoutApplyRequest request;
  request.screens = std::move(moved);
  request.remember = true;
  request.expectedObservation = ExternalLayout::fingerprint(owner.observedScreens);
  const QPointer<QuorvaneModel> model = write.owner;
  const bool applied = co_await owner.apply(std::move(request), write.control);
  if (!model) co_return writeRefusal(RemoteFailure::offline);
  if (!applied) co_return writeRefusal(RemoteFailure::conflict);
  auto admitted = co_await readmit(write);
  if (!admitted) co_return Unexpected{admitted.error()};

  auto binding = observe(*model, write.command.action);
  if (!binding) co_return Unexpected{binding.error()};
  auto result = layoutResult(*model);
  if (!result) co_return Unexpected{result.error()};
  auto ids = resultIDs(*result, "screens");
  auto released = co_await authorized(std::move(*result), std::move(*binding), model, std::move(write.context),
                                      std::move(write.control), write.command.action, std::move(ids),
                                      std::move(write.task));
  co_return released;
}

}  // namespace tw
