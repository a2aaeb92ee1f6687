#include "controller/model/model_environment.hpp"

#include "desk/desk_signals.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "links/process_runner.hpp"

namespace tw {

ModelEnvironment::ModelEnvironment()
    : runProcess(checkedProcess),
      postDistributed([](const std::string& name) { DeskSignals::post(name); }),
      recorder(&DebugFlightRecorder::shared()) {}

}  // namespace tw
