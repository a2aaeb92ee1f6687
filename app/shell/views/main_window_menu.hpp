#pragma once

#include <memory>

class QQuickWindow;

namespace tw {
namespace platform {
class PresentedMenu;
}

// Offers the settings window's menu commands where this Mac lets a person
// choose them from outside the program (the simulated Mac's `menu choose`),
// for as long as the returned object lives; none where it does not. The
// window must outlive it.
std::unique_ptr<platform::PresentedMenu> offerWindowMenu(QQuickWindow& window);

}  // namespace tw
