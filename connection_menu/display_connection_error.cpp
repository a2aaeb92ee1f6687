#include "connection_menu/display_connection_error.hpp"

namespace tw {

std::string_view description(DisplayConnectionError error) {
  switch (error) {
    case DisplayConnectionError::permission:
      return "손쉬운 사용에서 이 앱을 허용해 주세요.";
    case DisplayConnectionError::unavailable:
      return "시스템 디스플레이 연결 메뉴를 읽을 수 없습니다.";
    case DisplayConnectionError::ambiguous:
      return "같은 이름의 기기를 구분할 수 없습니다.";
    case DisplayConnectionError::changed:
      return "연결 목록이 바뀌었습니다. 메뉴를 다시 열어 주세요.";
    case DisplayConnectionError::unconfirmed:
      return "연결 상태를 확인하지 못했습니다. 양쪽 기기의 Wi-Fi·AWDL과 시스템 설정을 확인해 주세요.";
    case DisplayConnectionError::awdlDisabled:
      return "이 Mac의 AWDL이 꺼져 있습니다. AWDL을 켠 뒤 다시 시도해 주세요.";
  }
  return {};
}

}  // namespace tw
