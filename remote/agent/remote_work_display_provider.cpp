#include "remote/agent/remote_work_display_provider.hpp"

namespace tw {

Expected<RemoteWorkDisplayAllocation, RemoteFailure> RemoteWorkDisplayProvider::create(
    const RemoteWorkDisplayConfiguration& configuration, const RemoteWorkDisplayAdmission& admission) {
  if (auto admitted = admission(std::nullopt); !admitted) return Unexpected{admitted.error()};
  auto allocation = create(configuration);
  if (!allocation) return allocation;
  if (auto admitted = admission(*allocation); !admitted) {
    destroy(*allocation);
    return Unexpected{admitted.error()};
  }
  return allocation;
}

}  // namespace tw
