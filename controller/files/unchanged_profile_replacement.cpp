#include "controller/files/unchanged_profile_replacement.hpp"

#include <exception>

#include "base/json_coding.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

// Profile files hold display names and the desk's arrangement.
constexpr mode_t kReplacedProfileMode = 0600;

}  // namespace

DeskResult<bool> replaceUnchangedProfile(const DeskStorage& store, const std::filesystem::path& file,
                                         const std::string& expected, const Profile& profile) {
  return store.locked([&]() -> DeskResult<bool> {
    auto again = platform::readFileContents(file.string());
    if (!again) return Unexpected{DeskStoreError(QuorvaneError(again.error()))};
    if (*again != expected) return false;
    std::string encoded;
    try {
      encoded = json::encode(profile, DateForm::referenceSeconds);
    } catch (const std::exception& failure) {
      return Unexpected{DeskStoreError(QuorvaneError(failure.what()))};
    }
    if (auto saved = platform::writeFileAtomically(file.string(), encoded, kReplacedProfileMode); !saved) {
      return Unexpected{DeskStoreError(QuorvaneError(saved.error()))};
    }
    return true;
  });
}

}  // namespace tw
