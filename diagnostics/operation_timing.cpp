#include "diagnostics/operation_timing.hpp"

#include "diagnostics/diagnostic_clock.hpp"
#include "diagnostics/diagnostic_file.hpp"

namespace tw {
namespace {

std::vector<OperationTiming::Record> loadLog(const std::filesystem::path& path) {
  const auto bytes = readDiagnosticFile(path, OperationTiming::maximumFileBytes);
  if (!bytes) return {};
  auto records = json::decode<std::vector<OperationTiming::Record>>(*bytes);
  if (!records) return {};
  return std::move(records).value();
}

}  // namespace

OperationTiming::Event OperationTiming::Event::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "stage"), json::required<double>(j, "elapsed")};
}

json::Json OperationTiming::Event::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "stage", stage);
  json::put(j, "elapsed", elapsed);
  return j;
}

OperationTiming::Record OperationTiming::Record::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"),
          json::required<std::string>(j, "kind"),
          json::required<Date>(j, "startedAt", dateForm),
          json::required<double>(j, "queueWaitSeconds"),
          json::required<std::vector<Event>>(j, "events"),
          json::required<double>(j, "elapsed"),
          json::required<std::string>(j, "outcome")};
}

json::Json OperationTiming::Record::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "kind", kind);
  json::put(j, "startedAt", startedAt, dateForm);
  json::put(j, "queueWaitSeconds", queueWaitSeconds);
  json::put(j, "events", events);
  json::put(j, "elapsed", elapsed);
  json::put(j, "outcome", outcome);
  return j;
}

OperationTiming::OperationTiming(std::string id, std::string kind, Date createdAt)
    : started_(diagnosticUptime()), at_(diagnosticNow()), id_(std::move(id)), kind_(std::move(kind)) {
  const double wait = at_.secondsSinceReference - createdAt.secondsSinceReference;
  // NaN compares false, so a wait that is not a number also becomes 0.
  queueWait_ = wait > 0 ? wait : 0;
}

void OperationTiming::stage(std::string name) {
  if (events_.size() >= maximumStages) return;
  events_.push_back({std::move(name), diagnosticUptime() - started_});
}

void OperationTiming::finish(const std::filesystem::path& folder, std::string_view outcome) const {
  const std::filesystem::path path = folder / filename;
  std::vector<Record> log = loadLog(path);
  if (log.size() >= maximumRecords) log.erase(log.begin(), log.end() - (maximumRecords - 1));
  log.push_back({id_, kind_, at_, queueWait_, events_, diagnosticUptime() - started_, std::string(outcome)});

  std::string bytes;
  try {
    bytes = json::encode(log);
  } catch (const std::exception&) {
    return;
  }
  if (bytes.size() > maximumFileBytes) return;
  replaceDiagnosticFile(path, bytes);
}

}  // namespace tw
