#include "intents/client/remote_automation_capture.hpp"

#include <cmath>

#include "base/uuid_text.hpp"
#include "intents/client/remote_automation_channel.hpp"
#include "intents/client/remote_automation_credential.hpp"
#include "intents/client/remote_automation_json.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/files/jpeg_image_check.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::RemoteAutomationIntentClient {
namespace {

constexpr size_t kMaximumChunkText = 43691;  // 32,768 bytes in unpadded base64url

Unexpected<Failure> protocol() { return fail("protocol"); }

bool textEquals(const nlohmann::json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

struct Announced {
  std::string captureID;
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytes = 0;
  int64_t chunks = 0;
};

Expected<Announced, Failure> announced(const nlohmann::json& result) {
  if (!JSON::hasExactly(result, {"state", "captureId", "width", "height", "mime", "bytes", "chunks"})) return protocol();
  if (!textEquals(result["state"], "observed") || !textEquals(result["mime"], "image/jpeg")) return protocol();
  const auto& id = result["captureId"];
  if (!id.is_string() || !isUuidText(id.get_ref<const std::string&>())) return protocol();
  const auto width = captureInteger(result["width"]);
  const auto height = captureInteger(result["height"]);
  const auto bytes = captureInteger(result["bytes"]);
  const auto chunks = captureInteger(result["chunks"]);
  if (!width || *width < 1 || *width > captureMaximumSide) return protocol();
  if (!height || *height < 1 || *height > captureMaximumSide) return protocol();
  if (!bytes || *bytes < 1 || *bytes > static_cast<int64_t>(captureMaximumBytes)) return protocol();
  const int64_t expectedChunks = (*bytes + static_cast<int64_t>(captureChunkSize) - 1) /
                                 static_cast<int64_t>(captureChunkSize);
  if (!chunks || *chunks != expectedChunks) return protocol();
  return Announced{id.get<std::string>(), *width, *height, *bytes, *chunks};
}

// One download: the sequence's deadline, its pin and its calls, one at a time.
class Download {
 public:
  Download(std::string credential, platform::crypto::Sha256Digest pin, Deadline deadline,
           const platform::Clock& clock, platform::CancellationToken cancellation)
      : credential_(std::move(credential)),
        pin_(pin),
        deadline_(deadline),
        clock_(clock),
        cancellation_(std::move(cancellation)) {}

  Expected<void, Failure> live() const {
    if (cancellation_.isCancelled()) return fail("cancelled");
    if (!deadline_.live(Instant::now(clock_))) return fail("expired");
    return {};
  }

  // One call of the sequence, carrying the pin and the sequence deadline,
  // whose result object comes back parsed.
  QCoro::Task<Expected<nlohmann::json, Failure>> object(std::string name, nlohmann::json arguments) {
    if (auto ready = live(); !ready) co_return Unexpected{ready.error()};
    const std::optional<std::string> credential = credential_;
    const std::optional<platform::crypto::Sha256Digest> pin = pin_;
    const std::optional<Deadline> deadline = deadline_;
    auto calling = callResult(std::move(name), std::move(arguments), credential, pin, deadline, clock_, cancellation_);
    auto bound = co_await calling;
    if (!bound) co_return Unexpected{bound.error()};
    deadline_.merge(bound->deadline);
    if (auto ready = live(); !ready) co_return Unexpected{ready.error()};
    auto parsed = JSON::object(bound->value, lineMaximum);
    if (!parsed) co_return Unexpected{parsed.error()};
    co_return std::move(*parsed);
  }

  const Deadline& deadline() const { return deadline_; }
  const std::string& credential() const { return credential_; }
  const platform::crypto::Sha256Digest& pin() const { return pin_; }
  const platform::Clock& clock() const { return clock_; }

 private:
  std::string credential_;
  platform::crypto::Sha256Digest pin_;
  Deadline deadline_;
  const platform::Clock& clock_;
  platform::CancellationToken cancellation_;
};

// Appends the chunk `index` to `picture`, after every rule of the chunk.
Expected<void, Failure> appendChunk(const nlohmann::json& chunk, const Announced& capture, int64_t index,
                                    std::vector<uint8_t>& picture) {
  if (!JSON::hasExactly(chunk, {"state", "captureId", "index", "data"})) return protocol();
  if (!textEquals(chunk["state"], "observed") || !textEquals(chunk["captureId"], capture.captureID)) {
    return protocol();
  }
  const auto replied = captureInteger(chunk["index"]);
  if (!replied || *replied != index) return protocol();
  const auto& data = chunk["data"];
  if (!data.is_string() || data.get_ref<const std::string&>().size() > kMaximumChunkText) return protocol();
  const size_t missing = static_cast<size_t>(capture.bytes) - picture.size();
  // Canonical base64url only, of exactly the chunk's size: no padding, no
  // other alphabet, no stray bits, so one picture has one text.
  auto decoded = RemoteBytes::decode(data.get_ref<const std::string&>(), std::min(missing, captureChunkSize));
  if (!decoded) return protocol();
  picture.insert(picture.end(), decoded->begin(), decoded->end());
  platform::crypto::wipeSecret(std::span<uint8_t>(decoded->data(), decoded->size()));
  return {};
}

Expected<void, Failure> checkPicture(const std::vector<uint8_t>& picture, const Announced& capture) {
  if (picture.size() != static_cast<size_t>(capture.bytes) || picture.size() < 4) return protocol();
  if (picture[0] != 0xFF || picture[1] != 0xD8 || picture[picture.size() - 2] != 0xFF ||
      picture[picture.size() - 1] != 0xD9) {
    return protocol();
  }
  if (!platform::isJpegImage(picture, static_cast<int>(capture.width), static_cast<int>(capture.height),
                             captureMaximumSide)) {
    return protocol();
  }
  return {};
}

// Steps from the first chunk to the pin's last check: every failure here is
// one after which the capture is released.
QCoro::Task<Expected<void, Failure>> fetch(Download& download, const Announced& capture,
                                           std::vector<uint8_t>& picture) {
  for (int64_t index = 0; index < capture.chunks; ++index) {
    auto asking = download.object("twk_capture_chunk", {{"captureId", capture.captureID}, {"index", index}});
    auto chunk = co_await asking;
    if (!chunk) co_return Unexpected{chunk.error()};
    if (auto appended = appendChunk(*chunk, capture, index, picture); !appended) co_return appended;
  }
  if (auto checked = checkPicture(picture, capture); !checked) co_return checked;

  auto releasing = download.object("twk_capture_release", {{"captureId", capture.captureID}});
  auto released = co_await releasing;
  if (!released) co_return Unexpected{released.error()};
  if (!JSON::hasExactly(*released, {"state"}) || !textEquals((*released)["state"], "released")) co_return fail("revoked");

  const auto again = credentialHash(download.credential(), download.clock());
  if (!again) co_return Unexpected{again.error()};
  if (*again != download.pin()) co_return fail("revoked");
  co_return download.live();
}

}  // namespace

std::optional<int64_t> captureInteger(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740991.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

QCoro::Task<Expected<Bound<std::vector<uint8_t>>, Failure>> captureResult(std::string displayID,
                                                                           std::optional<std::string> credential,
                                                                           const platform::Clock& clock,
                                                                           platform::CancellationToken cancellation) {
  const Deadline sequence = Deadline::after(Deadline::captureMilliseconds, Instant::now(clock));
  const std::string location = credential ? *credential : credentialURL();
  const auto pin = credentialHash(location, clock);
  if (!pin) co_return Unexpected{pin.error()};
  Download download(location, *pin, sequence, clock, cancellation);
  if (auto ready = download.live(); !ready) co_return Unexpected{ready.error()};

  auto asking = download.object("twk_capture", {{"displayId", std::move(displayID)}});
  auto announcement = co_await asking;
  if (!announcement) co_return Unexpected{announcement.error()};
  const auto capture = announced(*announcement);
  if (!capture) co_return Unexpected{capture.error()};

  std::vector<uint8_t> picture;
  picture.reserve(static_cast<size_t>(capture->bytes));
  auto fetching = fetch(download, *capture, picture);
  auto fetched = co_await fetching;
  if (!fetched) {
    platform::crypto::wipeSecret(std::span<uint8_t>(picture.data(), picture.size()));
    // A cancelled or expired download releases nothing: the endpoint
    // reclaims it. Otherwise one attempt, whose outcome is ignored.
    if (download.live()) {
      auto releasing = download.object("twk_capture_release", {{"captureId", capture->captureID}});
      const auto ignored = co_await releasing;
      (void)ignored;
    }
    co_return Unexpected{fetched.error()};
  }
  co_return Bound<std::vector<uint8_t>>{std::move(picture), download.deadline(), false};
}

QCoro::Task<Expected<std::vector<uint8_t>, Failure>> capture(std::string displayID,
                                                             std::optional<std::string> credential,
                                                             const platform::Clock& clock,
                                                             platform::CancellationToken cancellation) {
  auto downloading = captureResult(std::move(displayID), std::move(credential), clock, cancellation);
  auto bound = co_await downloading;
  if (!bound) co_return Unexpected{bound.error()};
  if (auto live = bound->requireLive(clock, cancellation.isCancelled()); !live) co_return Unexpected{live.error()};
  co_return std::move(bound->value);
}

}  // namespace tw::RemoteAutomationIntentClient
