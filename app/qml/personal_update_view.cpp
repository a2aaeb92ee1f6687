#include "app/qml/personal_update_view.hpp"

#include <QQuickItem>
#include <QVariantMap>

#include "app/qml/qml_enum_names.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/sheet_dismissal.hpp"
#include "bundle/app_text.hpp"
#include "update/personal/personal_update_model.hpp"

namespace tw {

namespace {

QString sheetText(const std::string& key) { return QString::fromStdString(AppText::message(key)); }

}  // namespace

QVariantMap PersonalUpdateView::texts() const {
  return {{"title", sheetText("업데이트")},
          {"version", QString::fromStdString(AppText::messageFormat("현재 버전 %@", {model.version().string()}))},
          {"codeInstruction", sheetText("관리자에게 이 등록 확인번호를 확인해 주세요.")},
          {"close", sheetText("닫기")},
          {"enroll", sheetText("등록 요청")},
          {"checkAgain", sheetText("다시 확인")},
          {"done", sheetText("완료")},
          {"install", sheetText("다운로드 및 설치")}};
}

Expected<std::unique_ptr<QQuickItem>> PersonalUpdateView::make(QmlViewLoader& loader) const {
  auto dismissal = std::make_unique<SheetDismissal>(dismiss);
  auto made = loader.make("PersonalUpdateView", {{"model", QVariant::fromValue<QObject*>(&model)},
                                                 {"dismissal", QVariant::fromValue<QObject*>(dismissal.get())},
                                                 {"phases", qmlEnumNames<PersonalUpdateModel::Phase>()},
                                                 {"texts", texts()}});
  if (!made) return made;
  // The dismiss action lives as long as the sheet's item.
  dismissal.release()->setParent(made->get());
  return made;
}

}  // namespace tw
