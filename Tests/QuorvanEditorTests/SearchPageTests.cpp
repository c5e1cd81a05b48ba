// The search page's sections, passages, selection moves and match emphasis.
#include <gtest/gtest.h>

#include "QuorvanEditor/SearchPage.h"
#include "QuorvanFoundations/UserDateText.h"

namespace quorvan::editor {
namespace {

using SearchPage::MatchSegment;

TEST(MatchSegmentsTest, MergesAndFoldsCaseAndAccents) {
  struct Case {
    const char* text;
    const char* term;
    std::vector<MatchSegment> segments;
  };
  const Case cases[] = {
      {"", "data", {}},
      {"nothing here", "data", {{"nothing here", false}}},
      // Overlapping tokens give one stretch covering the longer one.
      {"the database grew", "data database", {{"the ", false}, {"database", true}, {" grew", false}}},
      // Touching occurrences merge.
      {"abcd", "ab cd", {{"abcd", true}}},
      // Case and accents ignored; the segment keeps the text's own letters.
      {"Caf\u00e9 CREME", "cafe creme", {{"Caf\u00e9", true}, {" ", false}, {"CREME", true}}},
      // A decomposed accent stays with its letter.
      {"cafe\u0301!", "cafe", {{"cafe\u0301", true}, {"!", false}}},
      {"\u00c5ngstr\u00f6m unit", "angstrom", {{"\u00c5ngstr\u00f6m", true}, {" unit", false}}},
      // One-letter tokens take no part.
      {"a b c", "a b", {{"a b c", false}}},
      {"go go go", "go", {{"go", true}, {" ", false}, {"go", true}, {" ", false}, {"go", true}}},
      // Other scripts stay unmatched but whole.
      {"\u6771\u4eac deploy", "deploy", {{"\u6771\u4eac ", false}, {"deploy", true}}},
      // Words in any script are marked whole, their own letters kept.
      {"Troms\u00f8 harbour", "TROMS\u00d8", {{"Troms\u00f8", true}, {" harbour", false}}},
      {"\u63a5\u304e\u6728\u306e\u8a18\u9332", "\u63a5\u304e\u6728", {{"\u63a5\u304e\u6728", true}, {"\u306e\u8a18\u9332", false}}},
      {"\u039a\u03b5\u03c1\u03b1\u03bc\u03b9\u03ba\u03ae \u03b3\u03b7", "\u03ba\u03b5\u03c1\u03b1\u03bc\u03b9\u03ba\u03b7",
       {{"\u039a\u03b5\u03c1\u03b1\u03bc\u03b9\u03ba\u03ae", true}, {" \u03b3\u03b7", false}}},
      {"w \u0141odzi", "\u0142odz", {{"w ", false}, {"\u0141odz", true}, {"i", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchPage::matchSegments(c.text, c.term), c.segments) << c.text;
}

TEST(EmphasizedTest, StylesRangesInUtf16) {
  using SearchPage::EmphasisColor;
  using SearchPage::SearchEmphasis;
  const auto bright = SearchPage::emphasized("\U0001F600 Caf\u00e9 cafe", "cafe", SearchEmphasis::bright, false);
  ASSERT_EQ(bright.ranges.size(), 2u);
  EXPECT_EQ(bright.ranges[0].utf16Start, 3);  // the emoji is two UTF-16 units, then a space
  EXPECT_EQ(bright.ranges[0].utf16Length, 4);
  EXPECT_TRUE(bright.ranges[0].strong);
  EXPECT_EQ(bright.ranges[0].foreground, EmphasisColor::primary);

  const auto under = SearchPage::emphasized("cafe", "cafe", SearchEmphasis::underline, true);
  ASSERT_EQ(under.ranges.size(), 1u);
  EXPECT_TRUE(under.ranges[0].underline);
  EXPECT_FALSE(under.ranges[0].strong);
  EXPECT_EQ(under.ranges[0].foreground, EmphasisColor::none);

  const auto pill = SearchPage::emphasized("cafe", "cafe", SearchEmphasis::pill, true);
  EXPECT_EQ(pill.ranges[0].background, EmphasisColor::white);
  EXPECT_DOUBLE_EQ(pill.ranges[0].backgroundOpacity, 0.22);
  EXPECT_EQ(SearchPage::emphasized("cafe", "cafe", SearchEmphasis::tint, false).ranges[0].foreground,
            EmphasisColor::accent);
  // Overlaps stay separate ranges, in application order.
  EXPECT_EQ(SearchPage::emphasized("database", "database data", SearchEmphasis::bold, false).ranges.size(), 2u);
  EXPECT_TRUE(SearchPage::emphasized("a b", "a b", SearchEmphasis::bold, false).ranges.empty());
  EXPECT_EQ(SearchPage::searchEmphasisFrom("pill"), SearchEmphasis::pill);
  EXPECT_FALSE(SearchPage::searchEmphasisFrom("Pill"));
  EXPECT_EQ(SearchPage::liveEmphasis, SearchEmphasis::bright);
}

TEST(PassageTest, CutsAroundTheFirstMatchingToken) {
  const std::string longText = std::string(60, 'x') + " needle " + std::string(60, 'y');
  struct Case {
    std::string term, text;
    std::optional<std::string> passage;
  };
  const Case cases[] = {
      {"needle", "", std::nullopt},
      {"a", "a b c", std::nullopt},
      {"zebra needle", "short needle text", "short needle text"},
      {"needle", "  line\nwith needle\t", "line with needle"},
      {"needle", longText,
       "\u2026" + std::string(43, 'x') + " needle " + std::string(43, 'y') + "\u2026"},
      // Characters are what the user sees: an accented letter counts once.
      {"needle", std::string(3, 'x') + "e\u0301needle", "xxxe\u0301needle"},
  };
  for (const auto& c : cases) EXPECT_EQ(SearchPage::passage(c.term, c.text, 44), c.passage) << c.text;
}

EditorMemoryHit memoryHit(std::string id, std::string type, std::string title, std::string scope = "/code") {
  EditorMemoryHit h;
  h.memory.id = std::move(id);
  h.memory.type = std::move(type);
  h.memory.title = std::move(title);
  h.scopeID = std::move(scope);
  return h;
}

std::vector<std::string> titles(const std::vector<SearchSection>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.title + ":" + std::to_string(s.hits.size()));
  return out;
}

TEST(SearchPageBuildTest, SectionsInOrderCappedAtFive) {
  std::vector<EditorMemoryHit> memories;
  for (int i = 0; i < 7; ++i) memories.push_back(memoryHit("m:" + std::to_string(i), "note", "deploy " + std::to_string(i)));
  memories.insert(memories.begin() + 1, memoryHit("m:t", "task", "deploy task"));
  memories.push_back(memoryHit("m:r", "rule", "always deploy on green", "/code/q"));
  memories.push_back(memoryHit("m:mod", "mod", "a mod memory"));
  memories.push_back(memoryHit("m:s", "notes", "plural type"));

  EditorMeeting titled{"meeting:zoom:1", "Deploy review", "model", "2025-03-04", "09:30", "10:15", "45m", {"Ann", "Bo"}, 12};
  EditorMeeting untitled{"meeting:slack:2", std::nullopt, std::nullopt, "2025-03-05", "14:00", "14:01", "40s", {"Deploy Bot"}, 3};
  EditorMeeting other{"meeting:zoom:3", "Lunch", "model", "2025-03-06", "12:00", "13:00", "1h00m", {}, 1};
  EditorMoment framedMoment;
  framedMoment.id = "41";
  framedMoment.title = "";
  framedMoment.at = Instant(1'700'000'000);
  framedMoment.passage = "";
  EditorMoment titledMoment;
  titledMoment.id = "42";
  titledMoment.title = "deploy dashboard";
  titledMoment.abstract = "deploy also here";
  titledMoment.at = Instant(1'700'000'100);
  EditorInstalledMod mod{"deployer", "/code", 1, "", {}, {}};
  const std::vector<std::string> paths{"/", "/code", "/code/deploy"};

  const auto sections = SearchPage::build("Deploy", memories, {framedMoment, titledMoment},
                                          std::vector<EditorMeeting>{titled, untitled, other}, {mod}, paths, {});
  EXPECT_EQ(titles(sections), (std::vector<std::string>{"notes:5", "tasks:1", "notes:1", "Meetings:2", "Moments:2",
                                                        "Rules:1", "Mods:1", "Scopes:1"}));
  const auto& meetingHits = sections[3].hits;
  EXPECT_EQ(meetingHits[1].title, "2025-03-05 \u00B7 14:00\u201314:01");
  EXPECT_EQ(meetingHits[0].subtitle, "2025-03-04 \u00B7 45m \u00B7 Ann, Bo");
  const auto& momentHits = sections[4].hits;
  const std::string timeText = text::userDateTime(1'700'000'000);
  EXPECT_EQ(momentHits[0].title, timeText);
  EXPECT_EQ(momentHits[0].subtitle, "");
  EXPECT_EQ(momentHits[1].subtitle, text::userDateTime(1'700'000'100));  // title match beats the abstract
  EXPECT_EQ(sections[5].hits[0].destination, (SearchHit::Destination{SearchHit::Destination::Case::rule, "/code/q"}));
  EXPECT_EQ(sections[5].hits[0].subtitle, "rule \u00B7 /code/q");
  EXPECT_EQ(sections[6].hits[0].id, "app:/code:deployer");
  EXPECT_EQ(sections[6].hits[0].subtitle, "/code");
  EXPECT_EQ(sections[7].hits[0].id, "scope:/code/deploy");

  // Absent meetings give no section; no memory, moment or match gives an empty page.
  EXPECT_TRUE(SearchPage::build("zzz", {}, {}, std::nullopt, {mod}, paths, {}).empty());
}

TEST(SearchPageBuildTest, MemorySubtitleTakesDetailPassages) {
  const auto h = memoryHit("m:1", "note", "Release checklist");
  std::map<std::string, EditorMemoryDetail> details{{"m:1", {"m:1", "", "before the rollout we freeze"}}};
  EXPECT_EQ(SearchPage::memorySubtitle(h, "rollout", details), "before the rollout we freeze");
  EXPECT_EQ(SearchPage::memorySubtitle(h, "release", details), "note \u00B7 /code");
  EXPECT_EQ(SearchPage::memorySubtitle(h, "r", details), "note \u00B7 /code");
}

TEST(SearchPageMoveTest, ClampsWithoutWrapping) {
  std::vector<SearchSection> two{{"a", {SearchHit{}, SearchHit{}}}, {"b", {SearchHit{}}}};
  using M = SearchPage::Move;
  EXPECT_EQ(SearchPage::moved(std::nullopt, M::down, {}), std::nullopt);
  EXPECT_EQ(SearchPage::moved(std::nullopt, M::up, two), 0);
  EXPECT_EQ(SearchPage::moved(-3, M::down, two), 0);
  EXPECT_EQ(SearchPage::moved(7, M::up, two), 0);
  EXPECT_EQ(SearchPage::moved(1, M::down, two), 2);
  EXPECT_EQ(SearchPage::moved(2, M::down, two), 2);
  EXPECT_EQ(SearchPage::moved(0, M::up, two), 0);
}

}  // namespace
}  // namespace quorvan::editor
