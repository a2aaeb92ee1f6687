#include "platform/runtime/processes/errno_message.hpp"

#include <system_error>

namespace tw::platform {

std::string errnoMessage(std::string_view action, std::string_view path, int error) {
  std::string text(action);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::generic_category().message(error);
  return text;
}

}  // namespace tw::platform
