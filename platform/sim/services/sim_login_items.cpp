#include "platform/sim/services/sim_login_items.hpp"

#include <unistd.h>

#include <array>

#include "platform/sim/state/launch_records.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::array<LoginItemStatus, 4> kLoginItemStatuses = {
    LoginItemStatus::notRegistered, LoginItemStatus::enabled, LoginItemStatus::requiresApproval,
    LoginItemStatus::notFound};

constexpr char kLoginItemsSettings[] = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

LoginItemStatus loginItemEntryStatus(const json::Json& document, const std::string& identifier) {
  const auto entry = document.find(identifier);
  if (entry == document.end() || !entry->is_object()) return LoginItemStatus::notRegistered;
  const auto status = entry->find("status");
  if (status == entry->end() || !status->is_string()) return LoginItemStatus::notRegistered;
  return loginItemStatusNamed(status->get<std::string>()).value_or(LoginItemStatus::notRegistered);
}

}  // namespace

std::optional<LoginItemStatus> loginItemStatusNamed(const std::string& name) {
  for (const auto status : kLoginItemStatuses) {
    if (loginItemStatusName(status) == name) return status;
  }
  return std::nullopt;
}

json::Json initialLoginItem() {
  return {{"status", "notRegistered"}, {"registerError", nullptr}, {"unregisterError", nullptr}};
}

LoginItemStatus SimLoginItems::status(const std::string& identifier) {
  if (!home_) return LoginItemStatus::notFound;
  const auto document = readStateFile(home_->path("login-items.json"));
  if (!document) return LoginItemStatus::notRegistered;  // no service was ever registered
  return loginItemEntryStatus(*document, identifier);
}

Expected<void> SimLoginItems::registerService(const std::string& identifier) { return change(identifier, true); }

Expected<void> SimLoginItems::unregisterService(const std::string& identifier) { return change(identifier, false); }

Expected<void> SimLoginItems::change(const std::string& identifier, bool registering) {
  LaunchRecord record{registering ? "loginItems.register" : "loginItems.unregister", identifier, {}, false, false,
                      "error", std::nullopt, ::getpid()};
  const auto failed = [&](std::string error) -> Expected<void> {
    recordLaunch(home_, record);
    return Unexpected{std::move(error)};
  };
  if (!home_ || !isDocumentEntryKey(identifier)) return failed("The login item " + identifier + " could not be found.");
  auto transaction = Transaction::begin(*home_);
  if (!transaction) return failed(transaction.error());
  if (!transaction->has("login-items")) transaction->create("login-items", json::Json::object());
  auto document = transaction->edit("login-items");
  if (!document) return failed(document.error());
  json::Json& items = **document;
  if (!items.contains(identifier) || !items[identifier].is_object()) items[identifier] = initialLoginItem();
  json::Json& entry = items[identifier];
  const auto injected = entry.find(registering ? "registerError" : "unregisterError");
  if (injected != entry.end() && injected->is_string()) return failed(injected->get<std::string>());
  const LoginItemStatus current = loginItemEntryStatus(items, identifier);
  if (current == LoginItemStatus::notFound) return failed("The login item " + identifier + " could not be found.");
  LoginItemStatus next = LoginItemStatus::notRegistered;
  if (registering) next = current == LoginItemStatus::requiresApproval ? current : LoginItemStatus::enabled;
  entry["status"] = std::string(loginItemStatusName(next));
  if (auto committed = transaction->commit(); !committed) return failed(committed.error());
  record.result = "done";
  recordLaunch(home_, record);
  return {};
}

void SimLoginItems::openSettings() {
  recordLaunch(home_, {"loginItems.openSettings", kLoginItemsSettings, {}, true, false, "done", std::nullopt,
                       ::getpid()});
}

}  // namespace tw::platform::sim

namespace tw::platform {

LoginItems& LoginItems::system() {
  static sim::SimLoginItems facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
