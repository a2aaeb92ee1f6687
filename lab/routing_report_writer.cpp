#include "lab/routing_report_writer.hpp"

#include <iostream>
#include <utility>

#include "platform/runtime/files/atomic_write.hpp"

namespace tw {

namespace {

constexpr mode_t kReportMode = 0644;

// Pretty-printed: the rows' keys are sorted already.
std::string reportText(const std::vector<RoutingReportRow>& rows) {
  return RoutingReportRow(rows).dump(2, ' ', false, RoutingReportRow::error_handler_t::replace) + "\n";
}

}  // namespace

RoutingReportRow reportPoint(Point point) { return {{"x", point.x}, {"y", point.y}}; }

RoutingReportRow reportFrame(const Frame& frame) {
  return {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}};
}

RoutingReportWriter::RoutingReportWriter(std::string path)
    : url_(std::move(path)), queue_(std::make_unique<platform::SerialQueue>(queueLabel)) {}

RoutingReportWriter::~RoutingReportWriter() {
  // The queue finishes the writes already given before it goes.
  queue_.reset();
}

Expected<std::unique_ptr<RoutingReportWriter>, QuorvaneError> RoutingReportWriter::make(std::string path) {
  if (auto written = platform::writeFileAtomically(path, "[]", kReportMode); !written) {
    return Unexpected(QuorvaneError(written.error()));
  }
  return std::unique_ptr<RoutingReportWriter>(new RoutingReportWriter(std::move(path)));
}

void RoutingReportWriter::enqueue(std::vector<RoutingReportRow> rows) {
  (void)queue_->run([this, rows = std::move(rows)] { write(rows); });
}

void RoutingReportWriter::write(const std::vector<RoutingReportRow>& rows) {
  const auto written = platform::writeFileAtomically(url_, reportText(rows), kReportMode);
  if (written) return;
  std::lock_guard guard(failureLock_);
  if (!failure_) failure_ = written.error();
}

bool RoutingReportWriter::flush() {
  queue_->run([] {}).waitForFinished();
  const auto failed = failure();
  if (!failed) return true;
  std::cerr << "Routing report could not be saved: " << *failed << "\n" << std::flush;
  return false;
}

std::optional<std::string> RoutingReportWriter::failure() const {
  std::lock_guard guard(failureLock_);
  return failure_;
}

}  // namespace tw
