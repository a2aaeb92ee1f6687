#include "controller/desk/shared_name_merge.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(SharedNameMerge, EachSideKeepsWhatOnlyItChangedAndTheLocalNameWinsAConflict) {
  const struct {
    const char* name;
    DisplayNames base, local, remote;
    DisplayNames merged;
    bool conflict;
  } cases[] = {
      {"untouched here: the desk's name arrives", {{"M1", "Left"}}, {{"M1", "Left"}}, {{"M1", "Wide"}},
       {{"M1", "Wide"}}, false},
      {"edited here only: survives the read", {{"M1", "Left"}}, {{"M1", "Mine"}}, {{"M1", "Left"}},
       {{"M1", "Mine"}}, false},
      {"removed here: stays removed", {{"M1", "Left"}, {"M2", "Right"}}, {{"M2", "Right"}},
       {{"M1", "Left"}, {"M2", "Right"}}, {{"M2", "Right"}}, false},
      {"added here: kept beside the desk's", {}, {{"M1", "New"}}, {{"M2", "Theirs"}},
       {{"M1", "New"}, {"M2", "Theirs"}}, false},
      {"the same change on both sides", {{"M1", "Left"}}, {{"M1", "Same"}}, {{"M1", "Same"}},
       {{"M1", "Same"}}, false},
      {"changed differently on both sides", {{"M1", "Left"}}, {{"M1", "Mine"}}, {{"M1", "Theirs"}},
       {{"M1", "Mine"}}, true},
      {"removed here, renamed there", {{"M1", "Left"}}, {}, {{"M1", "Theirs"}}, {}, true},
      {"removed there only", {{"M1", "Left"}}, {{"M1", "Left"}}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merge = SharedNameMerge::of(c.base, c.local, c.remote);
    EXPECT_EQ(merge.names, c.merged);
    EXPECT_EQ(merge.conflict, c.conflict);
  }
}

}  // namespace
}  // namespace tw
