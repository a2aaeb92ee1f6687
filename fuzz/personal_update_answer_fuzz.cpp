// The personal update service's answers to "check" and "enroll", read as the
// client reads them. A refusal is a value; an offered release is the
// service's own download of one canonical digest, and written again as the
// service writes it, reads as the same answer.

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "update/client/personal_update_client.hpp"

namespace {

// The client of the tests: its service, its identity and its build.
const tw::PersonalUpdateClient& client() {
  static const tw::PersonalUpdateClient made = [] {
    tw::PersonalUpdateConfiguration configuration;
    configuration.serviceURL = QUrl("https://personal.example");
    return tw::PersonalUpdateClient{configuration,
                                    tw::PersonalUpdateIdentity::fromRaw(std::vector<uint8_t>(32, 7)).value(),
                                    tw::PersonalUpdateVersion::of(5).value()};
  }();
  return made;
}

// A "check" answer as the service writes it.
std::string written(const tw::PersonalUpdateReply::Release& answer) {
  nlohmann::json document = {{"schema", 1}, {"deviceId", client().identity.deviceID()}, {"release", nullptr}};
  if (const auto& release = answer.release) {
    document["release"] = {{"version", release->version.string()},
                           {"size", release->size},
                           {"sha512", release->sha512},
                           {"archiveRoot", release->archiveRoot},
                           {"releaseNotes", release->notes},
                           {"url", release->url.toString(QUrl::FullyEncoded).toStdString()}};
  }
  return document.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string_view body = fuzz::textOf(data, size);
  if (size > 2 * PersonalUpdateClient::replyMaximum) return 0;
  (void)client().parse(body, 500, "check");
  (void)client().parse(body, 200, "enroll");
  const auto answer = client().parse(body, 200, "check");
  if (!answer) return 0;
  const auto* offered = std::get_if<PersonalUpdateReply::Release>(&answer->value);
  fuzz::require(offered != nullptr, "a check is answered with a release or none");
  if (const auto& release = offered->release) {
    const QUrl& service = client().config.serviceURL;
    fuzz::require(release->url.scheme() == service.scheme() && release->url.host() == service.host() &&
                      release->url.port() == service.port() && release->url.path() == "/v1/download",
                  "an offered release is downloaded from the service itself");
    fuzz::require(release->archiveRoot == client().config.archiveRoot, "an offered release has the channel's root");
  }
  const auto again = client().parse(written(*offered), 200, "check");
  fuzz::require(again.hasValue() && *again == *answer, "a written answer reads as the same answer");
  return 0;
}
