// Saving on a Mac that follows a coordinator: the draft becomes a desk edit,
// which is stored before it leaves the Mac (so that a restarted model takes
// the follow-up up again), sent to the coordinator's helper and followed
// until it settles. Nothing here fails to its caller: every outcome shows in
// `error`, `status` and `busy`.

#include <optional>
#include <string>
#include <utility>

#include "controller/model/quorvane_model.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

constexpr char kSubmissionNoSharedDesk[] = "공유 배치를 먼저 불러와 주세요.";
constexpr char kSubmissionCoordinatorOutdated[] = "배치를 공유하는 Mac의 Tarnwick를 먼저 업데이트해 주세요.";
constexpr char kSubmissionRunning[] = "배치를 적용하고 있습니다.";
constexpr char kSubmissionNotStored[] = "적용 요청을 저장하지 못했습니다.";
constexpr char kSubmissionNoJob[] = "적용 요청을 전달하지 못했습니다.";

}  // namespace

QCoro::Task<> QuorvaneModel::saveThroughCoordinator(std::optional<std::string> intent,
                                                    std::optional<std::string> oldPhysicalID,
                                                    std::optional<std::string> newPhysicalID, ControlContext context) {
  // While the model closes, its last save goes through although it is busy.
  if (busy && !closeInProgress) co_return;
  if (pendingDeskEdit) co_return;
  if (!coordinatorAddress || !sharedRevision) {
    error = std::string(kSubmissionNoSharedDesk);
    co_return;
  }
  if (missingDeskCapability(intent, newPhysicalID)) {
    error = std::string(kSubmissionCoordinatorOutdated);
    co_return;
  }

  ++revision;
  busy = true;
  error = std::nullopt;
  status = std::string(kSubmissionRunning);

  const PendingDeskEdit pending = pendingDeskEditOfDraft(intent, oldPhysicalID, newPhysicalID);
  if (auto stored = storePendingDeskEdit(pending); !stored) {
    error = stored.error().errorDescription();
    status = std::string(kSubmissionNotStored);
    busy = false;
    co_return;
  }

  RPCRequest request;
  request.operation = std::string(HelperOperations::submitDeskEdit);
  request.deskEdit = pending.edit;
  auto answer = co_await rpc(pending.address, std::move(request), context);
  std::optional<std::string> failure;
  if (!answer) {
    failure = answer.error().errorDescription();
  } else if (!answer->deskJob) {
    failure = std::string(kSubmissionNoJob);
  }

  if (!failure) co_await followPendingDeskEdit(context);

  if (failure) {
    if (pendingDeskEdit) {
      co_await reconcilePendingDeskEdit(true, failure, context);
    } else {
      error = failure;
      status = std::string(kSubmissionNotStored);
    }
  }
  busy = pendingDeskEdit.has_value();
}

}  // namespace tw
