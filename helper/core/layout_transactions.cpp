#include "helper/core/layout_transactions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <set>

#include "base/uuid_text.hpp"
#include "geometry/native_geometry.hpp"
#include "helper/core/layout_transaction_error.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/machine_identity.hpp"
#include "platform/mac/displays/display_configuration.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"

namespace tw {
namespace {

constexpr const char* kLayoutDisplaysChanged = "연결된 화면이 변경되었습니다. 다시 불러와 주세요.";

Unexpected<HelperFailure> setOriginsFailure(std::string message) {
  return Unexpected{HelperFailure(QuorvaneError(std::move(message)))};
}

// A coordinate as a signed 32-bit whole number of points, the fraction
// dropped toward zero; none when it is not finite or does not fit.
std::optional<int32_t> wholeOriginCoordinate(double value) {
  constexpr double kBelowLowest = static_cast<double>(INT32_MIN) - 1.0;
  constexpr double kAboveHighest = static_cast<double>(INT32_MAX) + 1.0;
  if (!std::isfinite(value) || value <= kBelowLowest || value >= kAboveHighest) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The origins name exactly the connected displays, each once.
bool originsNameTheDisplays(const std::vector<Origin>& origins, const std::vector<Screen>& screens) {
  if (origins.size() != screens.size()) return false;
  std::set<std::string> named;
  std::set<std::string> connected;
  for (const auto& origin : origins) named.insert(origin.uuid);
  for (const auto& screen : screens) connected.insert(screen.uuid);
  return named == connected;
}

std::optional<uint32_t> layoutDisplayNumberOf(const std::vector<Screen>& screens, const std::string& uuid) {
  for (const auto& screen : screens) {
    if (screen.uuid == uuid) return screen.number;
  }
  return std::nullopt;
}

// Every display stands exactly where it was asked to, and there are no others.
bool displaysStandAt(const std::vector<Origin>& origins, const std::vector<Screen>& screens) {
  if (origins.size() != screens.size()) return false;
  for (const auto& origin : origins) {
    bool placed = false;
    for (const auto& screen : screens) {
      placed = placed || (screen.uuid == origin.uuid && screen.localFrame.x == static_cast<double>(origin.x) &&
                          screen.localFrame.y == static_cast<double>(origin.y));
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

LayoutTransactions::Facilities LayoutTransactions::Facilities::system() {
  return {dataDirectory(), [] { return LocalDisplays::localInventory(); }, platform::DisplayConfiguration::system(),
          [] { return tw::machineIdentity(); }};
}

std::filesystem::path LayoutTransactions::folder() const { return facilities_.directory / "transactions"; }

bool LayoutTransactions::isValidToken(const std::string& token) { return upperCaseUuid(token).has_value(); }

std::optional<std::filesystem::path> LayoutTransactions::recordPath(const std::string& token) const {
  const auto canonical = upperCaseUuid(token);
  if (!canonical) return std::nullopt;
  return folder() / (*canonical + ".json");
}

Expected<void, QuorvaneError> LayoutTransactions::write(const std::filesystem::path& path, const Backup& record) const {
  std::string bytes;
  try {
    bytes = record.toJson().dump();
  } catch (const json::EncodeError& e) {
    return Unexpected{QuorvaneError(e.what())};
  }
  // Created 0600 before its first byte: the record names this Mac's displays and identity.
  if (auto written = platform::writeFileAtomically(path.string(), bytes, 0600); !written) {
    return Unexpected{QuorvaneError(written.error())};
  }
  return {};
}

Expected<std::string, QuorvaneError> LayoutTransactions::backup(Backup record) const {
  auto token = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!token) return Unexpected{QuorvaneError(token.error())};
  if (auto made = platform::makePrivateDirectory(folder().string()); !made) {
    return Unexpected{QuorvaneError(made.error())};
  }
  record.token = *token;
  record.receiverID = facilities_.machineIdentity();
  if (auto written = write(folder() / (*token + ".json"), record); !written) return Unexpected{written.error()};
  return *token;
}

bool LayoutTransactions::exists(const std::string& token) const {
  const auto path = recordPath(token);
  if (!path) return false;
  struct stat status {};
  return ::lstat(path->c_str(), &status) == 0 || errno != ENOENT;
}

Expected<Backup, QuorvaneError> LayoutTransactions::read(const std::string& token) const {
  const auto path = recordPath(token);
  if (!path) return Unexpected{LayoutTransactionError::invalid()};
  auto bytes = platform::readFileContents(path->string());
  if (!bytes) return Unexpected{QuorvaneError(bytes.error())};
  auto record = json::decode<Backup>(*bytes);
  if (!record) return Unexpected{QuorvaneError(path->filename().string() + ": " + record.error())};
  return std::move(*record);
}

Expected<void, QuorvaneError> LayoutTransactions::rewrite(const std::string& token, const Backup& record) const {
  const auto path = recordPath(token);
  if (!path) return Unexpected{LayoutTransactionError::invalid()};
  return write(*path, record);
}

Expected<void, QuorvaneError> LayoutTransactions::discardTransaction(const std::string& token) const {
  const auto path = recordPath(token);
  if (!path) return Unexpected{QuorvaneError("유효하지 않은 복원 기록입니다.")};
  if (exists(token)) {
    // A record that cannot be read may still be the only way back: it stays.
    if (auto record = read(token); !record) return Unexpected{record.error()};
  }
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return Unexpected{QuorvaneError(platform::errnoMessage("remove", path->string(), errno))};
  }
  return {};
}

Expected<platform::LockFile, QuorvaneError> LayoutTransactions::holdRecords() const {
  if (auto made = platform::makePrivateDirectory(folder().string()); !made) {
    return Unexpected{QuorvaneError(made.error())};
  }
  auto lock = platform::LockFile::open((folder() / ".lock").string(), platform::LockContent::empty);
  if (!lock) return Unexpected{QuorvaneError(lock.error().message)};
  if (auto locked = lock->lock(platform::LockMode::exclusive, platform::LockWait::block); !locked) {
    return Unexpected{QuorvaneError(locked.error().message)};
  }
  return std::move(*lock);
}

Expected<std::vector<Origin>, QuorvaneError> LayoutTransactions::currentOrigins() const {
  auto screens = facilities_.inventory();
  if (!screens) return Unexpected{screens.error()};
  std::vector<Origin> origins;
  for (const auto& screen : *screens) {
    const auto x = wholeOriginCoordinate(screen.localFrame.x);
    const auto y = wholeOriginCoordinate(screen.localFrame.y);
    if (!x || !y) return Unexpected{QuorvaneError("화면 위치를 정수 좌표로 나타낼 수 없습니다.")};
    origins.push_back({screen.uuid, *x, *y});
  }
  return origins;
}

Expected<void, HelperFailure> LayoutTransactions::setOrigins(const std::vector<Origin>& origins,
                                                             const std::optional<AdmissionHook>& admission) const {
  auto screens = facilities_.inventory();
  if (!screens) return Unexpected{HelperFailure(screens.error())};
  if (!originsNameTheDisplays(origins, *screens)) return setOriginsFailure(kLayoutDisplaysChanged);
  if (auto valid = NativeGeometry::validate(origins, *screens); !valid) return Unexpected{HelperFailure(valid.error())};

  platform::DisplayConfiguration& configuration = facilities_.configuration;
  const auto begun = configuration.begin();
  if (!begun) return setOriginsFailure("디스플레이 변경을 시작할 수 없습니다.");
  for (const auto& origin : origins) {
    const auto number = layoutDisplayNumberOf(*screens, origin.uuid);
    if (!number || configuration.configureOrigin(*begun, *number, origin.x, origin.y) != 0) {
      configuration.cancel(*begun);
      return setOriginsFailure("디스플레이 위치 설정에 실패했습니다.");
    }
  }
  if (admission && *admission) {
    if (auto admitted = (*admission)(); !admitted) {
      configuration.cancel(*begun);
      return Unexpected{HelperFailure(admitted.error())};
    }
  }
  if (configuration.complete(*begun, platform::ConfigureOption::permanently) != 0) {
    return setOriginsFailure("디스플레이 변경을 적용할 수 없습니다.");
  }

  auto after = facilities_.inventory();
  if (!after) return Unexpected{HelperFailure(after.error())};
  if (!displaysStandAt(origins, *after)) {
    return setOriginsFailure("macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요.");
  }
  return {};
}

}  // namespace tw
