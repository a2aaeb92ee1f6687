#include "app/displays/display_connection_read_probe.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/common/app_presentation.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "connection_menu/display_connection_accessibility.hpp"
#include "links/controller_transport.hpp"
#include "platform/mac/apps/application.hpp"

namespace tw::DisplayConnectionReadProbe {

namespace {

// The probe's own form of an entry: an absent state is written as null.
json::Json probeEntries(const std::vector<DisplayConnectionEntry>& entries) {
  json::Json list = json::Json::array();
  for (const auto& entry : entries) {
    list.push_back({{"section", entry.section},
                    {"title", entry.title},
                    {"checked", entry.checked ? json::Json(*entry.checked) : json::Json(nullptr)},
                    {"enabled", entry.enabled}});
  }
  return list;
}

bool present(const std::vector<std::string>& arguments, std::string_view option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

}  // namespace

std::string objectText(const json::Json& object) {
  // A plain json keeps its keys sorted.
  const nlohmann::json sorted = nlohmann::json::parse(object.dump());
  return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

QCoro::Task<int> readInProcess(const DisplayConnectionAccessibility& driver, bool prepareSettings, Output output) {
  json::Json object = {{"readOnly", true}, {"settingsPreparationRequested", prepareSettings}};
  std::optional<DisplayConnectionFailure> failure;
  if (auto before = co_await driver.settingsState(); before) {
    object["settingsBefore"] = std::move(*before);
    if (auto entries = co_await driver.read(); entries) {
      object["entries"] = probeEntries(*entries);
      if (auto after = co_await driver.settingsState(); after) {
        object["settingsAfter"] = std::move(*after);
      } else {
        failure = after.error();
      }
    } else {
      failure = entries.error();
    }
  } else {
    failure = before.error();
  }
  if (!failure) {
    output.out(objectText(object));
    co_return 0;
  }
  object["error"] = failure->message();
  if (auto after = co_await driver.settingsState(); after) {
    object["settingsAfter"] = std::move(*after);
  } else {
    object.erase("settingsAfter");
  }
  output.out(objectText(object));
  output.err(failure->message() + "\n");
  co_return 1;
}

QCoro::Task<int> readThroughAgent(bool prepareSettings, std::string owner, Output output) {
  if (!ControllerTransport::connectionsRead) {
    output.err(std::string(description(DisplayConnectionError::unavailable)) + "\n");
    co_return 1;
  }
  auto read = co_await ControllerTransport::connectionsRead(prepareSettings);
  if (!read) {
    output.err(read.error().errorDescription() + "\n");
    co_return read.error().permissionRequired() ? 77 : 1;
  }
  std::vector<DisplayConnectionEntry> entries;
  bool decoded = false;
  try {
    const auto list = json::Json::parse(*read);
    if (list.is_array()) {
      for (const auto& item : list) entries.push_back(DisplayConnectionEntry::fromJson(item));
      decoded = true;
    }
  } catch (const std::exception&) {
    decoded = false;
  }
  if (!decoded) {
    output.err(std::string(description(DisplayConnectionError::unavailable)) + "\n");
    co_return 1;
  }
  output.out(objectText({{"readOnly", true},
                         {"settingsPreparationRequested", prepareSettings},
                         {"owner", std::move(owner)},
                         {"entries", probeEntries(entries)}}));
  co_return 0;
}

int run(bool requestPermission, const std::vector<std::string>& arguments, Output output) {
  const AppBundle bundle = AppBundle::main();
  const bool prepareSettings = present(arguments, "--prepare-settings");
  const bool settingsClient = AppBuildScope::isSettingsClient(bundle);
  const std::string bundleID = bundle.identifier().value_or(std::string(AppBuildScope::productionID));
  if (!settingsClient && !platform::Accessibility::system().trusted(bundleID, false)) {
    if (requestPermission) (void)platform::Accessibility::system().trusted(bundleID, true);
    output.err(kUntrustedText);
    return 77;
  }
  std::unique_ptr<QCoreApplication> ownApplication;
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "Tarnwick";
    static char* argv[] = {name, nullptr};
    ownApplication = std::make_unique<QCoreApplication>(argc, argv);
  }
  // A probe shows nothing of its own: no Dock icon, no menu, no activation.
  platform::Application application;
  application.setActivationPolicy(platform::Application::ActivationPolicy::prohibited);
  const DisplayConnectionAccessibility driver(prepareSettings, bundleID);
  std::optional<int> status;
  auto task = [](const DisplayConnectionAccessibility* driver, bool settingsClient, bool prepareSettings,
                 std::string owner, Output output, std::optional<int>* status) -> QCoro::Task<void> {
    // One awaited call per statement: the output moves into exactly one path.
    if (settingsClient) {
      *status = co_await readThroughAgent(prepareSettings, std::move(owner), std::move(output));
    } else {
      *status = co_await readInProcess(*driver, prepareSettings, std::move(output));
    }
    QCoreApplication::exit(**status);
  }(&driver, settingsClient, prepareSettings, AppPresentation::backgroundID(bundle), output, &status);
  if (!status) QCoreApplication::exec();
  // The loop ended without the task: a failure of its own.
  return status.value_or(1);
}

}  // namespace tw::DisplayConnectionReadProbe
