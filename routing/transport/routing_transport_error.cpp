#include "routing/transport/routing_transport_error.hpp"

#include <cassert>
#include <utility>

#include "bundle/app_text.hpp"

namespace tw {

RoutingTransportError::RoutingTransportError(Case kind) : kind_(kind) { assert(kind != Case::system); }

RoutingTransportError::RoutingTransportError(Case kind, std::string label, int32_t number)
    : kind_(kind), label_(std::move(label)), number_(number) {}

RoutingTransportError RoutingTransportError::system(std::string label, int32_t number) {
  return RoutingTransportError(Case::system, std::move(label), number);
}

std::string RoutingTransportError::errorDescription() const {
  switch (kind_) {
    case Case::system:
      // In the Mac's language: the line cleaning of a shown message cannot
      // take the call's name and its code back apart.
      return AppText::messageFormat("입력 공유 %@ 실패 (%d)", {label_, int64_t{number_}});
    case Case::invalidMessage:
      return "입력 공유 메시지가 올바르지 않습니다.";
    case Case::frameTooLarge:
      return "입력 공유 메시지 크기 제한을 초과했습니다.";
    case Case::queueFull:
      return "입력 공유 연결이 응답하지 않습니다.";
    case Case::closed:
      return "입력 공유 연결이 종료되었습니다.";
    case Case::timeout:
      return "입력 공유 연결 응답 시간이 초과되었습니다.";
    case Case::unauthorizedPeer:
      return "입력 공유 연결의 사용자 계정이 일치하지 않습니다.";
    case Case::unsafeSocketPath:
      return "입력 공유 소켓 경로의 권한을 확인해 주세요.";
    case Case::socketInUse:
      return "입력 공유 연결이 이미 실행 중입니다.";
  }
  return {};
}

}  // namespace tw
