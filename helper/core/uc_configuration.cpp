#include "helper/core/uc_configuration.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "base/json_coding.hpp"
#include "base/number_text.hpp"
#include "base/rounding.hpp"
#include "base/uuid_text.hpp"
#include "desk/desk_reconciliation.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/property_list.hpp"

namespace tw {
namespace {

constexpr std::string_view kUcUnreadable = "유니버설 컨트롤 설정을 읽을 수 없습니다.";
constexpr std::string_view kUcUnsupportedGraph = "지원하지 않는 유니버설 컨트롤 구성입니다.";
constexpr std::string_view kUcUnsupportedRecord = "지원하지 않는 연결점 형식입니다.";
constexpr double kUcPositionScale = 65535;

struct UcEdgePair {
  std::string_view first;
  std::string_view second;
};
// Index = edge code of a link record.
constexpr std::array<UcEdgePair, 4> kUcEdgePairs{{{"top", "bottom"}, {"left", "right"}, {"bottom", "top"}, {"right", "left"}}};

Unexpected<UCFailure> ucFailure(std::string_view message) { return Unexpected{UCFailure(QuorvaneError(std::string(message)))}; }

bool isUcMissing(const UCFailure& failure) { return std::holds_alternative<UCPreferencesError>(failure); }

std::string ucBlobBytes(const UCPreferences& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// The link of one record from index 5 of the head node, or none when the
// record is not of the form tabled for it.
std::optional<std::vector<Endpoint>> ucLinkOfRecord(const UCPreferences& record) {
  if (!record.is_array() || record.size() != 8) return std::nullopt;
  if (!record[1].is_number_integer()) return std::nullopt;
  const int64_t code = record[1].get<int64_t>();
  if (code < 0 || code > 3) return std::nullopt;
  for (size_t i = 2; i <= 5; ++i) {
    if (!record[i].is_string()) return std::nullopt;
  }
  if (!record[6].is_number_integer() || !record[7].is_number_integer()) return std::nullopt;
  const auto& edges = kUcEdgePairs[static_cast<size_t>(code)];
  const auto offset = [&](size_t i) { return static_cast<double>(record[i].get<int64_t>()) / kUcPositionScale; };
  return std::vector<Endpoint>{
      {record[2].get<std::string>(), record[3].get<std::string>(), {std::string(edges.first), offset(6)}},
      {record[4].get<std::string>(), record[5].get<std::string>(), {std::string(edges.second), offset(7)}},
  };
}

bool savedDeviceIsUuid(const std::optional<std::string>& device) { return device && isUuidText(*device); }

}  // namespace

std::string_view description(UCPreferencesError) {
  return "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.";
}

std::string ucFailureMessage(const UCFailure& failure) {
  if (const auto* missing = std::get_if<UCPreferencesError>(&failure)) return std::string(description(*missing));
  return std::get<QuorvaneError>(failure).message;
}

UCResult<UCPreferences> UCConfiguration::readPreferences() {
  const auto domain = platform::UserDefaults::currentHost(std::string(ucDomain));
  if (!domain || !domain->synchronize()) return ucFailure("유니버설 컨트롤 설정에 접근할 수 없습니다.");
  auto all = domain->copyAll();
  if (all && !all->is_object()) all.reset();
  return requireConfiguration(all);
}

UCResult<UCPreferences> UCConfiguration::requireConfiguration(const std::optional<UCPreferences>& preferences) {
  if (!preferences || !preferences->is_object() || preferences->empty() || !preferences->contains("Configuration")) {
    return Unexpected{UCFailure(UCPreferencesError::missingConfiguration)};
  }
  if (!(*preferences)["Configuration"].is_binary()) return ucFailure(kUcUnreadable);
  return *preferences;
}

UCResult<UCPreferences> UCConfiguration::graph(const UCPreferences& preferences) {
  const auto blob = preferences.find("Configuration");
  if (blob == preferences.end() || !blob->is_binary()) return ucFailure(kUcUnreadable);
  auto parsed = platform::decodePropertyList(ucBlobBytes(*blob));
  if (!parsed) return ucFailure(parsed.error());
  if (!parsed->is_object()) return ucFailure(kUcUnreadable);
  return std::move(*parsed);
}

UCResult<UCLinks> UCConfiguration::activeLinks(const UCPreferences& preferences) {
  auto parsed = graph(preferences);
  if (!parsed) return Unexpected{parsed.error()};
  const auto head = parsed->find("head");
  const auto heap = parsed->find("heap");
  if (head == parsed->end() || !head->is_binary() || heap == parsed->end() || !heap->is_array() ||
      !std::all_of(heap->begin(), heap->end(), [](const auto& node) { return node.is_array(); })) {
    return ucFailure(kUcUnsupportedGraph);
  }
  const auto node = std::find_if(heap->begin(), heap->end(), [&](const auto& candidate) {
    return !candidate.empty() && candidate[0].is_binary() && candidate[0] == *head;
  });
  if (node == heap->end()) return ucFailure(kUcUnsupportedGraph);
  UCLinks links;
  for (size_t i = 5; i < node->size(); ++i) {
    auto link = ucLinkOfRecord((*node)[i]);
    if (!link) return ucFailure(kUcUnsupportedRecord);
    links.push_back(std::move(*link));
  }
  return links;
}

UCResult<std::string> UCConfiguration::configurationChangeToken(
    const std::function<std::optional<std::string>()>& savedDevice, const UCPreferencesReader& preferences) {
  const auto read = preferences();
  if (read) {
    const auto blob = read->find("Configuration");
    if (blob == read->end() || !blob->is_binary()) return ucFailure(kUcUnreadable);
    return "present:" + DeskReconciliation::digest(ucBlobBytes(*blob));
  }
  if (isUcMissing(read.error()) && savedDeviceIsUuid(savedDevice())) return std::string("absent");
  return Unexpected{read.error()};
}

UCResult<std::pair<std::optional<UCPreferences>, UCLinks>> UCConfiguration::readConfigurationForInventory(
    const std::optional<std::string>& savedDevice, const UCPreferencesReader& preferences) {
  using Inventory = std::pair<std::optional<UCPreferences>, UCLinks>;
  const auto read = preferences();
  if (!read) {
    if (isUcMissing(read.error()) && savedDeviceIsUuid(savedDevice)) return Inventory{std::nullopt, {}};
    return Unexpected{read.error()};
  }
  auto links = activeLinks(*read);
  if (!links) return Unexpected{links.error()};
  return Inventory{*read, std::move(*links)};
}

std::vector<std::string> UCConfiguration::canonical(const UCLinks& links) {
  std::vector<std::string> texts;
  texts.reserve(links.size());
  for (const auto& link : links) {
    std::vector<std::string> ends;
    for (const auto& end : link) {
      const double scaled = end.anchor.offset * kUcPositionScale;
      const auto position = roundedInt32(scaled);
      ends.push_back(end.device + "/" + end.display + "/" + end.anchor.edge + "/" +
                     (position ? std::to_string(*position) : numberText(roundHalfAwayFromZero(scaled))));
    }
    std::sort(ends.begin(), ends.end());
    std::string text;
    for (size_t i = 0; i < ends.size(); ++i) text += (i == 0 ? "" : "=") + ends[i];
    texts.push_back(std::move(text));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

bool UCConfiguration::linksAreWellFormed(const UCLinks& links) {
  static constexpr std::array<std::string_view, 4> kWellFormedEdges{"left", "right", "top", "bottom"};
  return std::all_of(links.begin(), links.end(), [](const auto& link) {
    return link.size() == 2 && std::all_of(link.begin(), link.end(), [](const Endpoint& end) {
             const double offset = end.anchor.offset;
             return isUuidText(end.device) && isUuidText(end.display) && offset >= 0 && offset <= 1 &&
                    std::find(kWellFormedEdges.begin(), kWellFormedEdges.end(), end.anchor.edge) !=
                        kWellFormedEdges.end();
           });
  });
}

UCResult<void> UCConfiguration::verifyLinks(const UCLinks& requested, const VerifyContext& context) {
  using namespace std::chrono_literals;
  constexpr auto kVerifyPoll = 250ms;
  constexpr auto kVerifyLimit = 5s;
  constexpr int kVerifyStreak = 6;
  const auto wallDeadline = context.clock.wallNow() + kVerifyLimit;
  const auto uptimeDeadline = context.clock.uptime() + kVerifyLimit;
  const auto wanted = canonical(requested);
  int streak = 0;
  for (;;) {
    if (context.sleep) {
      context.sleep(kVerifyPoll);
    } else {
      std::this_thread::sleep_for(kVerifyPoll);
    }
    const auto read = context.read();
    if (!read) return Unexpected{read.error()};
    const auto links = activeLinks(*read);
    if (!links) return Unexpected{links.error()};
    streak = canonical(*links) == wanted ? streak + 1 : 0;
    if (streak >= kVerifyStreak) return {};
    if (context.clock.wallNow() >= wallDeadline || context.clock.uptime() >= uptimeDeadline) {
      return ucFailure("다른 Mac과 동기화 후 배치가 달라졌습니다. 원래 배치로 복원합니다.");
    }
  }
}

}  // namespace tw
