#include "platform/sim/security/sim_key_bag.hpp"

#include "platform/sim/security/sim_login_password.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// The handle of one password: whether it was the login password when made.
struct SimKeyBagCredential final : KeyBagCredential {
  explicit SimKeyBagCredential(bool authorised) : authorised(authorised) {}
  bool authorised;
};

bool keyBagAuthorised(const KeyBagCredential* credential) {
  const auto* own = dynamic_cast<const SimKeyBagCredential*>(credential);
  return own != nullptr && own->authorised;
}

std::string_view keyBagFrameworkName(KeyBag::Framework framework) {
  switch (framework) {
    case KeyBag::Framework::mobileKeyBag:
      return "mobileKeyBag";
    case KeyBag::Framework::appleKeyStore:
      return "appleKeyStore";
    case KeyBag::Framework::credentialServices:
      return "credentialServices";
    case KeyBag::Framework::login:
      return "login";
  }
  return "";
}

// A status a power.json member forces, when it is a non-zero integer.
std::optional<int32_t> forcedKeyBagStatus(const json::Json& keyBag, const char* member) {
  const auto value = keyBag.value(member, json::Json(0));
  if (!value.is_number_integer()) return std::nullopt;
  const auto status = value.get<int64_t>();
  if (status == 0 || status < INT32_MIN || status > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(status);
}

std::optional<int32_t> keyBagFaultStatus(const SimHome& home, const char* call) {
  return consultApiFault(home, std::string("api:keybag.") + call, {}).failedStatus;
}

// Applies `change` to power.json in one transaction; false when it cannot.
template <typename Change>
bool editKeyBagPower(const SimHome& home, Change change) {
  auto transaction = Transaction::begin(home);
  if (!transaction || !transaction->has("power")) return false;
  auto power = transaction->edit("power");
  if (!power) return false;
  change(**power);
  return bool(transaction->commit());
}

constexpr int32_t kKeyBagStorageFailure = -2;

}  // namespace

bool SimKeyBag::present(Framework framework) const {
  if (!home_) return false;
  const auto mac = readStateFile(home_->path("mac.json"));
  if (!mac) return false;
  const auto value = mac->value("frameworks", json::Json::object()).value(keyBagFrameworkName(framework), json::Json(true));
  return value.is_boolean() && value.get<bool>();
}

KeyBag::Configuration SimKeyBag::configuration() const {
  if (!home_) return {kKeyBagStorageFailure, std::nullopt};
  if (auto status = keyBagFaultStatus(*home_, "configuration")) return {*status, std::nullopt};
  const auto power = readStateFile(home_->path("power.json"));
  if (!power) return {kKeyBagStorageFailure, std::nullopt};
  const auto keyBag = power->value("keyBag", json::Json::object());
  if (auto status = forcedKeyBagStatus(keyBag, "configurationStatus")) return {*status, std::nullopt};
  nlohmann::ordered_json dictionary = nlohmann::ordered_json::object();
  const auto lockDelay = power->value("lockDelay", json::Json());
  dictionary["GracePeriod"] = lockDelay.is_number_integer() ? lockDelay.get<int64_t>() : offGracePeriod;
  const auto oneness = keyBag.value("onenessAutomaticMode", json::Json());
  if (!oneness.is_null()) dictionary["OnenessAutomaticMode"] = oneness;
  return {0, std::move(dictionary)};
}

int32_t SimKeyBag::setGracePeriod(const KeyBagCredential* credential, int64_t seconds) const {
  if (!home_) return kKeyBagStorageFailure;
  if (auto status = keyBagFaultStatus(*home_, "setGracePeriod")) return *status;
  const auto power = readStateFile(home_->path("power.json"));
  if (!power) return kKeyBagStorageFailure;
  const auto keyBag = power->value("keyBag", json::Json::object());
  if (auto status = forcedKeyBagStatus(keyBag, "setGracePeriodStatus")) return *status;
  const bool needsCredential = keyBag.value("setGracePeriodNeedsCredential", false);
  // A credential that is there must be good; one that is needed must be there.
  if ((credential != nullptr || needsCredential) && !keyBagAuthorised(credential)) return notAuthorised;
  if (seconds < 0) return kKeyBagStorageFailure;
  const bool written = editKeyBagPower(*home_, [&](json::Json& document) {
    document["lockDelay"] = seconds == offGracePeriod ? json::Json() : json::Json(seconds);
  });
  return written ? 0 : kKeyBagStorageFailure;
}

int32_t SimKeyBag::setDeviceConfiguration(const KeyBagCredential& credential,
                                          const nlohmann::ordered_json& configuration) const {
  if (!home_) return kKeyBagStorageFailure;
  if (auto status = keyBagFaultStatus(*home_, "setDeviceConfiguration")) return *status;
  const auto power = readStateFile(home_->path("power.json"));
  if (!power) return kKeyBagStorageFailure;
  if (auto status = forcedKeyBagStatus(power->value("keyBag", json::Json::object()), "setDeviceConfigurationStatus")) {
    return *status;
  }
  if (!keyBagAuthorised(&credential)) return notAuthorised;
  const auto oneness = configuration.find("OnenessAutomaticMode");
  if (oneness == configuration.end() || !oneness->is_boolean()) return 0;
  const bool written = editKeyBagPower(*home_, [&](json::Json& document) {
    document["keyBag"]["onenessAutomaticMode"] = oneness->get<bool>();
  });
  return written ? 0 : kKeyBagStorageFailure;
}

std::shared_ptr<const KeyBagCredential> SimKeyBag::credential(std::string_view password) const {
  if (!home_ || !present(Framework::credentialServices)) return nullptr;
  return std::make_shared<SimKeyBagCredential>(verifySimLoginPassword(*home_, password));
}

}  // namespace tw::platform::sim

namespace tw::platform {

const KeyBag& KeyBag::system() {
  static const sim::SimKeyBag facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
