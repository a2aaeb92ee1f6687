#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

// One row of the probe's report. Rows are plain JSON with sorted keys, so
// that the file reads the same whichever order a row was built in.
using RoutingReportRow = nlohmann::json;

// Points and frames as the report writes them, in top-left-origin global
// points.
RoutingReportRow reportPoint(Point point);
RoutingReportRow reportFrame(const Frame& frame);

// The report file of the routing probe: one JSON array of rows, rewritten
// whole after every row. The writes run on a serial queue of their own, each
// with its own copy of the rows, so that the event tap's callback never
// waits on the disk. A failed write never stops the probe; it shows only in
// `flush()`.
class RoutingReportWriter {
 public:
  static constexpr const char* queueLabel = "com.vesk.Quorvane.routing-report";

  // Writes "[]" to `path` at once; fails when that cannot be written.
  static Expected<std::unique_ptr<RoutingReportWriter>, QuorvaneError> make(std::string path);
  ~RoutingReportWriter();

  // Schedules a rewrite of the file with these rows.
  void enqueue(std::vector<RoutingReportRow> rows);
  // Waits for every earlier write: true when every write so far succeeded;
  // otherwise says why on standard error and answers false.
  bool flush();

  const std::string& url() const { return url_; }
  const platform::SerialQueue& queue() const { return *queue_; }
  // The description of the first failed write; later successes keep it.
  std::optional<std::string> failure() const;

 private:
  explicit RoutingReportWriter(std::string path);
  void write(const std::vector<RoutingReportRow>& rows);

  std::string url_;
  mutable std::mutex failureLock_;
  std::optional<std::string> failure_;
  std::unique_ptr<platform::SerialQueue> queue_;  // last: its jobs use the fields above
};

}  // namespace tw
