#include "diagnostics/layout_apply_diagnostic.hpp"

#include "diagnostics/diagnostic_file.hpp"

namespace tw {

using Diagnostic = LayoutApplyDiagnostic;

Diagnostic::Event Diagnostic::Event::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "stage"), json::optional<std::string>(j, "device"),
          json::required<double>(j, "elapsed")};
}

json::Json Diagnostic::Event::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "stage", stage);
  json::put(j, "device", device);
  json::put(j, "elapsed", elapsed);
  return j;
}

Diagnostic::Geometry Diagnostic::Geometry::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"), json::required<Frame>(j, "frame")};
}

json::Json Diagnostic::Geometry::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "frame", frame);
  return j;
}

Diagnostic::Record Diagnostic::Record::fromJson(const json::Json& j) {
  Record r;
  r.id = json::required<std::string>(j, "id");
  r.intent = json::required<std::string>(j, "intent");
  r.completedAt = json::required<Date>(j, "completedAt", dateForm);
  r.success = json::required<bool>(j, "success");
  r.events = json::required<std::vector<Event>>(j, "events");
  r.failure = json::optional<std::string>(j, "failure");
  r.rollbackFailures = json::required<std::vector<std::string>>(j, "rollbackFailures");
  r.target = json::required<std::vector<Geometry>>(j, "target");
  r.observed = json::optional<std::vector<Geometry>>(j, "observed");
  r.requested = json::optional<std::vector<Geometry>>(j, "requested");
  return r;
}

json::Json Diagnostic::Record::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "intent", intent);
  json::put(j, "completedAt", completedAt, dateForm);
  json::put(j, "success", success);
  json::put(j, "events", events);
  json::put(j, "failure", failure);
  json::put(j, "rollbackFailures", rollbackFailures);
  json::put(j, "target", target);
  json::put(j, "observed", observed);
  json::put(j, "requested", requested);
  return j;
}

Diagnostic Diagnostic::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "version"), json::required<Record>(j, "latest"),
          json::optional<Record>(j, "lastFailure")};
}

json::Json Diagnostic::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "version", version);
  json::put(j, "latest", latest);
  json::put(j, "lastFailure", lastFailure);
  return j;
}

std::optional<Diagnostic> Diagnostic::load(const std::filesystem::path& directory) {
  const auto bytes = readDiagnosticFile(directory / filename, maximumFileBytes);
  if (!bytes) return std::nullopt;
  auto decoded = json::decode<Diagnostic>(*bytes);
  if (!decoded || decoded->version != 1) return std::nullopt;
  return std::move(decoded).value();
}

void Diagnostic::save(const Record& record, const std::filesystem::path& directory) {
  Diagnostic diagnostic{1, record, std::nullopt};
  if (!record.success) {
    diagnostic.lastFailure = record;
  } else if (auto previous = load(directory)) {
    diagnostic.lastFailure = std::move(previous->lastFailure);
  }

  std::string bytes;
  try {
    bytes = json::encode(diagnostic);
  } catch (const std::exception&) {
    return;  // a non-finite number or a text that is not UTF-8
  }
  if (bytes.size() > maximumFileBytes) return;

  createDiagnosticDirectory(directory);
  replaceDiagnosticFile(directory / filename, bytes);
}

}  // namespace tw
