#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// A claim on an operation folder for as long as this value, or a copy of it,
// lives: a shared lock on the folder itself. The system lets go of the lock
// when its process ends, however that ends, so a folder that nobody holds was
// left behind by processes that are gone, and only such a folder is swept.
class PublicUpdateHold {
 public:
  PublicUpdateHold() = default;  // holds nothing

  // Holds the folder at `folder`, reached through no link; nothing while a
  // sweep is taking it.
  static std::optional<PublicUpdateHold> take(const std::filesystem::path& folder);
  // Whether nobody holds the folder open at `folder`, without waiting; when
  // true it is this caller's alone, for removal, while `folder` stays open.
  static bool unheld(int folder);

  bool holds() const { return fd_ != nullptr; }

 private:
  explicit PublicUpdateHold(std::shared_ptr<const platform::UniqueFd> fd) : fd_(std::move(fd)) {}

  std::shared_ptr<const platform::UniqueFd> fd_;
};

}  // namespace tw
