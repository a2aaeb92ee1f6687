#pragma once

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <string>
#include <vector>

namespace tw::testing {

// Every warning that the views of `engine` give while this lives, as the
// engine writes them (a binding loop, a script error, a name the scope does
// not know): a view that a person uses without fault gives none.
class QmlWarnings {
 public:
  explicit QmlWarnings(QQmlEngine& engine)
      : connection_(QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& warnings) {
          for (const auto& warning : warnings) texts_.push_back(warning.toString().toStdString());
        })) {}
  ~QmlWarnings() { QObject::disconnect(connection_); }
  QmlWarnings(const QmlWarnings&) = delete;
  QmlWarnings& operator=(const QmlWarnings&) = delete;

  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::vector<std::string> texts_;
  QMetaObject::Connection connection_;
};

}  // namespace tw::testing
