#pragma once

#include <filesystem>

namespace tw {

// The one folder in which the application and the helper keep their files:
// "~/Library/Application Support/Quorvane". Folders this call creates get mode
// 0700; an existing folder keeps whatever mode it has. A failure to create is
// not reported: callers meet it when they use a file inside.
std::filesystem::path dataDirectory();

}  // namespace tw
