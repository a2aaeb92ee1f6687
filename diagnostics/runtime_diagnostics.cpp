#include "diagnostics/runtime_diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "base/json_finite.hpp"
#include "base/uuid_text.hpp"
#include "bundle/app_bundle.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw::RuntimeDiagnostics {
namespace {

constexpr char kCannotRequest[] = "진단 요청을 만들지 못했습니다.";
constexpr char kNoAnswer[] = "실행 중인 앱의 진단 응답이 없습니다.";

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kRequestLifetime = std::chrono::seconds(3);

double seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }

bool fresh(double requestedAt, double now, double maximumAge) {
  return std::isfinite(maximumAge) && maximumAge > 0 && maximumAge <= 10 && std::isfinite(requestedAt) &&
         std::isfinite(now) && requestedAt <= now && now - requestedAt < maximumAge;
}

// The reply document: the fields with "schema" 1, keys sorted at every level
// (the plain nlohmann object keeps its keys in a sorted map).
std::optional<std::string> replyBytes(const std::map<std::string, json::Json>& fields) {
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, value] : fields) document[key] = nlohmann::json(value);
  document["schema"] = 1;
  if (!json::allNumbersFinite(document)) return std::nullopt;
  try {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not valid UTF-8
  }
}

}  // namespace

std::string requestedName(const std::optional<std::string>& bundleIdentifier) {
  return bundleIdentifier.value_or(std::string(fallbackBundleIdentifier)) + ".runtimeStatus";
}

const std::string& requested() {
  static const std::string name = requestedName(AppBundle::main().identifier());
  return name;
}

std::optional<std::string> file(const std::string& token, const std::string& folder) {
  // The token becomes part of a path, so it must be exactly the canonical
  // upper-case text: a lower-case copy on a case-sensitive file system would
  // name another file.
  if (!isUuidText(token, UuidCase::upper)) return std::nullopt;
  return folder + "/Quorvane-runtime-" + token + ".json";
}

bool reply(const std::string& token, double requestedAt, const std::map<std::string, json::Json>& fields,
           const std::string& folder, double now, double maximumAge) {
  if (!fresh(requestedAt, now, maximumAge)) return false;
  const auto path = file(token, folder);
  if (!path) return false;
  const auto bytes = replyBytes(fields);
  if (!bytes || bytes->size() > maximumBytes) return false;

  // Exclusive creation: a second answer for the same token fails rather than
  // overwrite the first, and a planted link is never followed.
  platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  if (!platform::writeAll(fd.get(), *bytes)) {
    fd.reset();
    ::unlink(path->c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read(const std::string& token, const std::string& folder) {
  const auto path = file(token, folder);
  if (!path) return std::nullopt;
  const platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  if (st.st_size < 1 || st.st_size > static_cast<off_t>(maximumBytes)) return std::nullopt;

  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (::read(fd.get(), bytes.data(), bytes.size()) != st.st_size) return std::nullopt;
  const auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto schema = parsed->find("schema");
  if (schema == parsed->end() || !schema->is_number() || *schema != 1) return std::nullopt;
  return bytes;
}

bool answer(const platform::DistributedNotification& request,
            const std::function<std::map<std::string, json::Json>()>& runtimeStatus, const std::string& folder,
            double now) {
  const auto requestedAt = request.userInfo.find("requestedAt");
  if (!request.object || requestedAt == request.userInfo.end() || !requestedAt->is_number()) return false;
  const auto flight = request.userInfo.find("flight");
  const bool wantsFlight = flight != request.userInfo.end() && flight->is_boolean() && flight->get<bool>();
  const auto fields = DebugFlightRecorder::compiled && wantsFlight
                          ? std::map<std::string, json::Json>{{"debugFlight", DebugFlightRecorder::shared().snapshot()}}
                          : runtimeStatus();
  return reply(*request.object, requestedAt->get<double>(), fields, folder, now);
}

std::optional<std::string> exchange(const std::string& name, const std::string& token, const json::Json& fields,
                                    std::chrono::nanoseconds lifetime, const RequestContext& context) {
  const std::string& folder = context.temporaryFolder;
  const auto path = file(token, folder);
  if (!path) return std::nullopt;

  json::Json userInfo = json::Json::object();
  userInfo["requestedAt"] = seconds(context.clock.wallNow());
  for (const auto& [key, value] : fields.items()) userInfo[key] = value;
  // Delivery is best effort: a post that reaches nobody ends in the time-out.
  (void)context.center.post(name, token, userInfo);

  const auto sleep = [&](std::chrono::nanoseconds pause) {
    if (context.sleep) {
      context.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  };
  const auto deadline = context.clock.uptime() + lifetime;
  do {
    if (auto bytes = read(token, folder)) {
      ::unlink(path->c_str());
      return bytes;
    }
    sleep(kPollInterval);
  } while (context.clock.uptime() < deadline);
  ::unlink(path->c_str());
  return std::nullopt;
}

Expected<std::string, QuorvaneError> request(bool flight, const std::optional<std::string>& notificationName,
                                             const RequestContext& context) {
  const auto token = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!token || !file(*token, context.temporaryFolder)) return Unexpected{QuorvaneError(kCannotRequest)};
  auto reply = exchange(notificationName.value_or(context.notificationName), *token, {{"flight", flight}},
                        kRequestLifetime, context);
  if (!reply) return Unexpected{QuorvaneError(kNoAnswer)};
  return *std::move(reply);
}

}  // namespace tw::RuntimeDiagnostics
