// The follow-up of a shared settings edit handed to the coordinator Mac: its
// state asked of the coordinator, the edit sent again when the coordinator
// does not know it, and, once it has ended, the desk read again, the pending
// file removed and the draft dropped. Every failure leaves the edit pending
// for a later call; the requests go one after another.

#include <filesystem>
#include <system_error>

#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_job.hpp"
#include "rpc/operation_names.hpp"

namespace tw {

namespace {

constexpr const char* kNoJobInReply = "설정 요청 결과를 확인할 수 없습니다.";
constexpr const char* kNotApplied = "설정을 적용하지 못했습니다.";

}  // namespace

QCoro::Task<> DisplaySettingsModel::recoverSharedRequest() {
  DisplaySettingsOwner* owner = binding();
  if (!owner || !pendingShared) co_return;
  const QPointer<DisplaySettingsModel> self(this);
  const PendingShared pending = *pendingShared;
  // A recovery runs on its own, never as part of a control execution.
  const ControlContext context;

  // On the coordinator itself the edit waits in this Mac's own queue.
  if (pending.address.empty()) {
    co_await owner->processDeskRequests(context);
    if (!self) co_return;
    owner = binding();
    if (!owner) co_return;
  }

  RPCRequest status;
  status.operation = std::string(HelperOperations::deskEditStatus);
  status.token = pending.edit.id;
  const auto reply = co_await owner->rpc(pending.address, std::move(status), context);
  if (!self) co_return;
  if (!reply) {
    setError(replyError(reply.error()));
    co_return;
  }
  if (reply->details == "missing") {
    owner = binding();
    if (!owner) co_return;
    RPCRequest again;
    again.operation = std::string(HelperOperations::submitDeskEdit);
    again.deskEdit = pending.edit;
    again.protocolVersion = 2;
    const auto submitted = co_await owner->rpc(pending.address, std::move(again), context);
    if (!self) co_return;
    if (!submitted) setError(replyError(submitted.error()));
    co_return;
  }
  if (!reply->deskJob) {
    setError(std::string(kNoJobInReply));
    co_return;
  }
  const DeskJob& job = *reply->deskJob;
  if (job.state == DeskJob::pending || job.state == DeskJob::applying) co_return;

  owner = binding();
  if (!owner) co_return;
  const auto synchronized = co_await owner->synchronizeDesk(context);
  if (!self) co_return;
  if (!synchronized) {
    setError(replyError(synchronized.error()));
    co_return;
  }

  // The file goes first: a pending edit that is cleared in memory but still
  // on disk would be followed again after a restart, not the other way round.
  if (const auto path = pendingFile()) {
    std::error_code failure;
    std::filesystem::remove(*path, failure);
    if (failure) {
      setError(failure.message());
      co_return;
    }
  }
  pendingShared.reset();
  setRoleDrafts({});
  setPreferences(committed);
  if (job.state == DeskJob::applied || job.state == DeskJob::saved) {
    setError(std::nullopt);
  } else {
    setError(job.error.value_or(kNotApplied));
  }
  if (DisplaySettingsOwner* current = binding()) current->finishResolutionPreview(!error_.has_value());
}

}  // namespace tw
