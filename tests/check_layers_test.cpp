#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QTemporaryDir>

#include "links/process_runner.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A tree of three layers, base below model below app, as docs/layout.md lists them.
class CheckLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    write("docs/layout.md",
          "# T\n\n## Layout\n\n- `base/` words;\n- `model/` records;\n- `model/rpc/` requests;\n"
          "- `app/` the program.\n\n## Other\n\n- `other/` not a layer\n");
    write("base/a.hpp", "#pragma once\n#include <string>\n");
    write("model/b.hpp", "#pragma once\n#include \"base/a.hpp\"\n");
    write("model/rpc/c.hpp", "#pragma once\n#include \"model/b.hpp\"\n");
    write("app/d.cpp", "#include \"model/rpc/c.hpp\"\n#include \"base/a.hpp\"\n");
  }

  void write(const std::string& path, const std::string& text) {
    const fs::path file = root() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  fs::path root() const { return dir_.path().toStdString(); }

  ProcessResult run() {
    auto result = runProcess((testing::sourceDirectory() / "scripts/check-layers").string(), {root().string()}, std::nullopt, 30);
    EXPECT_TRUE(result) << result.error().message;
    return result ? *result : ProcessResult{-1, "", ""};
  }

  QTemporaryDir dir_;
};

TEST_F(CheckLayers, PassesIncludesOfTheSameOrALowerLayer) {
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.output << result.error;
}

TEST_F(CheckLayers, NamesFileAndLineOfAnIncludeFromALayerAbove) {
  write("model/e.cpp", "#include \"model/b.hpp\"\n\n#include \"model/rpc/c.hpp\"\n");
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("model/e.cpp:3: model/ includes model/rpc/c.hpp from model/rpc/"), std::string::npos)
      << result.output;
}

TEST_F(CheckLayers, RefusesACycleBetweenTwoFolders) {
  write("base/f.hpp", "#include \"app/d.cpp\"\n");
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("base/f.hpp:1: base/ includes app/d.cpp from app/"), std::string::npos)
      << result.output;
}

TEST_F(CheckLayers, RefusesATopLevelFolderSplitByAnother) {
  // model/rpc/ listed above app/ would let app/ and model/ include each other
  // folder by folder, though every include obeys the line.
  write("docs/layout.md",
        "# T\n\n## Layout\n\n- `base/` words;\n- `model/` records;\n- `app/` the program;\n"
        "- `model/rpc/` requests.\n");
  write("app/d.cpp", "#include \"base/a.hpp\"\n");
  const ProcessResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.error.find("model/ is split: app/ stands between model/ and model/rpc/"), std::string::npos)
      << result.error;
}

TEST_F(CheckLayers, HoldsTheApplicationsFacesToTheirOrder) {
  // One band of faces: an unlisted folder inside a face (the shell's views)
  // is part of it, and an earlier face never reaches a later one.
  write("docs/layout.md",
        "# T\n\n## Layout\n\n- `base/` words;\n- `app/power/` the power page;\n"
        "- `app/power/views/` its views;\n- `app/shell/` the shell.\n");
  fs::remove_all(root() / "model");
  fs::remove_all(root() / "app");
  write("app/power/p.hpp", "#pragma once\n#include \"base/a.hpp\"\n");
  write("app/power/views/v.hpp", "#pragma once\n#include \"app/power/p.hpp\"\n");
  write("app/shell/s.hpp", "#pragma once\n#include \"app/power/views/v.hpp\"\n");
  write("app/shell/views/w.cpp", "#include \"app/shell/s.hpp\"\n");
  ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.output << result.error;

  write("app/power/views/v.cpp", "#include \"app/power/views/v.hpp\"\n#include \"app/shell/s.hpp\"\n");
  result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("app/power/views/v.cpp:2: app/power/views/ includes app/shell/s.hpp from app/shell/"),
            std::string::npos)
      << result.output;
}

TEST_F(CheckLayers, RefusesAFileOutsideEveryLayerAndALayerMissingOnDisk) {
  write("other/g.cpp", "\n");
  ProcessResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("other/g.cpp: lies in no folder"), std::string::npos) << result.output;

  fs::remove_all(root() / "other");
  fs::remove_all(root() / "app");
  result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.error.find("layer app/ is listed in docs/layout.md but not on disk"), std::string::npos)
      << result.error;
}

}  // namespace
}  // namespace tw
