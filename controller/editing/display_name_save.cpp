// Saving the draft's display names. On the Mac that holds the desk the names
// are merged into the committed profile under the desk store's lock; a Mac
// that follows a coordinator sends them as a names edit and follows it like
// any desk edit. Nothing fails to the caller: the outcome shows in `status`,
// `error`, `nameSaveError` and `busy`.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/shared_names_edit.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

constexpr char kNamesSaved[] = "이름을 저장했습니다.";
constexpr char kNamesNotSaved[] = "이름을 저장하지 못했습니다.";
constexpr char kNamesCoordinatorOutdated[] = "배치를 공유하는 Mac의 Tarnwick를 먼저 업데이트해 주세요.";
constexpr char kNamesNotSent[] = "이름 변경을 전달하지 못했습니다.";

SharedNamesEdit::Names namesEditSide(const std::map<std::string, std::string>& names) {
  return SharedNamesEdit::Names(names.begin(), names.end());
}

}  // namespace

QCoro::Task<> QuorvaneModel::saveNames(std::optional<std::map<std::string, std::string>> baseNames,
                                       ControlContext context) {
  // Only one desk edit of any kind is pending at a time.
  if (editingLocked(context) || pendingDeskEdit) co_return;
  if (displaySettings().isBusy() || displaySettings().previewActive()) co_return;

  const SharedNamesEdit names{namesEditSide(baseNames ? *baseNames : baselineAliases), namesEditSide(aliases)};
  if (names.changedKeys().empty()) co_return;

  ++revision;
  busy = true;
  error = std::nullopt;
  nameSaveError = std::nullopt;

  std::optional<std::string> failure;
  if (auto valid = names.validate(); !valid) {
    failure = valid.error().message;
  } else if (coordinatorAddress) {
    if (!sharedCapabilities.contains(std::string(SharedNamesEdit::capability)) || !sharedRevision) {
      failure = std::string(kNamesCoordinatorOutdated);
    } else {
      PendingDeskEdit pending = pendingDeskEditOfDraft(std::string("names"), std::nullopt, std::nullopt);
      pending.edit.observationFingerprint = std::nullopt;
      pending.edit.names = names;
      if (auto stored = storePendingDeskEdit(pending); !stored) {
        failure = stored.error().errorDescription();
      } else {
        RPCRequest request;
        request.operation = std::string(HelperOperations::submitDeskEdit);
        request.deskEdit = pending.edit;
        auto answer = co_await rpc(pending.address, std::move(request), context);
        if (!answer) {
          failure = answer.error().errorDescription();
        } else if (!answer->deskJob) {
          failure = std::string(kNamesNotSent);
        } else {
          // The follow-up takes the outcome in and reports it.
          co_await followPendingDeskEdit(context);
        }
      }
    }
  } else {
    const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
    if (auto committed = store.commitNames(names, profileName.get(), std::nullopt, std::nullopt); !committed) {
      failure = committed.error().message;
    } else if (auto synchronized = co_await synchronizeDesk(context); !synchronized) {
      failure = synchronized.error().errorDescription();
    } else {
      updateDirty();
      status = std::string(kNamesSaved);
    }
  }

  // Other work of the main thread may have settled or cleared the pending
  // edit meanwhile: both steps read it afresh.
  if (failure) {
    if (pendingDeskEdit) {
      co_await reconcilePendingDeskEdit(true, failure, context);
    } else {
      error = failure;
      status = std::string(kNamesNotSaved);
    }
  }
  busy = pendingDeskEdit.has_value();
  if (!pendingDeskEdit) nameSaveError = error.get();
}

}  // namespace tw
