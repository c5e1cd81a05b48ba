// The rows an answer shares with its copies and with the shorter answers read from the
// same rows: every change through one copy leaves every other copy's rows as they were,
// and only copies of the same rows are taken as the same without a look at a row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QuorvanEditor/SharedRows.h"

namespace quorvan::editor {
namespace {

using Rows = SharedRows<std::string>;

Rows five() { return Rows(std::vector<std::string>{"a", "b", "c", "d", "e"}); }

TEST(SharedRows, AChangeThroughOneCopyLeavesTheOthersAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(Rows&)> change;
    std::vector<std::string> changed;      // the whole list or a copy of it, changed
    std::vector<std::string> changedHead;  // its first three rows, changed
  };
  const Case cases[] = {
      {"an append", [](Rows& r) { r.push_back("f"); }, {"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "f"}},
      {"rows of another list after them", [](Rows& r) { r.append(Rows({"x", "y"})); },
       {"a", "b", "c", "d", "e", "x", "y"}, {"a", "b", "c", "x", "y"}},
      {"an edited row", [](Rows& r) { r.edit()[1] = "B"; }, {"a", "B", "c", "d", "e"}, {"a", "B", "c"}},
      {"cut short", [](Rows& r) { r.truncate(2); }, {"a", "b"}, {"a", "b"}},
      {"emptied", [](Rows& r) { r.clear(); }, {}, {}},
  };
  for (const auto& c : cases) {
    // The changed one is the whole list, a copy of it, or a prefix read from it.
    for (int which = 0; which < 3; ++which) {
      Rows whole = five();
      Rows copy = whole;
      Rows head = whole.prefix(3);
      Rows& changed = which == 0 ? whole : which == 1 ? copy : head;
      c.change(changed);
      EXPECT_EQ(changed, which == 2 ? c.changedHead : c.changed) << c.what << " through copy " << which;
      if (which != 0) {
        EXPECT_EQ(whole, five()) << c.what << " through copy " << which;
      }
      if (which != 1) {
        EXPECT_EQ(copy, five()) << c.what << " through copy " << which;
      }
      if (which != 2) {
        EXPECT_EQ(head, Rows({"a", "b", "c"})) << c.what << " through copy " << which;
      }
    }
  }
}

TEST(SharedRows, OnlyCopiesOfTheSameRowsShareThem) {
  const Rows whole = five();
  Rows grown = whole;
  grown.push_back("f");  // a list of its own now
  struct Case {
    const char* what;
    Rows a, b;
    std::size_t shared;
    bool equal;
  };
  const Case cases[] = {
      {"a copy", whole, whole, 5, true},
      {"a prefix and its list", whole.prefix(3), whole, 3, false},
      {"two prefixes", whole.prefix(2), whole.prefix(4), 2, false},
      {"equal rows read apart", whole, five(), 0, true},
      {"a list grown from a copy", grown, whole, 0, false},
      {"nothing", Rows(), whole, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.sharedWith(c.b), c.shared) << c.what;
    EXPECT_EQ(c.b.sharedWith(c.a), c.shared) << c.what;
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
  }
  EXPECT_EQ(whole.prefix(9).size(), 5u);  // a prefix longer than the rows is all of them
}

}  // namespace
}  // namespace quorvan::editor
