// The bounded, race-checked reads of the bundle checks: a file, a bundle's
// information dictionary and its build number.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QString>
#include <cerrno>
#include <charconv>

#include "platform/runtime/processes/unique_fd.hpp"
#include "update/public_update_verification.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Up to `limit` bytes from the start of `fd`; a read error passes through.
PublicUpdateResult<std::string> readUpTo(int fd, size_t limit) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < limit) {
    const size_t wanted = std::min(sizeof chunk, limit - bytes.size());
    const ssize_t n = ::read(fd, chunk, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastSystemFailure(errno);
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

Unexpected<PublicUpdateFailure> notVerified() { return publicUpdateFailure(PublicUpdateError::verification); }

}  // namespace

using Verification = PublicUpdateVerification;

PublicUpdateResult<std::string> Verification::regular(const fs::path& file, size_t maximum,
                                                      const VerificationContext& context) {
  if (context.touching) context.touching(file);
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0) return lastSystemFailure(errno);
  if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 || seen.st_size < 0 ||
      static_cast<uint64_t>(seen.st_size) > maximum) {
    return notVerified();
  }

  // Not following a final link, and not waiting on a pipe put in its place.
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return lastSystemFailure(errno);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return lastSystemFailure(errno);
  if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) return notVerified();

  // One byte past the limit shows a file that grew since it was looked at.
  auto bytes = readUpTo(fd.get(), maximum + 1);
  if (!bytes) return bytes;
  if (context.reading) context.reading(file);
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) return lastSystemFailure(errno);
  const bool unchanged = after.st_size == opened.st_size && sameTime(after.st_mtim, opened.st_mtim) &&
                         sameTime(after.st_ctim, opened.st_ctim);
  if (!unchanged || bytes->size() != static_cast<uint64_t>(opened.st_size)) return notVerified();
  return bytes;
}

PublicUpdateResult<platform::PropertyListValue> Verification::info(const fs::path& bundle,
                                                                  const VerificationContext& context) {
  const auto bytes = regular(bundle / "Contents/Info.plist", infoMaximum, context);
  if (!bytes) return Unexpected{bytes.error()};
  auto value = platform::decodePropertyList(*bytes);
  if (!value) return Unexpected{PublicUpdateFailure(PropertyListUnreadable{value.error()})};
  // A property-list dictionary's keys are always texts.
  if (!value->is_object()) return notVerified();
  return std::move(*value);
}

std::optional<int64_t> Verification::buildNumber(const platform::PropertyListValue& info) {
  const auto found = info.find("CFBundleVersion");
  if (found == info.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  // Anchored as a whole: "$" alone would also match before a final line feed.
  static const QRegularExpression digits(QRegularExpression::anchoredPattern("[1-9][0-9]*"));
  if (!digits.match(QString::fromStdString(text)).hasMatch()) return std::nullopt;
  // 2^53 - 1 has 16 digits; a longer text cannot be below 2^53.
  if (text.size() > 16) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value >= (int64_t{1} << 53)) return std::nullopt;
  return value;
}

PublicUpdateResult<int64_t> Verification::build(const fs::path& bundle, const VerificationContext& context) {
  const auto dictionary = info(bundle, context);
  if (!dictionary) return Unexpected{dictionary.error()};
  const auto number = buildNumber(*dictionary);
  if (!number) return notVerified();
  return *number;
}

}  // namespace tw
