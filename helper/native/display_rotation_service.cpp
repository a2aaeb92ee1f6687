#include "helper/native/display_rotation_service.hpp"

#include <QString>
#include <algorithm>
#include <set>

#include "base/text_pieces.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "helper/native/display_orientation_native.hpp"
#include "links/process_runner.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

Unexpected<RotationFailure> rotationFailure(std::string message) {
  return Unexpected<RotationFailure>{QuorvaneError(std::move(message))};
}

RotationFailure rotatorFailure(const ScreenRotatorCoreError& error) { return QuorvaneError(error.message); }

// One argument's settings: its tokens without the origin, in order.
std::string rotationSignature(const std::string& argument) {
  std::vector<std::string> tokens;
  for (auto& token : nonEmptyPieces(argument, ' ')) {
    if (!std::string_view(token).starts_with("origin:")) tokens.emplace_back(token);
  }
  std::sort(tokens.begin(), tokens.end());
  std::string joined;
  for (const auto& token : tokens) joined += (joined.empty() ? "" : " ") + token;
  return joined;
}

std::vector<std::string> rotationSignatures(const std::vector<std::string>& arguments) {
  std::vector<std::string> signatures;
  for (const auto& argument : arguments) signatures.push_back(rotationSignature(argument));
  std::sort(signatures.begin(), signatures.end());
  return signatures;
}

// The saved baselines in the suite's typed form: display-set key to slot to
// arguments. Anything of another shape counts as none saved.
platform::UserDefaults::Value storedBaselines(const platform::UserDefaults& defaults) {
  using Value = platform::UserDefaults::Value;
  const Value empty = Value{{"dict", Value::object()}};
  const auto stored = defaults.object(std::string(DisplayRotationService::baselineKey));
  if (!stored || !stored->is_object() || stored->size() != 1 || !stored->contains("dict") ||
      !(*stored)["dict"].is_object()) {
    return empty;
  }
  for (const auto& [setKey, slots] : (*stored)["dict"].items()) {
    if (!slots.is_object() || slots.size() != 1 || !slots.contains("dict") || !slots["dict"].is_object()) return empty;
    for (const auto& [slot, list] : slots["dict"].items()) {
      if (!list.is_object() || list.size() != 1 || !list.contains("array") || !list["array"].is_array()) return empty;
      for (const auto& item : list["array"]) {
        if (!item.is_object() || item.size() != 1 || !item.contains("string") || !item["string"].is_string()) {
          return empty;
        }
      }
    }
  }
  return *stored;
}

bool isContractAngle(int64_t degrees) {
  const auto& angles = DisplayRotationContract::angles;
  return std::find(angles.begin(), angles.end(), degrees) != angles.end();
}

// The admitted native change's callback: the context is the request's
// `RotationAdmission`.
int32_t runRotationAdmission(void* context) {
  if (context == nullptr) return 1;
  auto* admission = static_cast<RotationAdmission*>(context);
  if (!admission->check) return 0;
  if (auto admitted = admission->check(); !admitted) {
    admission->failure = admitted.error();
    return 1;
  }
  return 0;
}

// Degrees outside 32 bits are no angle the native change knows.
int32_t nativeDegrees(int64_t degrees) {
  return degrees < INT32_MIN || degrees > INT32_MAX ? INT32_MIN : static_cast<int32_t>(degrees);
}

Expected<void, RotationFailure> rotateWithoutAdmission(uint32_t id, const std::string& uuid, int64_t degrees) {
  const int32_t status = QuorvaneSetDisplayOrientation(id, uuid.c_str(), nativeDegrees(degrees));
  if (status != 0) return rotationFailure("macOS에 화면 회전을 요청하지 못했습니다 (" + std::to_string(status) + ").");
  return {};
}

Expected<DisplayLayout, RotationFailure> readWithDisplayplacer(const std::string& program) {
  auto output = checkedProcess(program, {"list"}, std::nullopt, DisplayRotationService::listTimeout);
  if (!output) return Unexpected<RotationFailure>{output.error()};
  const std::string text = QString::fromUtf8(output->data(), static_cast<qsizetype>(output->size())).toStdString();
  auto layout = DisplayLayout::parse(text);
  if (!layout) return Unexpected{rotatorFailure(layout.error())};
  return std::move(*layout);
}

}  // namespace

Expected<void, RotationFailure> RotationAdmission::rotate(uint32_t id, const std::string& uuid, int64_t degrees,
                                                          const RotationAdmissionCheck& admission) {
  RotationAdmission carried{admission, std::nullopt};
  const int32_t status =
      QuorvaneSetDisplayOrientationAdmitted(id, uuid.c_str(), nativeDegrees(degrees), &carried, runRotationAdmission);
  if (carried.failure) return Unexpected<RotationFailure>{*carried.failure};
  if (status != 0) return rotationFailure("macOS 화면 회전을 확인하지 못했습니다 (" + std::to_string(status) + ").");
  return {};
}

DisplayRotationService::DisplayRotationService(platform::UserDefaults defaults, std::string machineID, Read read,
                                               Rotate rotate)
    : read(std::move(read)),
      defaults_(defaults),
      machineID_(std::move(machineID)),
      rotate_(std::move(rotate)),
      origins_(std::make_shared<RotationOriginStore>(defaults)) {}

Expected<DisplayRotationService, QuorvaneError> DisplayRotationService::live(const std::string& machineID) {
  std::optional<std::string> program;
  for (const auto candidate : programCandidates) {
    // Only a program the system's own folders hold is run, with an argument
    // list and never through a shell.
    if (auto found = platform::tool(candidate)) {
      program = *found;
      break;
    }
  }
  if (!program) return Unexpected{QuorvaneError("화면 회전에 필요한 displayplacer가 설치되어 있지 않습니다.")};
  auto defaults = platform::UserDefaults::suite(std::string(suiteName));
  if (!defaults) return Unexpected{QuorvaneError("화면 회전 기록을 열 수 없습니다.")};
  DisplayRotationService service(*defaults, machineID, [program = *program] { return readWithDisplayplacer(program); },
                                 rotateWithoutAdmission);
  service.nativeAdmittedRotation = AdmittedRotate(RotationAdmission::rotate);
  return service;
}

DisplayRotationSnapshot DisplayRotationService::snapshot(const DisplayLayout& layout) const {
  DisplayRotationSnapshot snapshot;
  snapshot.machineID = machineID_;
  for (const auto& display : layout.displays) {
    snapshot.displays.push_back({display.persistentID, display.contextualID, display.rotation});
  }
  return snapshot;
}

bool DisplayRotationService::sameConfiguration(const DisplayLayout& a, const DisplayLayout& b) {
  const std::set<std::string> first(a.configurationArguments.begin(), a.configurationArguments.end());
  const std::set<std::string> second(b.configurationArguments.begin(), b.configurationArguments.end());
  return a.displays == b.displays && first == second;
}

bool DisplayRotationService::sameSettings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return rotationSignatures(a) == rotationSignatures(b);
}

Expected<RPCResponse, RotationFailure> DisplayRotationService::execute(
    const RPCRequest& request, const std::optional<DisplayRotationSnapshot>& expected,
    const RotationAdmissionCheck& admission) const {
  const auto admit = [&]() -> Expected<void, RotationFailure> {
    if (!admission) return {};
    if (auto admitted = admission(); !admitted) return Unexpected<RotationFailure>{admitted.error()};
    return {};
  };
  if (request.protocolVersion != 2 || !request.rotationChange) return rotationFailure("화면 회전 요청을 확인할 수 없습니다.");
  const DisplayRotationChange& change = *request.rotationChange;
  if (change.machineID && *change.machineID != machineID_) {
    return rotationFailure("디스플레이의 Mac이 변경되었습니다. 다시 선택해 주세요.");
  }
  auto layout = read();
  if (!layout) return Unexpected{layout.error()};
  if (expected && snapshot(*layout) != *expected) return rotationFailure("화면 회전 상태가 변경되었습니다.");
  if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};

  DisplayLayout result = *layout;
  switch (change.action) {
    case DisplayRotationAction::rotate: {
      if (!change.displayUUID || !change.displayID || !change.degrees || !isContractAngle(*change.degrees)) {
        return rotationFailure("회전할 디스플레이와 각도를 확인해 주세요.");
      }
      auto plan = layout->makeRotationPlan(*change.displayID, *change.displayUUID, *change.degrees);
      if (!plan) return Unexpected{rotatorFailure(plan.error())};
      const auto display = layout->descriptor(*change.displayUUID);
      if (display && display->rotation == *change.degrees) break;
      auto applied = applyRotation(*plan, *layout, admission);
      if (!applied) return Unexpected{applied.error()};
      result = std::move(*applied);
      break;
    }
    case DisplayRotationAction::resetAll: {
      auto reset = resetAll(*layout, admission);
      if (!reset) return Unexpected{reset.error()};
      result = std::move(*reset);
      break;
    }
    case DisplayRotationAction::saveBaseline: {
      if (!layout->uniformRotation() || !layout->configurationArgumentsAreFullyEnabled()) {
        return rotationFailure("모든 화면의 회전 각도를 같게 만든 뒤 기준 배치를 저장해 주세요.");
      }
      if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
      save(*layout);
      origins_->rememberCurrentPositions(*layout);
      break;
    }
  }
  RPCResponse reply;
  reply.ok = true;
  reply.rotation = snapshot(result);
  return reply;
}

Expected<DisplayLayout, RotationFailure> DisplayRotationService::resetAll(const DisplayLayout& first,
                                                                          const RotationAdmissionCheck& admission) const {
  std::vector<std::string> rotated;
  for (const auto& display : first.displays) {
    if (display.rotation != 0) rotated.push_back(display.persistentID);
  }
  DisplayLayout previous = first;
  for (const auto& persistentID : rotated) {
    auto fresh = read();
    if (!fresh) return Unexpected{fresh.error()};
    // Each step must start from what the one before left; anything else
    // means someone else is changing the displays meanwhile.
    if (!sameConfiguration(*fresh, previous)) return rotationFailure("화면 구성이 변경되어 전체 회전을 중단했습니다.");
    auto plan = fresh->makeResetPlan(persistentID);
    if (!plan) return Unexpected{rotatorFailure(plan.error())};
    auto applied = applyRotation(*plan, *fresh, admission);
    if (!applied) return Unexpected{applied.error()};
    previous = std::move(*applied);
  }
  return previous;
}

Expected<DisplayLayout, RotationFailure> DisplayRotationService::applyRotation(
    const DisplayRotationPlan& plan, const DisplayLayout& before, const RotationAdmissionCheck& admission) const {
  auto current = read();
  if (!current) return Unexpected{current.error()};
  if (!sameConfiguration(*current, before)) return rotationFailure("화면 구성이 변경되었습니다. 다시 시도해 주세요.");
  const auto target = current->descriptor(plan.targetPersistentID);
  if (!target) return rotationFailure("회전할 화면을 확인하지 못했습니다.");

  if (nativeAdmittedRotation) {
    auto rotated = (*nativeAdmittedRotation)(target->contextualID, plan.targetPersistentID, plan.expectedDegrees,
                                             admission);
    if (!rotated) return Unexpected{rotated.error()};
  } else {
    if (admission) {
      if (auto admitted = admission(); !admitted) return Unexpected<RotationFailure>{admitted.error()};
    }
    auto rotated = rotate_(target->contextualID, plan.targetPersistentID, plan.expectedDegrees);
    if (!rotated) return Unexpected{rotated.error()};
  }

  auto after = read();
  if (!after) return Unexpected{after.error()};
  const auto turned = after->descriptor(plan.targetPersistentID);
  if (after->persistentDisplayIDs() != current->persistentDisplayIDs() || !turned ||
      turned->rotation != plan.expectedDegrees || !sameSettings(after->configurationArguments, plan.arguments)) {
    return rotationFailure("macOS가 요청한 회전을 적용하지 않았습니다. 현재 화면을 확인해 주세요.");
  }
  return std::move(*after);
}

void DisplayRotationService::save(const DisplayLayout& layout) const {
  const auto rotation = layout.uniformRotation();
  if (!rotation || !layout.configurationArgumentsAreFullyEnabled()) return;
  using Value = platform::UserDefaults::Value;
  Value baselines = storedBaselines(defaults_);
  Value list = Value::array();
  for (const auto& argument : layout.configurationArguments) list.push_back(Value{{"string", argument}});
  Value& slots = baselines["dict"][layout.displaySetKey()];
  if (!slots.is_object()) slots = Value{{"dict", Value::object()}};
  slots["dict"][std::to_string(*rotation)] = Value{{"array", list}};
  slots["dict"][std::string(latestSlot)] = Value{{"array", list}};
  platform::UserDefaults defaults = defaults_;
  defaults.set(std::string(baselineKey), baselines);
}

}  // namespace tw
