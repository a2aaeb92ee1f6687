#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

class QuorvaneModel;

// What issuing a native permit takes of the dispatcher that issues it: the
// authority it issues under for a context, its lease table, its context
// refresh and its owner model. Issuing runs on the main thread, where the
// owner lives; the lease table outlives every call made with it.
struct NativeIssuing {
  // The authority tag of a context, or none once the context's authority is
  // no longer valid.
  using Authority = std::function<std::optional<std::string>(const RemoteExecutionContext&)>;
  // The dispatcher's re-validation of a context right before a native step.
  using Refresh = std::function<QCoro::Task<Expected<void, RemoteError>>(RemoteExecutionContext)>;

  Authority authority;
  RemoteNativeLeases* leases = nullptr;
  Refresh current;
  QPointer<QuorvaneModel> owner;
};

// A fresh request identifier: a new random UUID in upper-case hyphenated text.
std::string nativeRequestIdentifier();

// Base64url without padding of the SHA-256 of the identifier's bytes followed
// by the arguments as JSON with sorted keys, "/" written "\/" and nothing
// else (integers stay integers). The writer's error for a value JSON cannot
// hold.
Expected<std::string, RemoteError> nativeRequestDigest(std::string_view requestID, const RemoteJSON::Object& args);

// The guard of the owner's remote profile target, field by field; none
// without an owner or a target.
std::optional<RemoteProfileGuard> ownerProfileGuard(const QuorvaneModel* owner);

// Issues the permit of one action and writes its lease file: offline when
// the authority no longer answers for the context; then the peer's lease
// generation, the context refresh (its failure unchanged), a fresh request
// digest over `args`, the profile guard only when `includeProfileGuard` is
// set, and the lease table's own failures. The caller removes the lease when
// its action ends; this never does.
QCoro::Task<Expected<RemoteNativePermit, RemoteError>> issueNativePermit(NativeIssuing issuing,
                                                                         RemoteExecutionContext context,
                                                                         RemoteJSON::Object args,
                                                                         bool includeProfileGuard);

}  // namespace tw
