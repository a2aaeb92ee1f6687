// Making this Mac follow a coordinator Mac. The link takes effect for this
// model at once; other processes take it up when they make their model.

#include <filesystem>
#include <string>
#include <system_error>

#include "controller/files/desk_link_file.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/ssh_connections.hpp"

namespace tw {

Expected<void, ModelError> QuorvaneModel::followPeer(const std::string& address, const ControlContext& context) {
  if (pendingDeskEdit) return Unexpected{QuorvaneError("진행 중인 배치의 적용 결과를 먼저 확인해 주세요.")};
  // The same grammar every ssh call checks, so that the link never records an
  // address that would later be refused or read as an option.
  if (!SSHConnections::validate(address)) return Unexpected{QuorvaneError("유효하지 않은 Mac 주소입니다.")};

  // Set first: when the file cannot be written this process still follows
  // the address, and only the next start does not know it.
  coordinatorAddress = address;
  std::error_code failure;
  std::filesystem::create_directories(storage, failure);
  if (failure) return Unexpected{QuorvaneError(failure.message())};
  if (auto written = DeskLinkFile::write(storage, address); !written) return Unexpected{written.error()};
  persistPreferences(std::nullopt, context);
  return {};
}

}  // namespace tw
