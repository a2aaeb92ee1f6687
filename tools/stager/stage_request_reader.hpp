#pragma once

#include "base/expected.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/stage_request.hpp"

namespace tw {

// Reads the request from `input` to its end, never more than one byte past
// StageRequest::maximumBytes, then checks its shape and decodes it. The
// descriptor is polled in short slices against `deadline` and read only
// when it has bytes, so input that stays open and silent ends the run on
// time without a reading thread that could not be abandoned.
Expected<StageRequest> readStageRequest(const StageDeadline& deadline, int input);

}  // namespace tw
