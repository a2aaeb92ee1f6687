#pragma once

#include <filesystem>
#include <string>

#include "desk/desk_storage.hpp"
#include "model/profile.hpp"

namespace tw {

// Writes `profile` over the profile file `file` only while the file still
// holds `expected`. The reread, the comparison and the write run under the
// desk store's lock, so that a commit of another process cannot land between
// the comparison and the write and be lost. True when written; false, writing
// nothing, when the file holds other bytes; fails with the read, coding and
// write errors.
DeskResult<bool> replaceUnchangedProfile(const DeskStorage& store, const std::filesystem::path& file,
                                         const std::string& expected, const Profile& profile);

}  // namespace tw
