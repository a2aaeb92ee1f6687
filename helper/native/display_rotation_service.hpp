#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_layout.hpp"
#include "contracts/display_rotation_snapshot.hpp"
#include "contracts/rotation_origin_store.hpp"
#include "platform/mac/services/defaults.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

struct RPCRequest;
struct RPCResponse;

// Why a rotation request failed: a message for the user, or the code the
// admission check raised, which travels on unchanged.
using RotationFailure = std::variant<QuorvaneError, RemoteFailure>;

// The caller's check that the change may still happen; it refuses by failing.
using RotationAdmissionCheck = std::function<Expected<void, RemoteFailure>()>;

// Carries an admission check across the native change, which runs it at the
// last moment before it turns the display and cannot pass errors back itself.
struct RotationAdmission {
  RotationAdmissionCheck check;
  std::optional<RemoteFailure> failure;

  // Turns one display through the admitted native change with this check. A
  // refusal raises the check's own error; any other non-zero status fails
  // with the status in its message.
  static Expected<void, RotationFailure> rotate(uint32_t id, const std::string& uuid, int64_t degrees,
                                                const RotationAdmissionCheck& admission);
};

// Reads, rotates, resets and records the rotations of this Mac's displays
// for one helper request. It reads the arrangement through `displayplacer
// list`, changes one display at a time and then reads again to prove that
// only what was planned changed. Nothing is kept in memory between requests;
// baselines and remembered origins live in its defaults suite.
class DisplayRotationService {
 public:
  using Read = std::function<Expected<DisplayLayout, RotationFailure>()>;
  using Rotate = std::function<Expected<void, RotationFailure>(uint32_t, const std::string&, int64_t)>;
  using AdmittedRotate = std::function<Expected<void, RotationFailure>(uint32_t, const std::string&, int64_t,
                                                                       const RotationAdmissionCheck&)>;

  static constexpr std::string_view suiteName = "Quorvane.ScreenRotation";
  static constexpr std::string_view baselineKey = "Quorvane.rotationLayouts.v1";
  static constexpr std::string_view latestSlot = "latest";
  // The places displayplacer's installers use, in the order they are tried.
  static constexpr std::string_view programCandidates[] = {
      "/opt/homebrew/bin/displayplacer", "/usr/local/bin/displayplacer", "/opt/local/bin/displayplacer"};
  static constexpr double listTimeout = 8;

  DisplayRotationService(platform::UserDefaults defaults, std::string machineID, Read read, Rotate rotate);

  // The service of a request: the installed displayplacer, this Mac's
  // rotation suite and the native orientation change with its admission
  // step.
  static Expected<DisplayRotationService, QuorvaneError> live(const std::string& machineID);

  Read read;
  // Replaceable so that a request can use the admitted change instead.
  std::optional<AdmittedRotate> nativeAdmittedRotation;

  DisplayRotationSnapshot snapshot(const DisplayLayout& layout) const;

  // Serves "changeScreenRotation". `expected`, when given, must still be the
  // current snapshot; `admission` runs before anything changes (a no-op when
  // absent).
  Expected<RPCResponse, RotationFailure> execute(const RPCRequest& request,
                                                 const std::optional<DisplayRotationSnapshot>& expected,
                                                 const RotationAdmissionCheck& admission) const;

  // Equal displays in order and the same configuration arguments as a set.
  static bool sameConfiguration(const DisplayLayout& a, const DisplayLayout& b);
  // Every argument's tokens but its origin, compared regardless of order.
  static bool sameSettings(const std::vector<std::string>& a, const std::vector<std::string>& b);

 private:
  Expected<DisplayLayout, RotationFailure> applyRotation(const DisplayRotationPlan& plan, const DisplayLayout& before,
                                                         const RotationAdmissionCheck& admission) const;
  Expected<DisplayLayout, RotationFailure> resetAll(const DisplayLayout& first,
                                                    const RotationAdmissionCheck& admission) const;
  void save(const DisplayLayout& layout) const;

  platform::UserDefaults defaults_;
  std::string machineID_;
  Rotate rotate_;
  // Shared so that the service stays copyable while the store keeps its lock.
  std::shared_ptr<RotationOriginStore> origins_;
};

}  // namespace tw
