#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/stage_policy.hpp"

namespace tw {

// One staging run: reads the request from `input`, checks it (and, under
// the public policy, its public bounds), makes the destination, downloads
// the archive beside it while writing the progress lines to `output`,
// unpacks the archive's root into the destination, flushes it, and writes
// the result line. Every step's own refusal text is returned; the command
// line shows none of them. After a failure nothing of the run remains: the
// temporary download is gone, and the destination too while it is still
// the directory this run made. What was there before is never touched.
QCoro::Task<Expected<void>> runStagePolicy(StageDeadline deadline, int input, int output, StagePolicy policy);

}  // namespace tw
