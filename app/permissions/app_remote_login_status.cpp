#include "app/permissions/app_remote_login_status.hpp"

#include <fcntl.h>

#include <QRegularExpression>
#include <QStringDecoder>
#include <nlohmann/json.hpp>

#include "links/process_runner.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

constexpr double kLaunchctlTimeLimit = 2.0;
// The daemon's property list is a few hundred bytes; anything far larger is not it.
constexpr size_t kSshPlistLimit = 1 << 20;

std::optional<QString> decodedUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<std::string> launchctlDisabledServices(const platform::Clock& clock) {
  const auto launchctl = platform::tool("/bin/launchctl");
  if (!launchctl) return std::nullopt;
  const auto run = runProcess(*launchctl, {"print-disabled", "system"}, std::nullopt, kLaunchctlTimeLimit, clock);
  if (!run || run->status != 0 || !decodedUtf8(run->output)) return std::nullopt;
  return run->output;
}

// The boolean "Disabled" of the SSH daemon's launchd property list.
std::optional<bool> sshDefaultDisabled() {
  const auto path = platform::macPath("/System/Library/LaunchDaemons/ssh.plist");
  if (!path) return std::nullopt;
  const platform::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  const auto bytes = platform::readAtMost(fd.get(), kSshPlistLimit + 1, *path);
  if (!bytes || bytes->size() > kSshPlistLimit) return std::nullopt;
  const auto plist = platform::decodePropertyList(*bytes);
  if (!plist || !plist->is_object()) return std::nullopt;
  const auto disabled = plist->find("Disabled");
  if (disabled == plist->end() || !disabled->is_boolean()) return std::nullopt;
  return disabled->get<bool>();
}

}  // namespace

std::optional<bool> AppRemoteLoginStatus::read(const platform::Clock& clock) {
  const auto listing = launchctlDisabledServices(clock);
  if (!listing) return std::nullopt;
  return parse(*listing, sshDefaultDisabled());
}

std::optional<bool> AppRemoteLoginStatus::parse(const std::string& listing, std::optional<bool> defaultDisabled) {
  const auto text = decodedUtf8(listing);
  if (!text || !text->contains(QStringLiteral("disabled services"))) return std::nullopt;
  static const QRegularExpression sshdEntry(QStringLiteral(R"("com\.openssh\.sshd"\s*=>\s*(enabled|disabled|true|false)\b)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
  if (sshdEntry.isValid()) {
    const auto match = sshdEntry.match(*text);
    if (match.hasMatch()) {
      const QString word = match.captured(1);
      return word == QStringLiteral("enabled") || word == QStringLiteral("false");
    }
  }
  if (text->contains(QStringLiteral("com.openssh.sshd")) || !defaultDisabled) return std::nullopt;
  return !*defaultDisabled;
}

}  // namespace tw
