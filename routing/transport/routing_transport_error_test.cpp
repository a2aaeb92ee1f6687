#include "routing/transport/routing_transport_error.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

TEST(RoutingTransportError, NamesEveryFailureInTheUsersWords) {
  const std::pair<RoutingTransportError, const char*> cases[] = {
      {RoutingTransportError::system("read", 54), "입력 공유 read 실패 (54)"},
      {RoutingTransportError::system("x", -3), "입력 공유 x 실패 (-3)"},
      {Case::invalidMessage, "입력 공유 메시지가 올바르지 않습니다."},
      {Case::frameTooLarge, "입력 공유 메시지 크기 제한을 초과했습니다."},
      {Case::queueFull, "입력 공유 연결이 응답하지 않습니다."},
      {Case::closed, "입력 공유 연결이 종료되었습니다."},
      {Case::timeout, "입력 공유 연결 응답 시간이 초과되었습니다."},
      {Case::unauthorizedPeer, "입력 공유 연결의 사용자 계정이 일치하지 않습니다."},
      {Case::unsafeSocketPath, "입력 공유 소켓 경로의 권한을 확인해 주세요."},
      {Case::socketInUse, "입력 공유 연결이 이미 실행 중입니다."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_EQ(error.quorvaneError().message, text);
  }
}

}  // namespace
}  // namespace tw
