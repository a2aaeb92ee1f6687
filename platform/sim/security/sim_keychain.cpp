#include "platform/sim/security/sim_keychain.hpp"

#include <sys/stat.h>

#include <QByteArray>
#include <cstring>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr char kKeychainLog[] = "keychain-log.jsonl";

double keychainWallSeconds() { return static_cast<double>(Clock::system().wallNow().count()) / 1e9; }

// Overwrites a Qt buffer that held item data.
void wipeKeychainBuffer(QByteArray& bytes) {
  if (!bytes.isEmpty()) crypto::wipeSecret(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
}

int32_t keychainStatusOf(const json::Json& state) {
  if (const auto fault = state.find("faultStatus"); fault != state.end() && fault->is_number_integer()) {
    return static_cast<int32_t>(fault->get<int64_t>());
  }
  if (state.value("locked", false)) return Keychain::interactionNotAllowed;
  return Keychain::success;
}

// What stands before the item itself: a counted fault, then the lasting
// state. success when the call may go on.
int32_t keychainGate(const SimHome& home, const char* call, const KeychainItemQuery& query) {
  FaultSubject subject;
  subject.fields["service"] = query.service;
  subject.fields["account"] = query.account;
  subject.fields["accessGroup"] = query.accessGroup;
  const ApiFault fault = consultApiFault(home, std::string("api:keychain.") + call, subject);
  if (fault.failedStatus) return *fault.failedStatus;
  const auto state = keychainState(home);
  if (!state) return Keychain::notAvailable;
  return keychainStatusOf(*state);
}

int32_t recordKeychainCall(const SimHome& home, const char* call, const KeychainItemQuery& query, int32_t status) {
  // Names and status only: the data never reaches a log.
  (void)appendRecord(home, kKeychainLog,
                     {{"at", keychainWallSeconds()},
                      {"call", call},
                      {"service", query.service},
                      {"account", query.account},
                      {"accessGroup", query.accessGroup},
                      {"noInteraction", query.noInteraction},
                      {"status", status}});
  return status;
}

std::string encodeKeychainData(std::span<const uint8_t> data) {
  QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  QByteArray encoded = raw.toBase64();
  std::string text = encoded.toStdString();
  wipeKeychainBuffer(raw);
  wipeKeychainBuffer(encoded);
  return text;
}

}  // namespace

std::string keychainItemFacility(const std::string& service, const std::string& account,
                                 const std::string& accessGroup) {
  std::string name = service;
  name.push_back('\0');
  name += account;
  name.push_back('\0');
  name += accessGroup;
  return "keychain/items/" + crypto::sha256Hex(name);
}

Expected<void> prepareKeychainFolders(const SimHome& home) {
  if (auto folder = makePrivateDirectory(home.path("keychain")); !folder) return folder;
  return makePrivateDirectory(home.path("keychain/items"));
}

json::Json initialKeychainState() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"locked", false}, {"faultStatus", nullptr}};
}

Expected<json::Json> keychainState(const SimHome& home) {
  struct stat st {};
  if (::lstat(home.path("keychain/state.json").c_str(), &st) != 0) return initialKeychainState();
  return readStateFile(home.path("keychain/state.json"));
}

KeychainRead SimKeychain::copyMatching(const KeychainItemQuery& query) {
  if (!home_) return {notAvailable, {}};
  const SimHome& home = *home_;
  KeychainRead result;
  result.status = keychainGate(home, "copyMatching", query);
  if (result.status == success) {
    const auto path = home.path(keychainItemFacility(query.service, query.account, query.accessGroup) + ".json");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      result.status = itemNotFound;
    } else if (auto item = readStateFile(path); !item || !(*item)["data"].is_string()) {
      result.status = badParameter;
    } else {
      auto& text = (*item)["data"].get_ref<std::string&>();
      QByteArray encoded = QByteArray::fromStdString(text);
      crypto::wipeSecret(text);
      auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
      wipeKeychainBuffer(encoded);
      if (!decoded) {
        result.status = badParameter;
      } else {
        result.data = crypto::SecretBytes(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(decoded.decoded.constData()), decoded.decoded.size()));
      }
      wipeKeychainBuffer(decoded.decoded);
    }
  }
  recordKeychainCall(home, "copyMatching", query, result.status);
  return result;
}

int32_t SimKeychain::update(const KeychainItemQuery& query, std::span<const uint8_t> data) {
  if (!home_) return notAvailable;
  const SimHome& home = *home_;
  int32_t status = keychainGate(home, "update", query);
  if (status == success && data.size() > maximumDataBytes) status = badParameter;
  if (status == success) {
    status = [&] {
      auto transaction = Transaction::begin(home);
      if (!transaction) return notAvailable;
      const auto facility = keychainItemFacility(query.service, query.account, query.accessGroup);
      if (!transaction->has(facility)) return itemNotFound;
      auto item = transaction->edit(facility);
      if (!item) return badParameter;
      (**item)["data"] = encodeKeychainData(data);
      (**item)["modifiedAt"] = keychainWallSeconds();
      const bool committed = static_cast<bool>(transaction->commit());
      crypto::wipeSecret((**item)["data"].get_ref<std::string&>());
      return committed ? success : notAvailable;
    }();
  }
  return recordKeychainCall(home, "update", query, status);
}

int32_t SimKeychain::add(const KeychainItemQuery& query, KeychainAccessibility accessible,
                         std::span<const uint8_t> data) {
  if (!home_) return notAvailable;
  const SimHome& home = *home_;
  int32_t status = keychainGate(home, "add", query);
  if (status == success && data.size() > maximumDataBytes) status = badParameter;
  if (status == success) {
    status = [&] {
      if (!prepareKeychainFolders(home)) return notAvailable;
      auto transaction = Transaction::begin(home);
      if (!transaction) return notAvailable;
      const auto facility = keychainItemFacility(query.service, query.account, query.accessGroup);
      if (transaction->has(facility)) return duplicateItem;
      const double now = keychainWallSeconds();
      auto& item = transaction->create(facility, {{"schema", kStateSchema},
                                                  {"generation", 0},
                                                  {"class", "genp"},
                                                  {"service", query.service},
                                                  {"account", query.account},
                                                  {"accessGroup", query.accessGroup},
                                                  {"synchronizable", query.synchronizable},
                                                  {"accessible", keychainAccessibilityName(accessible)},
                                                  {"dataProtection", query.dataProtection},
                                                  {"createdAt", now},
                                                  {"modifiedAt", now},
                                                  {"data", encodeKeychainData(data)}});
      const bool committed = static_cast<bool>(transaction->commit());
      crypto::wipeSecret(item["data"].get_ref<std::string&>());
      return committed ? success : notAvailable;
    }();
  }
  return recordKeychainCall(home, "add", query, status);
}

}  // namespace tw::platform::sim

namespace tw::platform {

Keychain& Keychain::system() {
  static sim::SimKeychain facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
