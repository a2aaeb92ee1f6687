#pragma once

#include <filesystem>
#include <string_view>

namespace tw {

// The desk's notifications between the processes of one user. A notification
// is only a hint to read the desk again; it carries no data.
struct DeskSignals {
  // Posted after a desk commit to the default data directory.
  static constexpr std::string_view committed = "com.vesk.Quorvane.deskCommitted";
  // Posted by the helper after it changed the desk for a remote or helper request.
  static constexpr std::string_view remoteChanged = "com.vesk.Quorvane.remoteChanged";
  // Posted by the helper after it queued a desk edit for the controller to pick up.
  static constexpr std::string_view deskEdit = "com.vesk.Quorvane.deskEdit";

  // Posts `name` to every observing process of this Mac's user, with no
  // object and no user information. A post that reaches nobody is no failure.
  static void post(std::string_view name);

  // Posts `committed` when `directory` is the default data directory; a store
  // working in any other folder (a test folder, another root) posts nothing.
  static void postCommit(const std::filesystem::path& directory);
};

}  // namespace tw
