#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/FurnitureStats.h"

namespace quorvan::engine {
namespace {

namespace FS = FurnitureStats;

TEST(FurnitureStats, CanonicalKeysAndEditDistance) {
  struct Key {
    const char* line;
    const char* key;
  };
  for (const Key& c : {Key{"  Open   File ", "open file"}, Key{"\xE2\x97\x8F General", "general"},
                       Key{"# Inbox\xE2\x80\x8B", "inbox"}, Key{"\xE2\x86\x92", ""}, Key{"\xE2\x86\x92 \xE2\x86\x90", "\xE2\x86\x90"},
                       Key{"1 Inbox", "1 inbox"}, Key{"", ""}}) {
    EXPECT_EQ(FS::canonKey(c.line), c.key) << c.line;
  }
  EXPECT_EQ(FS::stateKey("B\n\n# a\nC"), "a\nb\nc");
  EXPECT_EQ(FS::distinctStates({"a\nb", "B\n\na", "c"}), (std::vector<std::string>{"a\nb", "c"}));

  EXPECT_EQ(FS::levenshtein("same", "same", 0), 0);
  EXPECT_EQ(FS::levenshtein("a", "abcdef", 2), 3);
  EXPECT_EQ(FS::levenshtein("", "ab", 5), 2);
  EXPECT_EQ(FS::levenshtein("kitten", "sitting", 3), 3);
  EXPECT_EQ(FS::levenshtein("abcd", "wxyz", 1), 2);
  EXPECT_TRUE(FS::near("x1 inbox", "inbox"));
  EXPECT_TRUE(FS::near("a1 inbox", "x inbox"));
  EXPECT_FALSE(FS::near("inbox", "outbox zz"));
}

// Ten screens of a chat app: a sidebar on every screen, a channel label whose icon glyph
// flickers between two misreadings, and one content line that shares the label's core.
std::vector<std::string> chatScreens() {
  std::vector<std::string> screens;
  for (int i = 0; i < 10; ++i) {
    std::string s = "Home\nDMs\n\xE2\x97\x8F Activity\nmessage number " + std::to_string(i);
    if (i < 3) s += "\na1 Inbox";
    if (i >= 3 && i < 6) s += "\nx Inbox";
    if (i == 0 || i == 3) s += "\nzz Inbox";
    screens.push_back(s);
  }
  screens.push_back(screens.front());  // a repeat is not a new state
  return screens;
}

TEST(FurnitureStats, LearnsSidebarAndFlickerAndGuardsContentThatSharesTheCore) {
  const auto [furniture, states] = FS::stats(chatScreens());
  EXPECT_EQ(states, 10);
  EXPECT_EQ(furniture.keys, (std::set<std::string>{"a1 inbox", "activity", "dms", "home", "x inbox"}));
  EXPECT_EQ(furniture.flickerCores, std::set<std::string>{"inbox"});
  EXPECT_EQ(furniture.guarded, std::set<std::string>{"zz inbox"});
  EXPECT_TRUE(furniture.strips("q inbox"));
  EXPECT_FALSE(furniture.strips("zz inbox"));

  // A CR LF pair is one character and does not end a line.
  const auto stripped = FS::stripCounting("Home\nhello\n\nzz Inbox\nq Inbox\nDMs\r\nHome", furniture);
  EXPECT_EQ(stripped.text, "hello\n\nzz Inbox\nDMs\r\nHome");
  EXPECT_EQ(stripped.removed, 2);
  EXPECT_EQ(FS::stripCounting("Home\nDMs", furniture).text, "");
  EXPECT_EQ(FS::stripCounting("Home", Furniture::none()).removed, 0);
}

TEST(FurnitureStats, TheFloorOfFiveStatesAndTheShareOfStates) {
  auto screens = [](int n, int withLine) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("screen " + std::to_string(i) + (i < withLine ? "\nToolbar" : ""));
    return out;
  };
  EXPECT_TRUE(FS::stats(screens(4, 4)).furniture.isEmpty());
  EXPECT_EQ(FS::furnitureIn(screens(5, 5)), std::set<std::string>{"toolbar"});
  EXPECT_TRUE(FS::furnitureIn(screens(13, 5)).empty());  // 13 states need 6
  EXPECT_EQ(FS::furnitureIn(screens(14, 6)), std::set<std::string>{"toolbar"});
  EXPECT_TRUE(FS::furnitureIn(screens(50, 19)).empty());
  EXPECT_EQ(FS::furnitureIn(screens(50, 20)), std::set<std::string>{"toolbar"});
  EXPECT_EQ(FS::stats({}).states, 0);
  EXPECT_EQ(FS::stats({"a", "A"}).states, 1);
}

TEST(FurnitureStats, NearLinesThatOftenAppearTogetherStaySeparate) {
  std::vector<std::string> screens;
  for (int i = 0; i < 8; ++i) screens.push_back("page " + std::to_string(i) + (i < 3 ? "\nab Files\ncd Files" : ""));
  EXPECT_TRUE(FS::furnitureIn(screens).empty());  // each has support 3 and they never merge
}

}  // namespace
}  // namespace quorvan::engine
