#include <gtest/gtest.h>

#include "QuorvanEditorFaces/EditorMemoryFace.h"

using namespace quorvan::editor;
namespace MS = MemoriesFaceRules;

namespace {

// The shell as the memories list sees it: every write lands on the one ask, is kept,
// and is handed back to the list, as the editor root does.
struct Shell {
  Shell() : list([this](const std::function<void(EditorAsk&)>& edit) {
              edit(ask);
              writes.push_back(ask);
              list.askChanged(ask);
            }) {
    list.askChanged(ask);
  }
  std::vector<std::int64_t> limits() const {
    std::vector<std::int64_t> out;
    for (const auto& w : writes) out.push_back(w.limit);
    return out;
  }
  EditorAsk ask;
  std::vector<EditorAsk> writes;
  MemoriesFaceModel list;
};

EditorAnswer rows(std::int64_t n, std::int64_t total) {
  EditorAnswer a;
  a.state.kind = EditorAnswerState::Case::settled;
  for (std::int64_t i = 0; i < n; ++i) {
    EditorMemoryHit h;
    h.memory.id = "m" + std::to_string(i);
    a.rows.push_back(h);
  }
  a.total = total;
  return a;
}

void scrollToEnd(Shell& s, const EditorAnswer& a) { s.list.cardAppeared(s.list.shownCount(a) - 1, a); }

EditorAnswer censused() {
  EditorAnswer a = rows(3, 3);
  a.scopeCounts = {{"/code", 2, {}}, {"/home", 1, {}}};
  a.filterKeyCounts = {{"status", 3, {}}, {"pinned", 1, {}}};
  a.filterValueCounts["status"] = {{"open", 2, {FilterValue::string("open"), FilterValue::string("Open")}},
                                   {"done", 1, {}}};
  return a;
}

}  // namespace

TEST(MemoriesFace, CountLineSortWordsAndStateTexts) {
  EditorAsk plain, scoped, termed;
  scoped.scopes = {"/code"};
  termed.term = "tax";
  EXPECT_EQ(MS::countLine(plain, 1, 1), "1 memory");
  EXPECT_EQ(MS::countLine(plain, 0, 0), "0 memories");
  EXPECT_EQ(MS::countLine(scoped, 3, 40), "3 of 40");
  // The live store answers a term with the memories that match it.
  EXPECT_EQ(MS::countLine(termed, 3, 40), "3 of 40 matching \u201Ctax\u201D");
  using S = EditorMemorySort;
  struct Case {
    const char* term;
    std::vector<S> words;
  };
  for (const auto& c : std::vector<Case>{{"   ", {S::newest, S::oldest}},
                                         {"+-*", {S::newest, S::oldest}},
                                         {"\xC3\xA9\xC3\xA9 x!", {S::relevance, S::newest, S::oldest}}}) {
    EditorAsk a;
    a.term = c.term;
    EXPECT_EQ(MS::sortWords(a), c.words) << c.term;
  }
  auto pending = rows(0, 0), warming = rows(2, 2), failed = rows(0, 0);
  pending.state.kind = EditorAnswerState::Case::pending;
  warming.state.kind = EditorAnswerState::Case::warming;
  failed.state = EditorAnswerState::failed("The store is locked.");
  EXPECT_EQ(MS::stateStrip(pending), "Reading your memories\xE2\x80\xA6");
  EXPECT_FALSE(MS::stateStrip(rows(2, 2)).has_value());
  EXPECT_NE(MS::stateStrip(warming)->find("the index is still building"), std::string::npos);
  EXPECT_FALSE(MS::emptyText(warming, plain).has_value());
  EXPECT_EQ(MS::stateStrip(failed), "The store is locked.");
  EXPECT_FALSE(MS::emptyText(failed, plain).has_value());
  EXPECT_EQ(MS::emptyText(rows(0, 0), plain), "Nothing here yet.");
  EXPECT_EQ(MS::emptyText(rows(0, 0), termed), "Nothing matches \xE2\x80\x9Ctax\xE2\x80\x9D.");
  auto unsearchable = rows(0, 0);
  unsearchable.unsearchable = true;
  EditorAsk bee;
  bee.term = "\xF0\x9F\x90\x9D";
  EXPECT_EQ(MS::emptyText(unsearchable, bee),
            "Search finds words and numbers; \xE2\x80\x9C\xF0\x9F\x90\x9D\xE2\x80\x9D holds neither, so nothing is listed.");
}

// Scrolling to the last shown card pages in a step more, up to the total, and every
// change of the visible count asks the store for 12 rows beyond it, never under 50.
TEST(MemoriesFace, ScrollingToTheLastCardPagesAndRaisesTheLimit) {
  {
    Shell s;
    const auto a = rows(50, 30);
    s.list.cardAppeared(5, a);  // not the last card
    EXPECT_EQ(s.list.visibleCount(), 12);
    scrollToEnd(s, a);
    EXPECT_EQ(s.list.visibleCount(), 24);
    scrollToEnd(s, a);
    EXPECT_EQ(s.list.visibleCount(), 30);
    scrollToEnd(s, a);
    EXPECT_EQ(s.list.visibleCount(), 30);
    EXPECT_EQ(s.limits(), (std::vector<std::int64_t>{50, 50}));
  }
  {
    Shell s;
    scrollToEnd(s, rows(12, 12));
    EXPECT_EQ(s.list.visibleCount(), 12);
    EXPECT_TRUE(s.writes.empty());
  }
  {
    Shell s;
    auto a = rows(50, 200);
    for (int i = 0; i < 4; ++i) {
      scrollToEnd(s, a);
      a = rows(s.ask.limit, 200);  // the store answers the raised limit
    }
    EXPECT_EQ(s.list.visibleCount(), 60);
    EXPECT_EQ(s.limits(), (std::vector<std::int64_t>{50, 50, 60, 72}));
    EXPECT_EQ(s.list.shownCount(a), 60);
  }
  // End reaches the last memory in one press, however long the list; at the end, or
  // on a list that shows everything, it asks for nothing more.
  struct EndCase {
    std::int64_t total;
    std::int64_t visible;  // after End
    std::vector<std::int64_t> limits;
  };
  for (const auto& c : {EndCase{12'000, 12'000, {12'012}}, EndCase{30, 30, {50}}, EndCase{12, 12, {}}}) {
    Shell s;
    s.list.toEnd(rows(12, c.total));
    EXPECT_EQ(s.list.visibleCount(), c.visible) << c.total;
    EXPECT_EQ(s.limits(), c.limits) << c.total;
    s.list.toEnd(rows(c.visible, c.total));
    EXPECT_EQ(s.limits(), c.limits) << "a second press at the end: " << c.total;
  }
}

// A card's title is one line of bounded length: an untitled memory of 32,000 characters
// is one card of a line, not a card that fills the list; a title that fits is kept whole.
TEST(MemoriesFace, ACardsTitleIsOneBoundedLine) {
  const std::string longText(32'000, 'x');
  const std::string persian = "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85";  // with a ZWNJ
  struct Case {
    std::string title;
    std::string shown;
  };
  const Case cases[] = {
      {"Release checklist", "Release checklist"},
      {persian, persian},
      {"first line\nsecond line", "first line second line"},
      {longText, std::string(MS::titleCharacters, 'x') + "\xE2\x80\xA6"},
      {std::string(MS::titleCharacters, 'y'), std::string(MS::titleCharacters, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(MS::cardTitle(c.title), c.shown) << c.title.substr(0, 40);
}

TEST(MemoriesFace, AskChangesResetPagingAndATypeChangeClosesThePanel) {
  struct Case {
    const char* name;
    std::function<void(EditorAsk&)> change;
    bool closesPanel;
  };
  const Case cases[] = {
      {"sort", [](EditorAsk& a) { a.sort = EditorMemorySort::oldest; }, false},
      {"term", [](EditorAsk& a) { a.term = "tax"; }, false},
      {"scopes", [](EditorAsk& a) { a.scopes = {"/code"}; }, false},
      {"filters", [](EditorAsk& a) { a.filters["status"] = {EditorPick::of("open")}; }, false},
      {"type", [](EditorAsk& a) { a.type = "recipe"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell s;
    auto a = rows(72, 200);
    for (int i = 0; i < 4; ++i) scrollToEnd(s, a);
    ASSERT_EQ(s.list.visibleCount(), 60);
    s.list.pressChip("scope");
    s.writes.clear();
    c.change(s.ask);
    s.list.askChanged(s.ask);
    EXPECT_EQ(s.list.visibleCount(), 12);
    EXPECT_EQ(s.limits(), std::vector<std::int64_t>{50});
    EXPECT_EQ(s.list.openPanel().has_value(), !c.closesPanel);
  }
  Shell s;  // a reset that finds 12 already writes nothing
  s.ask.sort = EditorMemorySort::oldest;
  s.list.askChanged(s.ask);
  s.ask.limit = 70;  // a change of the limit alone is no reset
  s.list.askChanged(s.ask);
  EXPECT_TRUE(s.writes.empty());
}

TEST(MemoriesFace, ChipBarPanelsAndPicks) {
  Shell s;
  const auto a = censused();
  auto bar = s.list.bar(a);
  ASSERT_EQ(bar.chips.size(), 3u);  // the scope chip, then one per key in the answer's order
  EXPECT_EQ(bar.chips[0].key, "scope");
  EXPECT_TRUE(bar.chips[0].scope);
  EXPECT_EQ(bar.chips[1].key, "status");
  EXPECT_EQ(bar.chips[2].key, "pinned");
  EXPECT_TRUE(bar.chips[2].rows.empty());  // a key without value counts: an empty panel
  EXPECT_FALSE(bar.clear);

  s.list.toggleScope("/code");
  s.list.toggleFilter("status", "open", a);
  s.list.toggleFilter("status", "done", a);
  bar = s.list.bar(a);
  EXPECT_TRUE(bar.clear);
  EXPECT_EQ(bar.chips[0].pickCount, 1);
  EXPECT_EQ(bar.chips[0].rows, (std::vector<MemoriesChip::Row>{{"/code", 2, true}, {"/home", 1, false}}));
  EXPECT_EQ(bar.chips[1].pickCount, 2);
  // A pick takes the members counted under its label, or the label itself.
  const auto& picks = s.ask.filters.at("status");
  EXPECT_EQ(picks.count(EditorPick::of("open", {FilterValue::string("open"), FilterValue::string("Open")})), 1u);
  EXPECT_EQ(picks.count(EditorPick::of("done", {FilterValue::string("done")})), 1u);

  // Unpicking compares names only, even when the counts now list other members.
  auto moved = a;
  moved.filterValueCounts["status"][0].members = {FilterValue::string("OPEN")};
  s.list.toggleFilter("status", "open", moved);
  s.list.toggleFilter("status", "done", moved);
  EXPECT_EQ(s.ask.filters.count("status"), 0u) << "an emptied key is removed, never stored empty";

  s.list.toggleFilter("status", "open", a);
  s.writes.clear();
  s.list.clearAll();
  ASSERT_EQ(s.writes.size(), 2u);
  EXPECT_TRUE(s.writes[0].filters.empty());
  EXPECT_FALSE(s.writes[0].scopes.empty()) << "filters first, then scopes";
  EXPECT_TRUE(s.writes[1].scopes.empty());

  s.list.toggleScope("/home");
  s.list.toggleFilter("status", "done", a);
  s.list.clearFilter("status");
  EXPECT_TRUE(s.ask.filters.empty());
  EXPECT_EQ(s.ask.scopes, std::set<std::string>{"/home"});
  s.list.clearScopes();
  EXPECT_FALSE(s.ask.hasChips());

  // The open panel: one chip at a time; its chip again, or a dismissal, closes it.
  s.list.pressChip("status");
  EXPECT_EQ(s.list.openPanel(), "status");
  s.list.pressChip("scope");
  EXPECT_EQ(s.list.openPanel(), "scope");
  s.list.pressChip("scope");
  EXPECT_FALSE(s.list.openPanel().has_value());
  s.list.pressChip("pinned");
  s.list.dismissPanel();
  EXPECT_FALSE(s.list.openPanel().has_value());
}
