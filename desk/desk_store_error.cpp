#include "desk/desk_store_error.hpp"

#include <cerrno>

#include "platform/runtime/processes/errno_message.hpp"

namespace tw {

DeskStoreError DeskStoreError::file(std::string_view action, std::string_view path, int error) {
  return {Kind::file, platform::errnoMessage(action, path, error), error};
}

bool DeskStoreError::isMissingFile() const { return kind == Kind::file && systemError == ENOENT; }

}  // namespace tw
