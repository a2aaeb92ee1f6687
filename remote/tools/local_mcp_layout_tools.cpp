#include "remote/tools/local_mcp_layout_tools.hpp"

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr double kCoordinateLimit = 100'000;
constexpr double kLargestSide = 65'536;
constexpr double kPlacementTolerance = 0.5;

Expected<double, RemoteError> coordinate(const Object& point, std::string_view key) {
  return number(member(point, key), -kCoordinateLimit, kCoordinateLimit, false);
}

Expected<void, RemoteError> checkFrame(const Value* value) {
  const auto frame = dict(value);
  if (!frame) return Unexpected{frame.error()};
  if (auto shape = keys(*frame, {"x", "y", "width", "height"}); !shape) return shape;
  for (const std::string_view key : {"x", "y"}) {
    if (auto read = coordinate(*frame, key); !read) return Unexpected{read.error()};
  }
  // Above 0: the reader's bounds are inclusive, so zero is refused here.
  for (const std::string_view key : {"width", "height"}) {
    const auto side = number(member(*frame, key), 0, kLargestSide, false);
    if (!side) return Unexpected{side.error()};
    if (*side <= 0) return failed(RemoteFailure::protocolError);
  }
  return {};
}

// The two objects a returned row is checked with: its frame and the
// position asked for its display.
struct Placement {
  Object frame;
  Object position;
};

Expected<Placement, RemoteError> placement(const Object& row, const Object& positions, const std::string& screen) {
  auto frame = dict(member(row, "frame"));
  if (!frame) return Unexpected{frame.error()};
  auto position = dict(member(positions, screen));
  if (!position) return Unexpected{position.error()};
  return Placement{std::move(*frame), std::move(*position)};
}

// Whether `after` shows the display of `before` with its size kept, placed
// at its position moved by the arrangement's common shift.
Expected<void, RemoteError> keptPlace(const Object& before, const Object& after, const Object& positions,
                                      const std::string& screen, double dx, double dy) {
  const auto oldFrame = dict(member(before, "frame"));
  if (!oldFrame) return Unexpected{oldFrame.error()};
  const auto now = placement(after, positions, screen);
  if (!now) return Unexpected{now.error()};
  // Both rows passed the layout check, so both carry a "displayUUID".
  if (before.at("displayUUID") != after.at("displayUUID")) return failed(RemoteFailure::indeterminate);
  for (const std::string_view key : {"width", "height"}) {
    const auto old = number(member(*oldFrame, key), 1, kLargestSide, false);
    if (!old) return Unexpected{old.error()};
    const auto kept = number(member(now->frame, key), 1, kLargestSide, false);
    if (!kept) return Unexpected{kept.error()};
    if (*old != *kept) return failed(RemoteFailure::indeterminate);
  }
  const std::pair<std::string_view, double> axes[] = {{"x", dx}, {"y", dy}};
  for (const auto& [key, shift] : axes) {
    const auto placed = coordinate(now->frame, key);
    if (!placed) return Unexpected{placed.error()};
    const auto asked = coordinate(now->position, key);
    if (!asked) return Unexpected{asked.error()};
    if (std::fabs(*placed - *asked - shift) > kPlacementTolerance) return failed(RemoteFailure::indeterminate);
  }
  return {};
}

}  // namespace

Expected<void, RemoteError> validateLayout(const Object& state) {
  if (auto shape = keys(state, {"expected", "screens"}); !shape) return shape;
  if (auto current = revision(member(state, "expected"), 64, true); !current) return Unexpected{current.error()};
  const auto screens = screenRows(member(state, "screens"), {"frame"});
  if (!screens) return Unexpected{screens.error()};
  for (const auto& row : *screens) {
    if (auto frame = checkFrame(member(row, "frame")); !frame) return frame;
  }
  return {};
}

QCoro::Task<ToolResult> layoutTool(ToolRun, Object, Object first) {
  if (auto shape = validateLayout(first); !shape) co_return Unexpected{shape.error()};
  co_return observed(std::move(first), "observed");
}

QCoro::Task<ToolResult> layoutConfigureTool(ToolRun run, Object args, Object first) {
  if (auto shape = validateLayout(first); !shape) co_return Unexpected{shape.error()};
  const auto positions = dict(member(args, "positions"));
  if (!positions) co_return Unexpected{positions.error()};
  const auto read = rows(member(first, "screens"), 64);
  if (!read) co_return Unexpected{read.error()};
  if (first.at("expected") != args.at("expectedRevision")) co_return failed(RemoteFailure::conflict);
  // Every display gets a position, and nothing else does.
  std::set<std::string> screens;
  for (const auto& row : *read) {
    const auto screen = label(member(row, "screenID"));
    if (!screen) co_return Unexpected{screen.error()};
    screens.insert(*screen);
  }
  std::set<std::string> asked;
  for (const auto& [screen, position] : *positions) asked.insert(screen);
  if (screens != asked) co_return failed(RemoteFailure::conflict);

  Object arguments{{"expected", first.at("expected")}, {"positions", Value(*positions)}};
  auto answer = co_await request(run, run.name, "setLayout", std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = validateLayout(*answer); !shape) co_return Unexpected{shape.error()};
  const auto returned = rows(member(*answer, "screens"), 64);
  if (!returned) co_return Unexpected{returned.error()};
  if (returned->size() != read->size() || returned->empty()) co_return failed(RemoteFailure::indeterminate);

  // The Mac may move the whole arrangement: the first returned display says
  // by how much, and every display must follow it. A first display that was
  // not asked for fails although the change may have happened; the agent
  // reads again either way.
  const Value* firstScreen = member(returned->front(), "screenID");
  if (firstScreen == nullptr || !firstScreen->is_string()) co_return failed(RemoteFailure::indeterminate);
  const auto anchor = placement(returned->front(), *positions, firstScreen->get<std::string>());
  if (!anchor) co_return Unexpected{anchor.error()};
  double shift[2] = {};
  for (size_t axis = 0; axis < 2; ++axis) {
    const std::string_view key = axis == 0 ? "x" : "y";
    const auto placed = coordinate(anchor->frame, key);
    if (!placed) co_return Unexpected{placed.error()};
    const auto requested = coordinate(anchor->position, key);
    if (!requested) co_return Unexpected{requested.error()};
    shift[axis] = *placed - *requested;
  }

  for (const auto& before : *read) {
    const auto screen = label(member(before, "screenID"));
    if (!screen) co_return Unexpected{screen.error()};
    const auto after = selected(*answer, "screens", *screen, "screenID");
    if (!after) co_return Unexpected{after.error()};
    if (auto kept = keptPlace(before, *after, *positions, *screen, shift[0], shift[1]); !kept) {
      co_return Unexpected{kept.error()};
    }
  }
  co_return observed(std::move(*answer), "applied");
}

}  // namespace tw::LocalMCPTools
