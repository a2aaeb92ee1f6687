#include "platform/sim/state/uc_graph.hpp"

#include <QByteArray>
#include <QString>
#include <array>
#include <cmath>

#include "base/json_coding.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw::platform::sim {

namespace {

constexpr int64_t kUcPositionScale = 65535;

struct UcEdgeCode {
  std::string_view first;
  std::string_view second;
};
// Index = the record's edge code.
constexpr std::array<UcEdgeCode, 4> kUcEdgeCodes{{{"top", "bottom"}, {"left", "right"}, {"bottom", "top"}, {"right", "left"}}};

std::optional<int64_t> ucEdgeCode(const UniversalControlLink& link) {
  for (size_t code = 0; code < kUcEdgeCodes.size(); ++code) {
    if (link[0].edge == kUcEdgeCodes[code].first && link[1].edge == kUcEdgeCodes[code].second) {
      return static_cast<int64_t>(code);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> ucPosition(double offset) {
  const double scaled = std::round(offset * kUcPositionScale);  // halves away from zero
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) return std::nullopt;
  return static_cast<int64_t>(scaled);
}

std::string ucBytesText(const PropertyListValue& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// The graph of a blob the stand-in can read, or nothing.
std::optional<PropertyListValue> ucGraph(std::string_view blob) {
  auto graph = decodePropertyList(blob);
  if (!graph || !graph->is_object()) return std::nullopt;
  const auto head = graph->find("head");
  const auto heap = graph->find("heap");
  if (head == graph->end() || !head->is_binary() || heap == graph->end() || !heap->is_array()) return std::nullopt;
  return std::move(*graph);
}

bool isUcHeadNode(const PropertyListValue& node, const PropertyListValue& head) {
  return node.is_array() && !node.empty() && node[0].is_binary() && node[0] == head;
}

}  // namespace

Expected<std::string> replaceConfigurationLinks(std::string_view blob, const std::vector<UniversalControlLink>& links) {
  PropertyListValue heap = PropertyListValue::array();
  if (!blob.empty()) {
    const auto old = ucGraph(blob);
    if (!old) return Unexpected{std::string(kUniversalControlCodingError)};
    for (const auto& node : (*old)["heap"]) {
      if (!isUcHeadNode(node, (*old)["head"])) heap.push_back(node);
    }
  }
  auto head = crypto::randomBytes(16);
  if (!head) return Unexpected{head.error()};
  PropertyListValue headNode = {PropertyListValue::binary(*head), 0, 0, 0, 0};
  for (const auto& link : links) {
    if (link.size() != 2) return Unexpected{std::string(kUniversalControlCodingError)};
    const auto code = ucEdgeCode(link);
    const auto first = ucPosition(link[0].offset);
    const auto second = ucPosition(link[1].offset);
    if (!code || !first || !second) return Unexpected{std::string(kUniversalControlCodingError)};
    headNode.push_back(PropertyListValue{0, *code, link[0].device, link[0].display, link[1].device, link[1].display,
                                         *first, *second});
  }
  heap.insert(heap.begin(), std::move(headNode));
  return encodeBinaryPropertyList(PropertyListValue{{"head", PropertyListValue::binary(*head)}, {"heap", heap}});
}

std::optional<std::vector<UniversalControlLink>> configurationLinks(std::string_view blob) {
  const auto graph = ucGraph(blob);
  if (!graph) return std::nullopt;
  for (const auto& node : (*graph)["heap"]) {
    if (!isUcHeadNode(node, (*graph)["head"])) continue;
    std::vector<UniversalControlLink> links;
    for (size_t i = 5; i < node.size(); ++i) {
      const auto& record = node[i];
      if (!record.is_array() || record.size() != 8 || !record[1].is_number_integer()) return std::nullopt;
      const int64_t code = record[1].get<int64_t>();
      if (code < 0 || code > 3) return std::nullopt;
      for (size_t k = 2; k < 6; ++k) {
        if (!record[k].is_string()) return std::nullopt;
      }
      if (!record[6].is_number_integer() || !record[7].is_number_integer()) return std::nullopt;
      const auto position = [&](size_t k) { return static_cast<double>(record[k].get<int64_t>()) / kUcPositionScale; };
      links.push_back({{record[2], record[3], std::string(kUcEdgeCodes[code].first), position(6)},
                       {record[4], record[5], std::string(kUcEdgeCodes[code].second), position(7)}});
    }
    return links;
  }
  return std::nullopt;
}

std::optional<std::string> configurationHead(std::string_view blob) {
  const auto graph = ucGraph(blob);
  if (!graph) return std::nullopt;
  return ucBytesText((*graph)["head"]);
}

std::string connectedLinksText(const std::vector<UniversalControlLink>& links) {
  const auto endText = [](const UniversalControlEnd& end) {
    return QString::fromStdString(end.device.substr(0, 8)).toUpper().toStdString() + ":" + end.display;
  };
  const auto offsetText = [](double offset) { return PropertyListValue(offset).dump(); };
  std::string text = "[";
  for (size_t i = 0; i < links.size(); ++i) {
    const auto& link = links[i];
    if (link.size() != 2) continue;
    if (text.size() > 1) text += ", ";
    text += endText(link[0]) + "/" + link[0].edge + "@" + offsetText(link[0].offset) + "=" + link[1].edge + "@" +
            offsetText(link[1].offset) + "/" + endText(link[1]);
  }
  return text + "]";
}

}  // namespace tw::platform::sim
