#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "model/frame.hpp"

namespace tw {

// The persisted account of layout applies: the newest apply and the newest
// failed one, kept in one small file in the data directory. Reading and
// writing never report an error; a file that cannot be used reads as none.
struct LayoutApplyDiagnostic {
  static constexpr const char* filename = "layout-apply-diagnostic.json";
  // The file lives in the data folder, so its dates are numbers of seconds.
  static constexpr DateForm dateForm = DateForm::referenceSeconds;
  static constexpr std::size_t maximumFileBytes = 131072;

  // One stage an apply passed.
  struct Event {
    std::string stage;
    std::optional<std::string> device;
    double elapsed = 0;  // seconds since the trace started, monotonic, unrounded

    friend bool operator==(const Event&, const Event&) = default;
    static Event fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  // One screen's place: its key (device "/" uuid) and global frame.
  struct Geometry {
    std::string id;
    Frame frame;

    friend bool operator==(const Geometry&, const Geometry&) = default;
    static Geometry fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  // One finished apply.
  struct Record {
    std::string id;
    std::string intent;
    Date completedAt;
    bool success = false;
    std::vector<Event> events;
    std::optional<std::string> failure;
    std::vector<std::string> rollbackFailures;
    std::vector<Geometry> target;
    std::optional<std::vector<Geometry>> observed;
    std::optional<std::vector<Geometry>> requested;

    friend bool operator==(const Record&, const Record&) = default;
    static Record fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  int64_t version = 1;
  Record latest;
  std::optional<Record> lastFailure;

  friend bool operator==(const LayoutApplyDiagnostic&, const LayoutApplyDiagnostic&) = default;
  static LayoutApplyDiagnostic fromJson(const json::Json& j);
  json::Json toJson() const;

  // The diagnostic in `directory`, or nothing when there is no usable file.
  static std::optional<LayoutApplyDiagnostic> load(const std::filesystem::path& directory);

  // Makes `record` the newest of the file in `directory`: a failure becomes
  // `lastFailure` too, a success carries the remembered failure forward.
  static void save(const Record& record, const std::filesystem::path& directory);
};

}  // namespace tw
