#include "app/shell/inspection.hpp"

#include <algorithm>

#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

Inspection Inspection::of(const QuorvaneModel& model) {
  return {
      .coordinator = model.coordinatorAddress,
      .revision = model.sharedRevision,
      .screens = model.screens,
      .actual = model.observedScreens,
      .aliases = model.aliases,
      .error = model.error,
      .pending = model.pendingNotice,
      .autoRestorePending = model.autoRestorePending,
      .baseline = model.baseline,
      .routingPending = model.routingPending,
  };
}

json::Json Inspection::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "coordinator", coordinator);
  json::put(j, "revision", revision);
  json::put(j, "screens", screens);
  json::put(j, "actual", actual);
  json::put(j, "aliases", aliases);
  json::put(j, "error", error);
  json::put(j, "pending", pending);
  json::put(j, "autoRestorePending", autoRestorePending);
  json::put(j, "baseline", baseline);
  json::put(j, "routingPending", routingPending);
  return j;
}

namespace InspectionMode {

QCoro::Task<int> run(QuorvaneModel* model, Write writeOutput, Write writeError) {
  const ControlContext context;
  co_await model->refresh(context);
  std::string document;
  // The record is for a person at the command line: its messages are in the
  // Mac's language.
  Inspection inspection = Inspection::of(*model);
  for (auto* message : {&inspection.error, &inspection.pending}) {
    if (*message) *message = AppText::message(**message);
  }
  try {
    document = json::encode(inspection.toJson());
  } catch (const std::exception& failure) {  // a non-finite number, or text that is not UTF-8
    writeError(std::string(failure.what()) + "\n");
    co_return 1;
  }
  writeOutput(document);
  writeOutput("\n");
  co_return model->error.get() ? 1 : 0;
}

std::optional<int> inspect(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeOutput,
                           const Write& writeError) {
  if (std::find(arguments.begin(), arguments.end(), "--inspect") == arguments.end()) return std::nullopt;
  auto task = run(&model, writeOutput, writeError);
  return QCoro::waitFor(task);
}

}  // namespace InspectionMode
}  // namespace tw
