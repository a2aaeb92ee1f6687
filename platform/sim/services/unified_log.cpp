#include "platform/sim/services/unified_log.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

struct LevelCode {
  std::string_view level;
  std::string_view code;
};

constexpr std::array<LevelCode, 5> kLevels{{
    {"debug", "Db"},
    {"info", "In"},
    {"default", "Df"},
    {"error", "Er"},
    {"fault", "Ft"},
}};

std::string logTextMember(const json::Json& record, const char* key) {
  const auto member = record.find(key);
  return member != record.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string logNumberMember(const json::Json& record, const char* key) {
  const auto member = record.find(key);
  return member != record.end() && member->is_number_integer() ? member->dump() : std::string("0");
}

std::string timestampText(const json::Json& record) {
  const auto at = record.find("at");
  double seconds = at != record.end() && at->is_number() ? at->get<double>() : 0;
  // Up to the year 9999; anything else reads as the epoch.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 253402300799.0) seconds = 0;
  const auto milliseconds = std::llround(seconds * 1000);
  const auto whole = static_cast<std::time_t>(milliseconds / 1000);
  const int millis = static_cast<int>(milliseconds % 1000);
  std::tm parts{};
  ::gmtime_r(&whole, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

}  // namespace

std::vector<std::string> unifiedLogFiles(const SimHome& home) {
  std::vector<std::string> files{home.path("log.jsonl")};
  if (auto mac = readStateFile(home.path("mac.json"))) {
    const auto desk = mac->find("desk");
    if (desk != mac->end() && desk->is_string() && !desk->get<std::string>().empty()) {
      files.push_back(desk->get<std::string>() + "/uc-log.jsonl");
    }
  }
  return files;
}

LogRecordAudience::LogRecordAudience(const SimHome& home) {
  if (auto mac = readStateFile(home.path("mac.json"))) device_ = mac->value("deviceID", std::string());
}

bool LogRecordAudience::shows(const json::Json& record) const {
  const auto device = record.find("device");
  return device == record.end() || !device->is_string() || device->get<std::string>() == device_;
}

bool isLogLevel(std::string_view level) {
  for (const auto& entry : kLevels) {
    if (entry.level == level) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> levelsShownAt(std::string_view option) {
  if (option == "debug") return std::vector<std::string>{"debug", "info", "default", "error", "fault"};
  if (option == "info") return std::vector<std::string>{"info", "default", "error", "fault"};
  if (option == "default") return std::vector<std::string>{"default", "error", "fault"};
  return std::nullopt;
}

std::string compactHeader(std::string_view predicate) {
  std::string quoted;
  for (const char c : predicate) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Filtering the log data using \"" + quoted + "\"\nTimestamp               Ty Process[PID:TID]\n";
}

std::string compactLine(const json::Json& record) {
  std::string_view code = "Df";
  const std::string level = logTextMember(record, "level");
  for (const auto& entry : kLevels) {
    if (entry.level == level) code = entry.code;
  }
  std::string line = timestampText(record) + " " + std::string(code) + " " + logTextMember(record, "process") + "[" +
                     logNumberMember(record, "pid") + ":" + logNumberMember(record, "tid") + "] ";
  const std::string subsystem = logTextMember(record, "subsystem");
  if (!subsystem.empty()) line += "[" + subsystem + ":" + logTextMember(record, "category") + "] ";
  for (const char c : logTextMember(record, "message")) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return line + "\n";
}

}  // namespace tw::platform::sim
