#include "remote/tools/local_mcp_size_tools.hpp"

#include <limits>
#include <string>
#include <utility>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr size_t kMostSteps = 1024;
constexpr int64_t kLastIndex = 1023;

Expected<void, RemoteError> checkCommonSteps(const Value* value) {
  if (value == nullptr || !value->is_array() || value->size() > kMostSteps) {
    return failed(RemoteFailure::protocolError);
  }
  for (const auto& step : *value) {
    // Greater than 0: the reader's bounds are inclusive.
    const auto read =
        number(&step, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), false);
    if (!read) return Unexpected{read.error()};
  }
  return {};
}

Expected<void, RemoteError> checkOwnSteps(const Value* value) {
  const auto steps = strings(value, kMostSteps);
  if (!steps) return Unexpected{steps.error()};
  for (const auto& step : *steps) {
    const Value text(step);
    if (auto read = string(&text, 180, true, false); !read) return Unexpected{read.error()};
  }
  return {};
}

// How one of the two configure tools differs from the other: its action,
// the argument it sends, a check of the display before the command, and the
// confirmation in the display's returned row.
struct SizeTool {
  std::string_view action;
  std::string_view argument;
  Expected<void, RemoteError> (*check)(const Object& state, const Object& row, const Object& args);
  Expected<void, RemoteError> (*confirm)(const Object& row, const Object& args);
};

// The index must count in the steps that apply to the display: its own when
// it is sized individually, the shared ones otherwise.
Expected<void, RemoteError> indexWithinSteps(const Object& state, const Object& row, const Object& args) {
  const auto individual = flag(member(row, "individual"));
  if (!individual) return Unexpected{individual.error()};
  size_t count = 0;
  if (*individual) {
    const auto own = strings(member(row, "steps"), kMostSteps);
    if (!own) return Unexpected{own.error()};
    count = own->size();
  } else {
    count = member(state, "commonSteps")->size();
  }
  if (args.at("index").get<double>() >= static_cast<double>(count)) return failed(RemoteFailure::protocolError);
  return {};
}

Expected<void, RemoteError> anyDisplay(const Object&, const Object&, const Object&) { return {}; }

Expected<void, RemoteError> showsIndex(const Object& row, const Object& args) {
  const auto selectedIndex = integer(member(row, "selectedIndex"), 0, kLastIndex);
  if (!selectedIndex) return Unexpected{selectedIndex.error()};
  const auto asked = integer(member(args, "index"), 0, kLastIndex);
  if (!asked) return Unexpected{asked.error()};
  if (*selectedIndex != *asked) return failed(RemoteFailure::indeterminate);
  return {};
}

Expected<void, RemoteError> showsIndividual(const Object& row, const Object& args) {
  const auto individual = flag(member(row, "individual"));
  if (!individual) return Unexpected{individual.error()};
  const auto asked = flag(member(args, "enabled"));
  if (!asked) return Unexpected{asked.error()};
  if (*individual != *asked) return failed(RemoteFailure::indeterminate);
  return {};
}

constexpr SizeTool kTextSize{"setTextSize", "index", indexWithinSteps, showsIndex};
constexpr SizeTool kIndividualSize{"setIndividualSize", "enabled", anyDisplay, showsIndividual};

QCoro::Task<ToolResult> changeSize(ToolRun run, Object args, Object first, SizeTool tool) {
  if (auto shape = validateSizing(first); !shape) co_return Unexpected{shape.error()};
  if (first.at("revision") != args.at("expectedRevision")) co_return failed(RemoteFailure::conflict);
  const auto& screen = args.at("screenId").get_ref<const std::string&>();
  const auto before = selected(first, "displays", screen, "screenID");
  if (!before) co_return Unexpected{before.error()};
  if (auto fits = tool.check(first, *before, args); !fits) co_return Unexpected{fits.error()};

  Object arguments{{"expected", first.at("revision")},
                   {"screenID", screen},
                   {std::string(tool.argument), args.at(std::string(tool.argument))}};
  auto answer = co_await request(run, run.name, std::string(tool.action), std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = validateSizing(*answer); !shape) co_return Unexpected{shape.error()};
  const auto after = selected(*answer, "displays", screen, "screenID");
  if (!after) co_return Unexpected{after.error()};
  // Both rows passed the state check, so both carry a "displayUUID".
  if (before->at("displayUUID") != after->at("displayUUID")) co_return failed(RemoteFailure::indeterminate);
  if (auto shown = tool.confirm(*after, args); !shown) co_return Unexpected{shown.error()};
  co_return observed(std::move(*answer), "applied");
}

}  // namespace

Expected<void, RemoteError> validateSizing(const Object& state) {
  if (auto shape = keys(state, {"revision", "commonSteps", "displays"}); !shape) return shape;
  if (auto current = revision(member(state, "revision"), 64, true); !current) return Unexpected{current.error()};
  if (auto common = checkCommonSteps(member(state, "commonSteps")); !common) return common;
  const auto displays = screenRows(member(state, "displays"), {"individual", "selectedIndex", "steps"});
  if (!displays) return Unexpected{displays.error()};
  for (const auto& row : *displays) {
    if (auto individual = flag(member(row, "individual")); !individual) return Unexpected{individual.error()};
    if (auto index = integer(member(row, "selectedIndex"), 0, kLastIndex); !index) return Unexpected{index.error()};
    if (auto own = checkOwnSteps(member(row, "steps")); !own) return own;
  }
  return {};
}

QCoro::Task<ToolResult> textSizeTool(ToolRun, Object, Object first) {
  if (auto shape = validateSizing(first); !shape) co_return Unexpected{shape.error()};
  co_return observed(std::move(first), "observed");
}

QCoro::Task<ToolResult> textSizeConfigureTool(ToolRun run, Object args, Object first) {
  co_return co_await changeSize(std::move(run), std::move(args), std::move(first), kTextSize);
}

QCoro::Task<ToolResult> individualSizeTool(ToolRun run, Object args, Object first) {
  co_return co_await changeSize(std::move(run), std::move(args), std::move(first), kIndividualSize);
}

}  // namespace tw::LocalMCPTools
