#include "app/shell/views/main_window_menu.hpp"

#include <QPointer>
#include <QQuickWindow>
#include <QVariant>

#include "platform/mac/apps/presented_menu.hpp"

namespace tw {

std::unique_ptr<platform::PresentedMenu> offerWindowMenu(QQuickWindow& window) {
  // The window's own list, read afresh at each look: the commands are what
  // its menu bar holds now.
  auto commands = [window = QPointer<QQuickWindow>(&window)] {
    std::vector<platform::MenuCommand> list;
    QVariant listed;
    if (!window || !QMetaObject::invokeMethod(window, "menuCommands", Q_RETURN_ARG(QVariant, listed))) return list;
    const QVariantList items = listed.toList();
    for (int place = 0; place < items.size(); ++place) {
      const QVariantMap item = items[place].toMap();
      list.push_back({item.value("title").toString().toStdString(), item.value("enabled").toBool(), [window, place] {
                        if (window) QMetaObject::invokeMethod(window, "chooseMenuCommand", Q_ARG(QVariant, place));
                      }});
    }
    return list;
  };
  auto offered = platform::PresentedMenu::present(window.title().toStdString(), std::move(commands));
  if (!offered) return nullptr;
  return std::move(*offered);
}

}  // namespace tw
