#include "helper/core/observation_stamp_tokens.hpp"

#include <QByteArray>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "desk/desk_reconciliation.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {
namespace {

// The JSON of `record()` (compact, keys sorted, numbers spelled the same in
// every process) as Base64 with padding. A record holding a number JSON
// cannot hold fails.
template <class MakeJson>
Expected<std::string, QuorvaneError> stampTokenBase64(const MakeJson& record) {
  try {
    auto text = RemoteCanonicalJSON::encode(nlohmann::json(record()));
    if (!text) return Unexpected{QuorvaneError(text.error().description())};
    return QByteArray::fromStdString(*text).toBase64().toStdString();
  } catch (const json::EncodeError& error) {
    return Unexpected{QuorvaneError(error.what())};
  }
}

}  // namespace

ObservationStampTokens::Token ObservationStampTokens::settings(const std::vector<DisplaySettingsCaptured>& captures) {
  return settings_.value(captures, settingsDigest);
}

ObservationStampTokens::Token ObservationStampTokens::geometry(const StampGeometry& geometry) {
  return geometry_.value(geometry, geometryDigest);
}

ObservationStampTokens::Token ObservationStampTokens::settingsDigest(
    const std::vector<DisplaySettingsCaptured>& captures) {
  auto base64 = stampTokenBase64([&] {
    json::Json list = json::Json::array();
    for (const auto& capture : captures) list.push_back(capture.toJson());
    return list;
  });
  if (!base64) return Unexpected{base64.error()};
  return DeskReconciliation::digest(*base64);
}

ObservationStampTokens::Token ObservationStampTokens::geometryDigest(const StampGeometry& geometry) {
  std::vector<std::string> regions;
  regions.reserve(geometry.regions.size());
  for (const auto& region : geometry.regions) {
    auto base64 = stampTokenBase64([&] { return region.toJson(); });
    if (!base64) return Unexpected{base64.error()};
    regions.push_back(std::move(*base64));
  }
  std::sort(regions.begin(), regions.end());

  std::string text = geometry.native + "|";
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i > 0) text += "|";
    text += regions[i];
  }
  text += "|" + geometry.configuration + "|" + geometry.activity.value_or("missing") + "|" + geometry.rotations;
  return DeskReconciliation::digest(text);
}

}  // namespace tw
