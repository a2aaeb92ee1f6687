#include "intents/client/remote_automation_credential.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/hexadecimal.hpp"
#include "bundle/app_bundle.hpp"
#include "intents/client/remote_automation_json.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::RemoteAutomationIntentClient {
namespace {

constexpr std::string_view kProductionIdentifier = "com.vesk.Quorvane";
constexpr std::string_view kBackgroundSuffix = ".background";
constexpr std::string_view kPurpose = "twk-automation-v1";
constexpr std::string_view kTokenPrefix = "twk_auto_v1.";
constexpr size_t kTokenTailLength = 43;

Unexpected<Failure> notConfigured() { return fail("notConfigured"); }

bool privateStatus(const struct stat& status, bool directory) {
  if (status.st_uid != ::getuid()) return false;
  if ((status.st_mode & 077) != 0) return false;
  return directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

bool tokenCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool tokenForm(std::string_view token) {
  if (token.size() != kTokenPrefix.size() + kTokenTailLength || !token.starts_with(kTokenPrefix)) return false;
  for (const char c : token.substr(kTokenPrefix.size())) {
    if (!tokenCharacter(c)) return false;
  }
  return true;
}

// The file's bytes, read once into a zeroed buffer one byte larger than the
// limit, so that a longer file shows in the count. The file is opened
// without following a final link and its descriptor's status is checked
// too: the path may have been swapped since the path check.
Expected<platform::crypto::SecretBytes, Failure> readPrivateFile(const std::string& path, bool statusFirst) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return notConfigured();
  struct stat status {};
  if (statusFirst && (::fstat(fd.get(), &status) != 0 || !privateStatus(status, false))) return notConfigured();
  platform::crypto::SecretBytes buffer(credentialMaximum + 1);
  const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
  if (!statusFirst && (::fstat(fd.get(), &status) != 0 || !privateStatus(status, false))) return notConfigured();
  if (count < 1 || static_cast<size_t>(count) > credentialMaximum) return notConfigured();
  platform::crypto::SecretBytes bytes(buffer.bytes().first(static_cast<size_t>(count)));
  return bytes;
}

std::string_view textOf(const platform::crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Expected<void, Failure> requirePrivateFile(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto checked = requirePrivate(folder, true); !checked) return checked;
  return requirePrivate(path, false);
}

// The parsed credential holds the token as text too; it is wiped before the
// parse result is released.
struct WipedDocument {
  nlohmann::json document;
  ~WipedDocument() {
    const auto token = document.find("token");
    if (token != document.end() && token->is_string()) platform::crypto::wipeSecret(token->get_ref<std::string&>());
  }
};

}  // namespace

std::string credentialURL(const std::optional<std::string>& bundleID, const std::string& home) {
  std::string identifier = bundleID.value_or(std::string(kProductionIdentifier));
  if (std::string_view(identifier).ends_with(kBackgroundSuffix)) {
    identifier.resize(identifier.size() - kBackgroundSuffix.size());
  }
  std::string folder = "Automation";
  if (identifier != kProductionIdentifier) {
    const auto digest = platform::crypto::sha256(identifier);
    folder += "-" + Hexadecimal::encode(std::span<const uint8_t>(digest.data(), 8));
  }
  return (std::filesystem::path(home) / "Library/Application Support/Quorvane" / folder / "credential.json").string();
}

std::string credentialURL() {
  const char* home = std::getenv("HOME");
  return credentialURL(AppBundle::main().identifier(), home == nullptr ? std::string() : std::string(home));
}

Expected<void, Failure> requirePrivate(const std::string& path, bool directory) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved || path != resolved.get()) return notConfigured();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !privateStatus(status, directory)) return notConfigured();
  return {};
}

Expected<platform::crypto::Sha256Digest, Failure> credentialHash(const std::string& path,
                                                                 const platform::Clock& clock) {
  if (auto checked = requirePrivateFile(path); !checked) return Unexpected{checked.error()};
  auto bytes = readPrivateFile(path, /*statusFirst=*/true);
  if (!bytes) return Unexpected{bytes.error()};
  const std::string_view text = textOf(*bytes);
  if (auto parsed = JSON::object(text, credentialMaximum); !parsed) {
    return Unexpected{parsed.error()};
  } else {
    WipedDocument wiped{std::move(*parsed)};
  }
  const auto expiresAt = JSON::integer(text, "expiresAt");
  if (!expiresAt) return Unexpected{expiresAt.error()};
  const double now = std::chrono::duration<double, std::milli>(clock.wallNow()).count();
  if (static_cast<double>(*expiresAt) <= now) return fail("expired");
  return platform::crypto::sha256(bytes->bytes());
}

Expected<Credential, Failure> readCredential(const std::string& path,
                                             const std::optional<platform::crypto::Sha256Digest>& expectedHash,
                                             const std::function<Expected<void, Failure>()>& check) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto checked = requirePrivate(folder, true); !checked) return Unexpected{checked.error()};
  if (auto live = check(); !live) return Unexpected{live.error()};
  if (auto checked = requirePrivate(path, false); !checked) return Unexpected{checked.error()};
  if (auto live = check(); !live) return Unexpected{live.error()};

  auto bytes = readPrivateFile(path, /*statusFirst=*/false);
  if (!bytes) return Unexpected{bytes.error()};
  if (expectedHash && platform::crypto::sha256(bytes->bytes()) != *expectedHash) return fail("revoked");
  const std::string_view text = textOf(*bytes);
  auto parsed = JSON::object(text, credentialMaximum);
  if (!parsed) return Unexpected{parsed.error()};
  WipedDocument wiped{std::move(*parsed)};
  const nlohmann::json& members = wiped.document;

  if (!JSON::hasExactly(members, {"v", "purpose", "endpoint", "token", "expiresAt"})) return notConfigured();
  const auto version = JSON::integer(text, "v");
  if (!version) return Unexpected{version.error()};
  if (*version != 1) return notConfigured();

  const auto& purpose = members["purpose"];
  if (!purpose.is_string() || purpose.get_ref<const std::string&>() != kPurpose) return notConfigured();
  const auto& endpoint = members["endpoint"];
  if (!endpoint.is_string()) return notConfigured();
  const auto& endpointPath = endpoint.get_ref<const std::string&>();
  // A zero byte ("\u0000") would end the path the kernel sees before the
  // one that was checked.
  if (!endpointPath.starts_with('/') || endpointPath.size() > endpointPathMaximum ||
      endpointPath.find('\0') != std::string::npos) {
    return notConfigured();
  }
  const auto& token = members["token"];
  if (!token.is_string() || !tokenForm(token.get_ref<const std::string&>())) return notConfigured();
  const auto expiresAt = JSON::integer(text, "expiresAt");
  if (!expiresAt) return Unexpected{expiresAt.error()};

  const auto& tokenText = token.get_ref<const std::string&>();
  Credential credential{endpointPath,
                        platform::crypto::SecretBytes(std::span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(tokenText.data()), tokenText.size())),
                        *expiresAt};
  return credential;
}

}  // namespace tw::RemoteAutomationIntentClient
