// "setDisplayName": renames one of this Mac's connected displays through the
// desk store, against the name the caller last read.

#include <QChar>
#include <QString>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/shared_names_edit.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"
#include "remote_modes/remote_settings_write_steps.hpp"

namespace tw {
namespace {

// At most 1024 UTF-8 bytes as received, and no control or format character.
// The categories are taken of whole scalars: a format character outside the
// basic plane arrives as a surrogate pair in UTF-16.
bool acceptableName(const std::string& name) {
  if (name.size() > SharedNamesEdit::maximumNameBytes) return false;
  for (const char32_t scalar : QString::fromStdString(name).toUcs4()) {
    const auto category = QChar::category(scalar);
    if (category == QChar::Other_Control || category == QChar::Other_Format) return false;
  }
  return true;
}

}  // namespace

QCoro::Task<Expected<RemoteMacSettings::Result, RemoteError>> RemoteMacSettings::setDisplayName(Write write) {
  const std::string action = write.command.action;
  auto binding = observe(*write.owner, action);
  if (!binding) co_return Unexpected{binding.error()};
  const auto screenID = textArgument(write, "screenID");
  const auto expected = textArgument(write, "expected");
  const auto name = textArgument(write, "name");
  if (!screenID || !expected || !name) co_return writeRefusal(RemoteFailure::conflict);
  if (!acceptableName(*name)) co_return writeRefusal(RemoteFailure::conflict);

  QuorvaneModel& owner = *write.owner;
  const auto displays = localDisplays(owner, owner.screens.get());
  const auto screen = std::find_if(displays.begin(), displays.end(),
                                   [&](const Screen& display) { return display.id() == *screenID; });
  if (screen == displays.end()) co_return writeRefusal(RemoteFailure::conflict);
  if (named(*screen, binding->aliases) != *expected) co_return writeRefusal(RemoteFailure::conflict);

  // The own name, or nothing, removes the alias.
  const std::string trimmed = QString::fromStdString(*name).trimmed().toStdString();
  SharedNamesEdit edit;
  edit.base = {binding->aliases.begin(), binding->aliases.end()};
  edit.desired = edit.base;
  if (trimmed.empty() || trimmed == screen->name) {
    edit.desired.erase(screen->physicalID);
  } else {
    edit.desired[screen->physicalID] = trimmed;
  }

  // The store admits the commit through the write's own commit hook, and
  // the hook's refusal is the write's failure.
  std::optional<RemoteError> refused;
  const DeskStorage::Admission admission = [&owner, &refused]() -> DeskResult<void> {
    auto admitted = owner.remoteCommitAdmission ? owner.remoteCommitAdmission()
                                                : Expected<void, ModelError>(Unexpected{
                                                      ModelError(RemoteFailure::forbidden)});
    if (admitted) return {};
    refused = RemoteSettingsFailure::from(admitted.error());
    return Unexpected{DeskStoreError(DeskStoreError::Kind::admission, admitted.error().errorDescription())};
  };
  auto committed = DeskStorage(owner.storage)
                       .commitNames(edit, owner.profileName.get(), std::nullopt, owner.remoteProfileTarget, admission);
  if (!committed) {
    if (refused && committed.error().kind == DeskStoreError::Kind::admission) co_return Unexpected{*refused};
    co_return Unexpected{RemoteSettingsFailure::from(committed.error())};
  }
  owner.remoteProfileTarget = std::move(*committed);

  // The committed names stay even when following the desk fails.
  const QPointer<QuorvaneModel> model = write.owner;
  auto synchronized = co_await owner.synchronizeDesk(write.control);
  if (!model) co_return writeRefusal(RemoteFailure::offline);
  if (!synchronized) co_return Unexpected{RemoteSettingsFailure::from(synchronized.error())};
  auto admitted = co_await readmit(write);
  if (!admitted) co_return Unexpected{admitted.error()};

  auto fresh = observe(*model, action);
  if (!fresh) co_return Unexpected{fresh.error()};
  Result result = nameResult(*model, *fresh);
  auto ids = resultIDs(result, "screens");
  auto released = co_await authorized(std::move(result), std::move(*fresh), model, std::move(write.context),
                                      std::move(write.control), action, std::move(ids), std::move(write.task));
  co_return released;
}

}  // namespace tw
