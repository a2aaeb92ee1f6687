#include "update/client/personal_update_error.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(PersonalUpdateErrorTest, EveryCaseIsDescribedByItsOwnMessageInOrder) {
  const std::pair<PersonalUpdateError, std::string_view> cases[] = {
      {PersonalUpdateError::configuration, "개인용 업데이트 설정을 확인하지 못했습니다."},
      {PersonalUpdateError::identity, "업데이트용 기기 정보를 키체인에서 읽지 못했습니다."},
      {PersonalUpdateError::network, "업데이트 서버에 연결하지 못했습니다. 다시 시도해 주세요."},
      {PersonalUpdateError::response, "업데이트 서버의 응답을 확인하지 못했습니다."},
      {PersonalUpdateError::registration, "이 Mac의 업데이트 등록이 필요합니다."},
      {PersonalUpdateError::pending, "관리자의 등록 승인을 기다리고 있습니다."},
      {PersonalUpdateError::revoked, "이 Mac의 업데이트 권한이 해제되었습니다. 관리자에게 문의해 주세요."},
      {PersonalUpdateError::unavailable, "아직 게시된 개인용 업데이트가 없습니다."},
      {PersonalUpdateError::download, "업데이트를 다운로드하지 못했습니다."},
      {PersonalUpdateError::verification, "업데이트의 서명 또는 버전이 올바르지 않습니다."},
      {PersonalUpdateError::installation, "업데이트를 설치하지 못했습니다. 앱을 다시 열어 재시도해 주세요."},
      {PersonalUpdateError::location, "업데이트하려면 응용프로그램 폴더에 설치된 앱을 열어 주세요."},
      {PersonalUpdateError::cancelled, "업데이트를 취소했습니다."},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<size_t>(cases[i].first), i);
    EXPECT_EQ(errorDescription(cases[i].first), cases[i].second) << i;
  }
}

}  // namespace
}  // namespace tw
