#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include "links/process_runner.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A tree with one header declaring coroutines, and one source per case.
class CheckCoroutineShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    write("model/calls.hpp",
          "#pragma once\n"
          "struct Context { int id = 0; };\n"
          "QCoro::Task<int> fetch(int a, Context context = {});\n"
          "QCoro::Task<int> plain(int a, Context context);\n"
          "QCoro::Task<int> load(int a, Context context = {});\n"
          // A function object of a coroutine's name takes all its arguments.
          "struct Hooks { std::function<QCoro::Task<int>(int)> load; };\n");
  }

  void write(const std::string& path, const std::string& text) {
    const fs::path file = fs::path(dir_.path().toStdString()) / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  ProcessResult run() {
    auto result = runProcess((testing::sourceDirectory() / "scripts/check-coroutine-shapes").string(),
                             {dir_.path().toStdString()}, std::nullopt, 60);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : ProcessResult{-1, "", ""};
  }

  QTemporaryDir dir_;
};

TEST_F(CheckCoroutineShapes, PassesNamedStatementsWithOneAwaitedCallEach) {
  write("app/good.cpp",
        "QCoro::Task<int> good(bool c, Context context) {\n"
        "  // co_return Wrap{co_await fetch(1)}; in a comment says nothing\n"
        "  const char* text = \"c ? co_await a : b\";\n"
        "  int value = 0;\n"
        "  if (c) {\n"
        "    value = co_await fetch(1, context);\n"
        "  } else {\n"
        "    value = co_await plain(2, context);\n"
        "  }\n"
        "  auto done = co_await queue.run([&] { return Context{value}; });\n"
        "  auto nested = [&]() -> QCoro::Task<int> { co_return co_await fetch(3, context); };\n"
        "  auto both = value > 0 ? 1 : 2;\n"
        "  const Hooks hooks;\n"
        "  (void)co_await hooks.load(4);\n"
        "  co_return co_await plain(both, context);\n"
        "}\n");
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.output << result.error;
}

TEST_F(CheckCoroutineShapes, NamesFileLineAndShapeOfEachPlantedOne) {
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {"  int v = c ? co_await fetch(1, context) : 0;\n", "app/bad.cpp:3: conditional"},
      {"  int v = (co_await fetch(1, context)) ? 1 : 0;\n", "app/bad.cpp:3: conditional"},
      {"  co_return Wrap{co_await fetch(1, context)};\n", "app/bad.cpp:3: co_return"},
      {"  co_return encode(co_await fetch(1, context));\n", "app/bad.cpp:3: co_return"},
      {"  Wrap w{co_await fetch(1, context)};\n", "app/bad.cpp:3: braced"},
      {"  int v = co_await plain(1, Context{});\n", "app/bad.cpp:3: braced"},
      {"  int v = co_await plain(1, {});\n", "app/bad.cpp:3: braced"},
      {"  int v = co_await fetch(1);\n", "app/bad.cpp:3: defaulted"},
      {"  int v = co_await self->fetch(\n      1);\n", "app/bad.cpp:3: defaulted"},
  };
  for (const auto& planted : cases) {
    write("app/bad.cpp", std::string("// A planted shape.\nQCoro::Task<int> bad(bool c, Context context) {\n") +
                             planted.body + "  co_return 0;\n}\n");
    const ProcessResult result = run();
    EXPECT_EQ(result.status, 1) << planted.body;
    EXPECT_NE(result.output.find(planted.expected), std::string::npos) << planted.body << result.output;
  }
}

}  // namespace
}  // namespace tw
