#pragma once

#include <QGuiApplication>

namespace tw {

// The GUI application object of a process that shows Qt Quick views.
//
// Qt Quick keeps the picture of each image an item showed (the check mark
// and the drop-down arrow of the controls' style among them) in a cache that
// outlives the item, and lets go of that cache only after the application
// object has gone. By then no scene graph deletes the textures it made from
// those pictures, and they are never freed. This object lets go of them
// while it still lives, once every window and view has ended.
class QuickApplication final : public QGuiApplication {
 public:
  QuickApplication(int& argc, char** argv);
  ~QuickApplication() override;
};

}  // namespace tw
