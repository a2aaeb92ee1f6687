#include "platform/sim/displays/sim_gamma.hpp"

#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

static_assert(std::endian::native == std::endian::little, "gamma samples are stored as little-endian float32");

// What a "black"-rounding driver reads back for a black sample.
constexpr float kBlackReadBack = 1.0f / 1024.0f;

std::string encodeGammaSamples(const std::vector<float>& samples) {
  const QByteArray bytes(reinterpret_cast<const char*>(samples.data()),
                         static_cast<qsizetype>(samples.size() * sizeof(float)));
  return bytes.toBase64().toStdString();
}

std::vector<float> decodeGammaSamples(const json::Json& entry, const char* channel) {
  const auto text = json::required<std::string>(entry, channel);
  const auto result =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& bytes = result.decoded;
  if (!result || bytes.size() % static_cast<qsizetype>(sizeof(float)) != 0) {
    throw json::DecodeError(std::string(channel) + ": expected base64 of float32 samples");
  }
  std::vector<float> samples(static_cast<size_t>(bytes.size()) / sizeof(float));
  std::memcpy(samples.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
  return samples;
}

json::Json gammaDocumentOf(const SimHome& home) {
  auto document = readStateFile(home.path("gamma.json"));
  return document ? *document : initialGammaDocument();
}

ApiFault gammaFault(const SimHome& home, const char* call, uint32_t number, const std::optional<std::string>& uuid) {
  FaultSubject subject;
  subject.fields["number"] = std::to_string(number);
  if (uuid) subject.fields["uuid"] = *uuid;
  return consultApiFault(home, std::string("api:gamma.") + call, subject);
}

}  // namespace

SimGammaTable SimGammaTable::identity(uint32_t samples, uint32_t capacity) {
  SimGammaTable table;
  table.capacity = capacity;
  for (uint32_t i = 0; i < samples; ++i) {
    table.red.push_back(samples == 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(samples - 1));
  }
  table.green = table.red;
  table.blue = table.red;
  return table;
}

SimGammaTable SimGammaTable::fromJson(const json::Json& entry) {
  SimGammaTable table;
  table.capacity = json::required<uint32_t>(entry, "capacity");
  table.red = decodeGammaSamples(entry, "red");
  table.green = decodeGammaSamples(entry, "green");
  table.blue = decodeGammaSamples(entry, "blue");
  if (table.red.size() != table.green.size() || table.red.size() != table.blue.size()) {
    throw json::DecodeError("the channels differ in length");
  }
  if (const auto count = json::optional<uint32_t>(entry, "sampleCount"); count && *count != table.red.size()) {
    throw json::DecodeError("sampleCount: does not match the samples");
  }
  table.rounding = json::optional<std::string>(entry, "rounding").value_or("none");
  if (!isGammaRounding(table.rounding)) throw json::DecodeError("rounding: unknown " + table.rounding);
  if (const auto loadedBy = entry.find("loadedBy"); loadedBy != entry.end()) table.loadedBy = *loadedBy;
  return table;
}

json::Json SimGammaTable::toJson() const {
  return {{"capacity", capacity},
          {"sampleCount", red.size()},
          {"red", encodeGammaSamples(red)},
          {"green", encodeGammaSamples(green)},
          {"blue", encodeGammaSamples(blue)},
          {"rounding", rounding},
          {"loadedBy", loadedBy}};
}

std::vector<float> SimGammaTable::stored(const std::vector<float>& given) const {
  std::vector<float> kept = given;
  if (rounding == "quantize8") {
    for (float& sample : kept) sample = std::round(sample * 255.0f) / 255.0f;
  } else if (rounding == "black" && std::all_of(kept.begin(), kept.end(), [](float s) { return s == 0.0f; })) {
    // The driver cannot show full black: an all-black channel comes out faintly lit.
    std::fill(kept.begin(), kept.end(), kBlackReadBack);
  }
  return kept;
}

bool isGammaRounding(const std::string& rounding) {
  return rounding == "none" || rounding == "black" || rounding == "quantize8";
}

SimGammaTable gammaTableOf(const json::Json& document, const std::string& uuid) {
  const auto tables = document.find("tables");
  if (tables == document.end() || !tables->is_object()) return SimGammaTable::identity();
  const auto entry = tables->find(uuid);
  if (entry == tables->end()) return SimGammaTable::identity();
  return SimGammaTable::fromJson(*entry);
}

json::Json initialGammaDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"tables", json::Json::object()}};
}

uint32_t SimGamma::capacity(uint32_t display) const {
  if (!home_) return 0;
  const auto uuid = onlineDisplayUuid(*home_, display);
  const ApiFault fault = gammaFault(*home_, "capacity", display, uuid);
  if (fault.failedStatus) return 0;
  if (fault.value) return static_cast<uint32_t>(countOf(*fault.value).value_or(0));
  if (!uuid) return 0;
  try {
    return gammaTableOf(gammaDocumentOf(*home_), *uuid).capacity;
  } catch (const json::DecodeError&) {
    return 0;
  }
}

GammaReading SimGamma::read(uint32_t display, uint32_t capacity) const {
  if (!home_) return {failure};
  const auto uuid = onlineDisplayUuid(*home_, display);
  const ApiFault fault = gammaFault(*home_, "read", display, uuid);
  if (fault.failedStatus) return {*fault.failedStatus};
  if (capacity == 0) return {illegalArgument};
  SimGammaTable table;
  try {
    if (fault.value) {
      table = SimGammaTable::fromJson(*fault.value);
    } else if (uuid) {
      table = gammaTableOf(gammaDocumentOf(*home_), *uuid);
    } else {
      return {illegalArgument};
    }
  } catch (const json::DecodeError&) {
    return {failure};
  }
  GammaReading reading;
  reading.sampleCount = static_cast<uint32_t>(std::min<size_t>(table.red.size(), capacity));
  for (auto [from, to] : {std::pair{&table.red, &reading.red}, std::pair{&table.green, &reading.green},
                          std::pair{&table.blue, &reading.blue}}) {
    to->assign(capacity, 0.0f);
    std::copy_n(from->begin(), reading.sampleCount, to->begin());
  }
  return reading;
}

int32_t SimGamma::write(uint32_t display, const std::vector<float>& red, const std::vector<float>& green,
                        const std::vector<float>& blue) {
  if (!home_) return failure;
  const auto uuid = onlineDisplayUuid(*home_, display);
  // Faults take the Mac's lock themselves: consult them before the transaction.
  const ApiFault fault = gammaFault(*home_, "write", display, uuid);
  if (fault.failedStatus) return *fault.failedStatus;
  if (red.empty() || red.size() != green.size() || red.size() != blue.size()) return illegalArgument;

  auto transaction = Transaction::begin(*home_);
  if (!transaction) return failure;
  const auto current = onlineDisplayUuid(*home_, display);
  if (!current) return illegalArgument;
  if (!transaction->has("gamma")) transaction->create("gamma", initialGammaDocument());
  auto document = transaction->edit("gamma");
  if (!document) return failure;
  try {
    SimGammaTable table = gammaTableOf(**document, *current);
    if (red.size() > table.capacity) return illegalArgument;
    table.red = table.stored(red);
    table.green = table.stored(green);
    table.blue = table.stored(blue);
    table.loadedBy = static_cast<int64_t>(::getpid());
    (**document)["tables"][*current] = table.toJson();
  } catch (const json::DecodeError&) {
    return failure;
  }
  return transaction->commit() ? success : failure;
}

}  // namespace tw::platform::sim

namespace tw::platform {

Gamma& Gamma::system() {
  static sim::SimGamma facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
