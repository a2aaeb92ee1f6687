#include "update/client/public_update_error.hpp"

#include "bundle/app_text.hpp"

namespace tw {

namespace {

const char* publicUpdateText(PublicUpdateError error) {
  switch (error) {
    case PublicUpdateError::response:
    case PublicUpdateError::verification:
      return "업데이트의 서명 또는 버전이 올바르지 않습니다.";
    case PublicUpdateError::network:
      return "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요.";
    case PublicUpdateError::unavailable:
      return "아직 게시된 업데이트가 없습니다.";
    case PublicUpdateError::installation:
      return "업데이트를 설치하지 못했습니다. 다시 시도해 주세요.";
    case PublicUpdateError::location:
      return "업데이트하려면 응용프로그램 폴더에 설치된 앱을 열어 주세요.";
    case PublicUpdateError::cancelled:
      return "업데이트를 취소했습니다.";
  }
  return "";
}

}  // namespace

std::string errorDescription(PublicUpdateError error) { return AppText::message(publicUpdateText(error)); }

}  // namespace tw
