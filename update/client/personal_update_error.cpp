#include "update/client/personal_update_error.hpp"

namespace tw {

std::string_view errorDescription(PersonalUpdateError error) {
  switch (error) {
    case PersonalUpdateError::configuration:
      return "개인용 업데이트 설정을 확인하지 못했습니다.";
    case PersonalUpdateError::identity:
      return "업데이트용 기기 정보를 키체인에서 읽지 못했습니다.";
    case PersonalUpdateError::network:
      return "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.";
    case PersonalUpdateError::response:
      return "업데이트 서버의 응답을 확인하지 못했습니다.";
    case PersonalUpdateError::registration:
      return "이 Mac의 업데이트 등록이 필요합니다.";
    case PersonalUpdateError::pending:
      return "관리자의 등록 승인을 기다리고 있습니다.";
    case PersonalUpdateError::revoked:
      return "이 Mac의 업데이트 권한이 해제되었습니다. 관리자에게 문의해 주세요.";
    case PersonalUpdateError::unavailable:
      return "아직 게시된 개인용 업데이트가 없습니다.";
    case PersonalUpdateError::download:
      return "업데이트를 다운로드하지 못했습니다.";
    case PersonalUpdateError::verification:
      return "업데이트의 서명 또는 버전이 올바르지 않습니다.";
    case PersonalUpdateError::installation:
      return "업데이트를 설치하지 못했습니다. 앱을 다시 열어 재시도해 주세요.";
    case PersonalUpdateError::location:
      return "업데이트하려면 응용프로그램 폴더에 설치된 앱을 열어 주세요.";
    case PersonalUpdateError::cancelled:
      return "업데이트를 취소했습니다.";
  }
  return {};
}

}  // namespace tw
