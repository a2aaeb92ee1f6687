#include "update/client/personal_update_configuration.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "base/json_coding.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {

namespace {

Unexpected<PersonalUpdateLoadFailure> decodingFailure(std::string message) {
  return Unexpected{PersonalUpdateLoadFailure(QuorvaneError("PersonalUpdates.json: " + std::move(message)))};
}

}  // namespace

bool PersonalUpdateConfiguration::enabled() { return enabled(AppBundle::main()); }

bool PersonalUpdateConfiguration::enabled(const AppBundle& bundle) {
  return bundle.text("QuorvaneDistribution") == "personal" && !AppBuildScope::isBackground(bundle);
}

Expected<PersonalUpdateConfiguration, PersonalUpdateLoadFailure> PersonalUpdateConfiguration::load(
    const std::filesystem::path& bundle) {
  const std::string path = (bundle / resourcePath).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return Unexpected{PersonalUpdateLoadFailure(PersonalUpdateError::configuration)};
  }
  const auto bytes = platform::readFileContents(path);
  if (!bytes) return Unexpected{PersonalUpdateLoadFailure(QuorvaneError(bytes.error()))};

  PersonalUpdateConfiguration configuration;
  try {
    const auto document = json::Json::parse(*bytes);
    if (!document.is_object()) return decodingFailure("expected an object");
    configuration.schema = json::required<int64_t>(document, "schema");
    configuration.channel = json::required<std::string>(document, "channel");
    const auto serviceText = json::required<std::string>(document, "serviceURL");
    configuration.app = json::required<std::string>(document, "app");
    configuration.platform = json::required<std::string>(document, "platform");
    configuration.archiveRoot = json::required<std::string>(document, "archiveRoot");
    configuration.serviceURL = QUrl(QString::fromStdString(serviceText), QUrl::StrictMode);
    if (!configuration.serviceURL.isValid()) return decodingFailure("serviceURL: not a URL");
  } catch (const json::Json::exception& e) {
    return decodingFailure(e.what());
  } catch (const json::DecodeError& e) {
    return decodingFailure(e.what());
  }
  if (auto valid = configuration.validate(); !valid) return Unexpected{PersonalUpdateLoadFailure(valid.error())};
  return configuration;
}

Expected<void, PersonalUpdateError> PersonalUpdateConfiguration::validate() const {
  const Unexpected<PersonalUpdateError> refused{PersonalUpdateError::configuration};
  if (schema != 1 || channel != "personal" || app != "tarnwick" || platform != "darwin-arm64" ||
      archiveRoot != "Quorvane.app") {
    return refused;
  }
  if (serviceURL.scheme() != "https" || serviceURL.host().isEmpty()) return refused;
  if (!serviceURL.userName().isEmpty() || !serviceURL.password().isEmpty() || serviceURL.hasQuery() ||
      serviceURL.hasFragment()) {
    return refused;
  }
  // Request paths are appended to the origin, so a service under a
  // sub-path is refused.
  const QString path = serviceURL.path();
  if (!path.isEmpty() && path != "/") return refused;
  return {};
}

}  // namespace tw
