#include "platform/sim/security/sim_login_password.hpp"

#include <openssl/crypto.h>
#include <time.h>

#include <QByteArray>
#include <cerrno>
#include <vector>

#include "platform/runtime/crypto/pbkdf2.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr uint32_t kLoginPasswordIterations = 200000;
constexpr size_t kLoginPasswordHashLength = 32;

std::vector<uint8_t> loginPasswordBase64(const json::Json& text) {
  if (!text.is_string()) return {};
  const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>()));
  return {bytes.begin(), bytes.end()};
}

void waitAfterWrongPassword(const json::Json& auth) {
  const auto ms = countOf(auth.value("wrongPasswordDelayMs", json::Json(0))).value_or(0);
  if (ms == 0) return;
  struct timespec left {
    static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool loginPasswordMatches(const json::Json& record, std::string_view password) {
  if (!record.is_object() || record.value("scheme", std::string()) != "pbkdf2-sha256") return false;
  const auto iterations = countOf(record.value("iterations", json::Json()));
  const auto salt = loginPasswordBase64(record.value("salt", json::Json()));
  const auto stored = loginPasswordBase64(record.value("hash", json::Json()));
  if (!iterations || *iterations == 0 || *iterations > UINT32_MAX || salt.empty() || stored.empty()) return false;
  const auto derived = crypto::pbkdf2Sha256(password, salt, static_cast<uint32_t>(*iterations), stored.size());
  return derived && CRYPTO_memcmp(derived->data(), stored.data(), stored.size()) == 0;
}

}  // namespace

bool verifySimLoginPassword(const SimHome& home, std::string_view password) {
  const auto auth = readStateFile(home.path("auth.json"));
  if (!auth) return false;
  if (loginPasswordMatches(auth->value("password", json::Json()), password)) return true;
  waitAfterWrongPassword(*auth);
  return false;
}

Expected<void> setSimLoginPassword(const SimHome& home, std::string_view password) {
  auto salt = crypto::randomBytes(16);
  if (!salt) return Unexpected{salt.error()};
  auto derived = crypto::pbkdf2Sha256(password, *salt, kLoginPasswordIterations, kLoginPasswordHashLength);
  if (!derived) return Unexpected{derived.error().message};
  const auto base64 = [](const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).toBase64().toStdString();
  };
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  if (!transaction->has("auth")) transaction->create("auth", initialAuthDocument());
  auto auth = transaction->edit("auth");
  if (!auth) return Unexpected{auth.error()};
  (**auth)["password"] = {{"scheme", "pbkdf2-sha256"},
                          {"iterations", kLoginPasswordIterations},
                          {"salt", base64(salt->data(), salt->size())},
                          {"hash", base64(derived->data(), derived->size())}};
  return transaction->commit();
}

bool SimLoginPassword::verify(std::string_view password) const {
  return home_ && verifySimLoginPassword(*home_, password);
}

json::Json initialAuthDocument() {
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"user", nullptr},
          {"admin", true},
          {"password", nullptr},
          {"sudo", {{"mode", "password"}, {"cacheSeconds", 300}, {"cachedUntil", nullptr}}},
          {"lockChangeNeedsPassword", true},
          {"wrongPasswordDelayMs", 0}};
}

}  // namespace tw::platform::sim

namespace tw::platform {

const LoginPassword& LoginPassword::system() {
  static const sim::SimLoginPassword facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
