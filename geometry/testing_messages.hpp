#pragma once

// The messages of the arrangement checks, as the geometry tests expect them.
namespace tw::testing {

inline constexpr char kApart[] = "이 Mac의 화면 사이가 떨어져 있어 macOS가 배치를 유지할 수 없습니다.";
inline constexpr char kDuplicateIdentity[] = "화면 식별 정보가 겹칩니다. 연결 상태를 다시 확인해 주세요.";
inline constexpr char kNoPlacement[] = "외장 모니터 위치를 유지하는 배치를 찾지 못했습니다.";
inline constexpr char kOverlap[] = "화면이 겹칩니다.";
inline constexpr char kOverlapBeforeApply[] = "화면이 겹칩니다. 겹침을 해소한 뒤 적용해 주세요.";
inline constexpr char kUnreadableFrame[] = "디스플레이 크기와 위치를 확인할 수 없습니다.";
inline constexpr char kUnusable[] = "디스플레이 크기와 식별 정보를 확인할 수 없습니다.";

}  // namespace tw::testing
