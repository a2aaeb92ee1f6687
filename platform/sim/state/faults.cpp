#include "platform/sim/state/faults.hpp"

#include <chrono>
#include <thread>

#include <QRegularExpression>
#include <QString>

#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

bool argvMatches(const json::Json& expected, const std::vector<std::string>& argv, bool prefixOnly) {
  if (!expected.is_array()) return false;
  if (prefixOnly ? expected.size() > argv.size() : expected.size() != argv.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (!expected[i].is_string() || expected[i].get<std::string>() != argv[i]) return false;
  }
  return true;
}

std::optional<size_t> firstMatch(const json::Json& faults, std::string_view target, const FaultSubject& subject) {
  const auto rules = faults.find("rules");
  if (rules == faults.end() || !rules->is_array()) return std::nullopt;
  for (size_t i = 0; i < rules->size(); ++i) {
    if (faultMatches((*rules)[i], target, subject)) return i;
  }
  return std::nullopt;
}

}  // namespace

bool isFaultTarget(std::string_view target) {
  static const QRegularExpression pattern(QStringLiteral("^(program:[a-z]+|api:[A-Za-z]+\\.[A-Za-z][A-Za-z0-9]*)$"));
  return pattern.match(QString::fromUtf8(target.data(), static_cast<qsizetype>(target.size()))).hasMatch();
}

bool faultMatches(const json::Json& rule, std::string_view target, const FaultSubject& subject) {
  if (!rule.is_object() || rule.value("target", std::string()) != target) return false;
  const auto remaining = rule.find("remaining");
  if (remaining != rule.end() && !remaining->is_null() && countOf(*remaining).value_or(0) == 0) {
    return false;
  }
  const auto match = rule.find("match");
  if (match == rule.end() || match->is_null()) return true;
  if (!match->is_object()) return false;
  for (auto it = match->begin(); it != match->end(); ++it) {
    if (it.key() == "argv" || it.key() == "argvPrefix") {
      if (!argvMatches(it.value(), subject.argv, it.key() == "argvPrefix")) return false;
      continue;
    }
    const auto field = subject.fields.find(it.key());
    if (field == subject.fields.end() || !it.value().is_string() || it.value().get<std::string>() != field->second) {
      return false;
    }
  }
  return true;
}

namespace {

// The rest of `takeFault` once the file, read without the lock, is known to
// hold a rule that may apply.
Expected<std::optional<json::Json>> consumeFault(const SimHome& home, std::string_view target,
                                                 const FaultSubject& subject) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  auto faults = transaction->read("faults");
  if (!faults) return Unexpected{faults.error()};
  const auto index = firstMatch(**faults, target, subject);
  if (!index) return std::optional<json::Json>();
  const json::Json& rule = (*faults)->at("rules").at(*index);
  json::Json effect = rule.value("effect", json::Json::object());
  if (!countOf(rule.value("remaining", json::Json()))) {
    return std::optional<json::Json>(std::move(effect));  // applies for ever: nothing to count
  }
  auto& rules = (**transaction->edit("faults"))["rules"];
  auto& remaining = rules[*index]["remaining"];
  remaining = *countOf(remaining) - 1;
  if (*countOf(remaining) == 0) rules.erase(*index);
  if (auto committed = transaction->commit(); !committed) return Unexpected{committed.error()};
  return std::optional<json::Json>(std::move(effect));
}

ApiFault apiFaultOf(Expected<std::optional<json::Json>> fault) {
  constexpr int32_t kApiCallFailed = 1000;
  if (!fault) return {kApiCallFailed, std::nullopt};
  if (!*fault) return {};
  const json::Json& effect = **fault;
  if (const auto delay = effect.find("delayMs"); delay != effect.end() && countOf(*delay)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*countOf(*delay)));
  }
  ApiFault result;
  const auto status = effect.find("status");
  if (status != effect.end() && status->is_number_integer()) {
    result.failedStatus = static_cast<int32_t>(status->get<int64_t>());
  } else if (effect.contains("error") || effect.contains("absent")) {
    result.failedStatus = kApiCallFailed;
  }
  if (const auto value = effect.find("value"); value != effect.end()) result.value = *value;
  result.effect = effect;
  return result;
}

}  // namespace

Expected<std::optional<json::Json>> takeFault(const SimHome& home, std::string_view target,
                                              const FaultSubject& subject) {
  const std::string path = home.path("faults.json");
  if (!stampOf(path)) return std::optional<json::Json>();
  auto unlocked = readSharedStateFile(path);
  if (!unlocked) return Unexpected{unlocked.error()};
  if (!firstMatch(**unlocked, target, subject)) return std::optional<json::Json>();
  // A rule may apply: consume it under the Mac lock, against the file as it is now.
  return consumeFault(home, target, subject);
}

Expected<std::optional<json::Json>> takeFault(const CachedStateFile& faults, const SimHome& home,
                                              std::string_view target, const FaultSubject& subject) {
  auto unlocked = faults.read();
  if (!unlocked && !stampOf(faults.path())) return std::optional<json::Json>();
  if (!unlocked) return Unexpected{unlocked.error()};
  if (!firstMatch(**unlocked, target, subject)) return std::optional<json::Json>();
  return consumeFault(home, target, subject);
}

ApiFault consultApiFault(const SimHome& home, std::string_view target, const FaultSubject& subject) {
  return apiFaultOf(takeFault(home, target, subject));
}

ApiFault consultApiFault(const CachedStateFile& faults, const SimHome& home, std::string_view target,
                         const FaultSubject& subject) {
  return apiFaultOf(takeFault(faults, home, target, subject));
}

json::Json initialFaultsDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"rules", json::Json::array()}};
}

}  // namespace tw::platform::sim
