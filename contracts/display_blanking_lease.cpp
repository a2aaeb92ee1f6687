#include "contracts/display_blanking_lease.hpp"

#include <cmath>
#include <limits>

namespace tw {

namespace {

// Samples are 32-bit floats. Each travels as the double that holds it
// exactly, so it comes back bit for bit; a number outside the float range is
// no sample.
std::vector<float> decodeSamples(const json::Json& table, std::string_view channel) {
  std::vector<float> samples;
  for (double value : json::required<std::vector<double>>(table, channel)) {
    if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
      throw json::DecodeError(std::string(channel) + ": sample out of range");
    }
    samples.push_back(static_cast<float>(value));
  }
  return samples;
}

json::Json encodeSamples(const std::vector<float>& samples) {
  json::Json out = json::Json::array();
  for (float sample : samples) out.push_back(json::checkedFinite(static_cast<double>(sample)));
  return out;
}

}  // namespace

bool DisplayBlankingLease::Table::usable() const {
  return !red.empty() && red.size() == green.size() && red.size() == blue.size();
}

DisplayBlankingLease::Table DisplayBlankingLease::Table::black() const {
  return {std::vector<float>(red.size(), 0.0f), std::vector<float>(green.size(), 0.0f),
          std::vector<float>(blue.size(), 0.0f)};
}

DisplayBlankingLease::Table DisplayBlankingLease::Table::fromJson(const json::Json& j) {
  return {decodeSamples(j, "red"), decodeSamples(j, "green"), decodeSamples(j, "blue")};
}

json::Json DisplayBlankingLease::Table::toJson() const {
  json::Json j = json::Json::object();
  j["red"] = encodeSamples(red);
  j["green"] = encodeSamples(green);
  j["blue"] = encodeSamples(blue);
  return j;
}

bool DisplayBlankingLease::mayRestore(const std::optional<std::string>& currentUuid,
                                      const std::optional<Table>& table) const {
  return currentUuid && table && *currentUuid == uuid && *table == applied;
}

DisplayBlankingLease DisplayBlankingLease::fromJson(const json::Json& j) {
  return {json::required<uint32_t>(j, "id"), json::required<std::string>(j, "uuid"),
          json::required<Table>(j, "original"), json::required<Table>(j, "applied")};
}

json::Json DisplayBlankingLease::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "uuid", uuid);
  json::put(j, "original", original);
  json::put(j, "applied", applied);
  return j;
}

}  // namespace tw
