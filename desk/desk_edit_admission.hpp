#pragma once

#include "desk/desk_edit.hpp"
#include "desk/desk_store_error.hpp"

namespace tw {

// The check every desk edit passes before it is queued: the kind of edit
// matches what it carries, and every size and field lies within the store's
// bounds. It touches no file. The first rule broken decides the failure.
DeskResult<void> admitDeskEdit(const DeskEdit& edit);

}  // namespace tw
