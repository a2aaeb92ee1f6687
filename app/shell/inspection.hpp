#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"
#include "model/screen.hpp"

namespace tw {

class QuorvaneModel;

// The model's view of the desk as `--inspect` prints it, after a refresh.
// Members are encoded in this order; the optional ones only when present.
struct Inspection {
  std::optional<std::string> coordinator;  // the coordinator Mac this Mac follows
  std::optional<std::string> revision;     // the shared desk's revision last read
  std::vector<Screen> screens;             // the arrangement draft
  std::vector<Screen> actual;              // the arrangement last observed
  std::map<std::string, std::string> aliases;
  std::optional<std::string> error;
  std::optional<std::string> pending;  // the pending notice
  bool autoRestorePending = false;
  std::vector<Screen> baseline;
  bool routingPending = false;

  static Inspection of(const QuorvaneModel& model);
  json::Json toJson() const;
};

namespace InspectionMode {

using Write = std::function<void(std::string_view)>;

// Refreshes the model, then prints its inspection as one compact JSON object
// and a line feed. 0 when the refresh left no error in the model; 1 with the
// document still printed when it did, so that the document and the status
// together report a failed read; 1 with the reason on standard error when
// the document cannot be encoded.
QCoro::Task<int> run(QuorvaneModel* model, Write writeOutput, Write writeError);

// "--inspect": runs `run` on the main loop and answers its status; nothing
// when the option is absent.
std::optional<int> inspect(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeOutput,
                           const Write& writeError);

}  // namespace InspectionMode
}  // namespace tw
