#include <gtest/gtest.h>

#include "QuorvanEngine/Distil/Chapters/ChapterTitleChore.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanEngine/Distil/Slices/MomentSlicer.h"

namespace quorvan::engine {
namespace {

TEST(ChapterTitler, EvidenceLinesSkipBlindMembersAndSumByName) {
  const std::vector<MemberName> members{
      {"Fixing login", "Safari", 30}, {"Fixing login", "Safari", 100}, {"Safari", "Safari", 900}, {"", "Mail", 50}};
  EXPECT_EQ(ChapterTitleChore::evidenceLines(members, 15), std::vector<std::string>{"2m \xC2\xB7 Fixing login"});
  EXPECT_EQ(ChapterTitleChore::evidenceLines({{"b", "x", 60}, {"a", "x", 60}, {"c", "x", 59}}, 15),
            (std::vector<std::string>{"1m \xC2\xB7 a", "1m \xC2\xB7 b", "59s \xC2\xB7 c"}));
  std::vector<MemberName> many;
  for (int i = 0; i < 20; ++i) many.push_back({"task " + std::to_string(i), "Editor", i});
  const auto lines = ChapterTitleChore::evidenceLines(many, ChapterTitleChore::evidenceCap);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines.front(), "19s \xC2\xB7 task 19");
  EXPECT_TRUE(ChapterTitleChore::isBlind(" \tsafari ", "Safari"));
  EXPECT_FALSE(ChapterTitleChore::isBlind("Safari docs", "Safari"));
}

TEST(ChapterTitler, MemberNameKeyIgnoresOrderAndSeesAnyChange) {
  const std::vector<MemberName> a{{"x", "A", 1}, {"y", "B", 2}}, b{{"y", "B", 9}, {"x", "A", 1}};
  EXPECT_EQ(ChapterTitleChore::memberNameKey(a), ChapterTitleChore::memberNameKey(b));
  EXPECT_NE(ChapterTitleChore::memberNameKey(a), ChapterTitleChore::memberNameKey({{"x", "A", 1}, {"z", "B", 2}}));
  EXPECT_EQ(ContentKey::of(""), "cbf29ce484222325");
  EXPECT_EQ(ContentKey::of("abc"), "e71fa2190541574b");
  EXPECT_EQ(ContentKey::of("\xC3\xA9"), "ac21707b7181e01");
}

TEST(ChapterTitler, TheAcceptanceTest) {
  struct Case {
    const char* title;
    bool sane;
  };
  const std::string tooLong(81, 'a');
  for (const Case& c : {Case{"ab", false}, Case{"abc", true}, Case{"  Release notes \n", true},
                        Case{tooLong.c_str(), false}, Case{"2024 roadmap", true}, Case{"!!! ??? wow", false},
                        Case{"Standup at 10:30", false}, Case{"Sync 9:05PM", false}, Case{"To: finance team", false},
                        Case{"from: Bob", false}, Case{"Screen time spent", false}, Case{"2m \xC2\xB7 Fixing", false},
                        Case{"Notes \xC2\xAB draft", false}, Case{"12345", false}, Case{"Fix - the - bug", true}, Case{"a - - - b", false},
                        Case{"Fix auth-flow v1.2", true}, Case{"Caf\x65\xCC\x81 menu", true}}) {
    EXPECT_EQ(ChapterTitler::defaultSane(c.title), c.sane) << c.title;
  }
  EXPECT_EQ(ChapterTitler::bare("url:x"), "x");
  EXPECT_EQ(ChapterTitler::bare("cwd:url:x"), "url:x");
  EXPECT_EQ(ChapterTitler::bare("URL:x"), "URL:x");
}

struct FakeChapterModel final : ChapterTitleModel {
  std::optional<std::string> answer;
  mutable std::vector<std::string> asked;
  std::optional<std::string> title(const std::vector<std::string>& evidence) const override {
    asked = evidence;
    return answer;
  }
};

TEST(ChapterTitler, ResolveTrimsAndJudgesTheAnswer) {
  FakeChapterModel model;
  const auto sane = [](std::string_view t) { return ChapterTitler::defaultSane(t); };
  EXPECT_EQ(ChapterTitler::resolve({"1m \xC2\xB7 a"}, model, sane), TitleState::pending());
  EXPECT_EQ(model.asked, std::vector<std::string>{"1m \xC2\xB7 a"});
  model.answer = "  Quarterly planning \n";
  EXPECT_EQ(ChapterTitler::resolve({}, model, sane), TitleState::titled("Quarterly planning"));
  model.answer = "Meeting at 3:00 pm";
  EXPECT_EQ(ChapterTitler::resolve({}, model, sane), TitleState::pending());
  EXPECT_EQ(ChapterTitler::placeholder({}), std::nullopt);
  EXPECT_EQ(ChapterTitler::placeholder({"a", "b"}), "a");
}

}  // namespace
}  // namespace quorvan::engine
