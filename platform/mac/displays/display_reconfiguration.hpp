#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tw::platform {

// Change flags of a display reconfiguration: bit 0 opens each
// reconfiguration; the others say what changed.
namespace DisplayChangeFlag {
inline constexpr uint32_t beginConfiguration = 0x1;
inline constexpr uint32_t moved = 0x2;
inline constexpr uint32_t setMain = 0x4;
inline constexpr uint32_t setMode = 0x8;
inline constexpr uint32_t added = 0x10;
inline constexpr uint32_t removed = 0x20;
inline constexpr uint32_t enabled = 0x100;
inline constexpr uint32_t disabled = 0x200;
inline constexpr uint32_t mirror = 0x400;
inline constexpr uint32_t unmirror = 0x800;
inline constexpr uint32_t desktopShapeChanged = 0x1000;
}  // namespace DisplayChangeFlag

// Called once per changed display with bit 0 when a reconfiguration begins,
// then again with the flags of what changed. It runs on a platform thread.
using DisplayReconfigurationCallback = void (*)(uint32_t display, uint32_t flags, void* user);

// The display system's reconfiguration callbacks. A callback is registered
// together with an opaque user pointer, which it gets back on every call;
// the same pair removes it. Statuses are 0 on success.
class DisplayReconfiguration {
 public:
  virtual ~DisplayReconfiguration() = default;

  virtual int32_t registerCallback(DisplayReconfigurationCallback callback, void* user) = 0;
  virtual int32_t removeCallback(DisplayReconfigurationCallback callback, void* user) = 0;

  // The application's screen-parameters notification, which follows a
  // reconfiguration's callbacks after a short delay: `handler` runs on the
  // main thread for as long as the returned token lives. None when the
  // display system cannot tell.
  virtual std::shared_ptr<void> observeScreenParameters(std::function<void()> handler) {
    (void)handler;
    return nullptr;
  }

  // The display system of this process's Mac.
  static DisplayReconfiguration& system();
};

}  // namespace tw::platform
