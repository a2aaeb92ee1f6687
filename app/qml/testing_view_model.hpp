#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {

// A model test whose views are drawn: the GUI application of the tests and
// a view loader, skipped where another application object runs.
class ViewModelTest : public ModelTest {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
};

}  // namespace tw::testing
