// The design benches, offscreen: each bench's candidates driven by clicks, keys and
// toggles, a table per bench, and one picture per bench window for review
// (QUORVAN_VIEW_SHOTS, in the build tree). The sample rules underneath are checked on
// their own first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTest>

#include "BenchControls.h"
#include "BenchFilters.h"
#include "BenchRows.h"
#include "BenchSearch.h"
#include "BenchWindows.h"
#include "BenchWorkbench.h"
#include "QuorvanWidgets/AdaptiveGrid.h"
#include "QuorvanWidgets/EmphasisLabel.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/Theme.h"
#include "BenchData.h"
#include "QuorvanWidgets/ChoiceGroup.h"
#include "QuorvanWidgets/FaceButton.h"
#include "QuorvanWidgets/NumberPager.h"
#include "QuorvanWidgets/PopoverPanel.h"
#include "QuorvanWidgets/PullDown.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SwitchToggle.h"
#include "QuorvanWidgets/TokenField.h"

namespace {

using namespace quorvan::settings;
using namespace quorvan::settings::bench;
using quorvan::widgets::ChoiceGroup;
using quorvan::widgets::FaceButton;
using quorvan::widgets::PullDown;

void shoot(QWidget& root, const char* name, QSize size) {
  root.resize(size);
  root.show();
  QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
  root.grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromUtf8(name) + ".png");
}

template <typename T = QWidget>
T* find(QWidget& root, const QString& path) {
  // Names may hold slashes themselves ("/quorvan"): the longest name that exists wins.
  const QStringList parts = path.split('/');
  QWidget* at = &root;
  for (qsizetype i = 0; i < parts.size();) {
    QWidget* next = nullptr;
    qsizetype used = 0;
    for (qsizetype j = parts.size(); j > i && !next; --j) {
      next = at->findChild<QWidget*>(parts.mid(i, j - i).join('/'));
      used = j;
    }
    if (!next) return nullptr;
    at = next;
    i = used;
  }
  return dynamic_cast<T*>(at);
}

void click(QWidget& root, const QString& path) {
  QApplication::processEvents();
  auto* w = find(root, path);
  ASSERT_NE(w, nullptr) << path.toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() - 2, w->height() / 2));
}
QString faceOf(QWidget& root, const QString& path) {
  auto* b = find<FaceButton>(root, path);
  return b ? b->faceText() : QStringLiteral("<missing %1>").arg(path);
}
QStringList menuItems(QWidget& root, const QString& path) {
  QStringList out;
  for (QAction* a : find<PullDown>(root, path)->menu()->actions())
    if (!a->isSeparator()) out << a->text();
  return out;
}
void choose(QWidget& root, const QString& path, const QString& item) {
  for (QAction* a : find<PullDown>(root, path)->menu()->actions())
    if (a->text() == item) return a->trigger();
  ADD_FAILURE() << "no item " << item.toStdString() << " in " << path.toStdString();
}
bool lit(QWidget& root, const QString& path) {
  return find<FaceButton>(root, path)->face().fill == quorvan::widgets::Roles::accent(0.15);
}

// One scenario: what the user does to a fresh bench and what it must show after.
template <typename Root>
struct Case {
  const char* name;
  std::function<void(Root&)> run;
};

template <typename Root>
void runCases(const std::vector<Case<Root>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    root.resize(900, 900);
    root.show();
    c.run(root);
  }
}

TEST(ControlsBench, CandidatesKeepTheirOwnState) {
  runCases<ControlsBenchRoot>({
      {"single pickers start on their first picks and never toggle off",
       [](ControlsBenchRoot& r) {
         const std::pair<const char*, const char*> starts[] = {
             {"FilledPills", "tickets"}, {"OutlinedPills", "notes"}, {"segments", "notes"},
             {"UnderlinedTabs", "decisions"}, {"HuePerType", "decisions"}, {"HighContrastCapsules", "notes"},
             {"capsules", "contacts"}, {"RadioRows", "notes"}, {"IconTiles", "tickets"},
             {"CountTiles", "tickets"}, {"ranges", "30 days"}};
         for (const auto& [name, first] : starts) EXPECT_EQ(find<ChoiceGroup>(r, name)->picked(), first) << name;
         click(r, "FilledPills/tickets");
         EXPECT_EQ(find<ChoiceGroup>(r, "FilledPills")->picked(), "tickets");
         click(r, "FilledPills/contacts");
         EXPECT_EQ(find<ChoiceGroup>(r, "FilledPills")->picked(), "contacts");
         EXPECT_EQ(find<ChoiceGroup>(r, "OutlinedPills")->picked(), "notes");
         click(r, "RadioRows/decisions");
         EXPECT_EQ(find<ChoiceGroup>(r, "RadioRows")->picked(), "decisions");
         click(r, "IconTiles/notes");
         EXPECT_EQ(find<ChoiceGroup>(r, "CountTiles")->picked(), "tickets");
       }},
      {"tabs and tiles show each type's count by position",
       [](ControlsBenchRoot& r) {
         EXPECT_EQ(faceOf(r, "UnderlinedTabs/notes"), "notes 180");
         EXPECT_EQ(faceOf(r, "CountTiles/contacts"), "12 contacts");
         EXPECT_EQ(faceOf(r, "RadioRows/tickets"), "tickets 168");
       }},
      {"checkbox rows toggle, switch rows flip only by the switch",
       [](ControlsBenchRoot& r) {
         auto* boxes = find<ChoiceGroup>(r, "CheckboxFacets");
         EXPECT_EQ(boxes->chosen(), QSet<QString>{"tickets"});
         click(r, "CheckboxFacets/tickets");
         EXPECT_TRUE(boxes->chosen().isEmpty());
         click(r, "CheckboxFacets/tickets");
         EXPECT_EQ(boxes->chosen(), QSet<QString>{"tickets"});
         auto* notes = find<QAbstractButton>(r, "SwitchRows/notes");
         EXPECT_TRUE(notes->isChecked());
         EXPECT_FALSE(find<QAbstractButton>(r, "SwitchRows/decisions")->isChecked());
         QTest::mouseClick(notes, Qt::LeftButton);
         EXPECT_FALSE(notes->isChecked());
         EXPECT_EQ(boxes->chosen(), QSet<QString>{"tickets"});
       }},
      {"removable tokens go one by one to a reset that brings all three back",
       [](ControlsBenchRoot& r) {
         for (const char* t : {"status: queued", "tickets", "/quorvan"}) {
           EXPECT_EQ(find(r, "RemovableTokens/reset"), nullptr);
           click(r, QString("RemovableTokens/") + t);
           QApplication::processEvents();
         }
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         click(r, "RemovableTokens/reset");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         for (const char* t : {"tickets", "status: queued", "/quorvan"}) EXPECT_NE(find(r, QString("RemovableTokens/") + t), nullptr);
         EXPECT_EQ(find(r, "RemovableTokens/reset"), nullptr);
       }},
      {"the token field drops a token on a click on its text and Return makes none",
       [](ControlsBenchRoot& r) {
         auto* field = find<quorvan::widgets::TokenField>(r, "TokenSearchField");
         QTest::mouseClick(field->tokenButton("tickets"), Qt::LeftButton, {}, QPoint(4, 6));
         EXPECT_EQ(field->tokens(), QStringList{"status: queued"});
         QTest::keyClicks(field->edit(), "status: shipped");
         QTest::keyClick(field->edit(), Qt::Key_Return);
         EXPECT_EQ(field->tokens(), QStringList{"status: queued"});
         EXPECT_EQ(field->text(), "status: shipped");
       }},
      {"suggestions show while there is text, all three whatever it says",
       [](ControlsBenchRoot& r) {
         auto* edit = find<QLineEdit>(r, "SearchWithSuggestions/field");
         auto* panel = find(r, "SearchWithSuggestions/suggestions");
         EXPECT_EQ(edit->text(), "que");
         EXPECT_TRUE(panel->isVisibleTo(&r));
         edit->setText("zzz");
         EXPECT_TRUE(panel->isVisibleTo(&r));
         edit->clear();
         EXPECT_FALSE(panel->isVisibleTo(&r));
       }},
      {"the trail cuts back to a clicked step and resets to three",
       [](ControlsBenchRoot& r) {
         click(r, "QuorvanTrail/status: queued");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(find(r, "QuorvanTrail/reset"), nullptr);
         click(r, "QuorvanTrail/tickets");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(find(r, "QuorvanTrail/status: queued"), nullptr);
         EXPECT_NE(find(r, "QuorvanTrail/reset"), nullptr);
         click(r, "QuorvanTrail/all memories");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(find(r, "QuorvanTrail/tickets"), nullptr);
         click(r, "QuorvanTrail/reset");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_NE(find(r, "QuorvanTrail/status: queued"), nullptr);
         EXPECT_EQ(find(r, "QuorvanTrail/reset"), nullptr);
       }},
      {"menus: the split halves are independent, the borderless menu empties, the chip never does",
       [](ControlsBenchRoot& r) {
         choose(r, "SplitKeyValue/key", "phase");
         EXPECT_EQ(faceOf(r, "SplitKeyValue/key"), "phase");
         EXPECT_EQ(faceOf(r, "SplitKeyValue/value"), "queued");
         EXPECT_EQ(faceOf(r, "BorderlessMenu/type"), "type");
         choose(r, "BorderlessMenu/type", "tickets");
         EXPECT_EQ(faceOf(r, "BorderlessMenu/type"), "tickets");
         choose(r, "BorderlessMenu/type", "Any type");
         EXPECT_EQ(faceOf(r, "BorderlessMenu/type"), "type");
         EXPECT_EQ(menuItems(r, "ChipThatOpens/status"), (QStringList{"queued", "building", "shipped", "on-hold"}));
         EXPECT_EQ(faceOf(r, "ChipThatOpens/track"), "track: ingest");
         choose(r, "ChipThatOpens/track", "daemon");
         EXPECT_EQ(faceOf(r, "ChipThatOpens/track"), "track: daemon");
         auto* popup = find<QComboBox>(r, "BorderedPopup/type");
         EXPECT_EQ(popup->currentText(), "tickets");
         popup->setCurrentText("notes");
         EXPECT_EQ(popup->width(), 170);
       }},
  });
}

TEST(FiltersBench, ChipsMenusAndFlags) {
  runCases<FiltersBenchRoot>({
      {"chips open as the table says",
       [](FiltersBenchRoot& r) {
         EXPECT_EQ(faceOf(r, "A1CollapsingChip/status"), "status: queued +1");
         EXPECT_TRUE(lit(r, "A1CollapsingChip/status"));
         EXPECT_FALSE(lit(r, "A1CollapsingChip/track"));
         EXPECT_EQ(faceOf(r, "A2FullListChip/status"), "status: queued, building");
         EXPECT_EQ(faceOf(r, "A3BadgeChip/status"), "status 3");
         EXPECT_EQ(faceOf(r, "A3BadgeChip/kind"), "kind 1");
         EXPECT_EQ(faceOf(r, "A5Popover/status"), "status 2");
         EXPECT_EQ(menuItems(r, "A1CollapsingChip/status").first(), "Any status");
         EXPECT_EQ(menuItems(r, "A1CollapsingChip/status").at(1), "shipped   74");
       }},
      {"menu toggles follow list order; the fixed empty key ignores them",
       [](FiltersBenchRoot& r) {
         choose(r, "A1CollapsingChip/status", "shipped   74");
         EXPECT_EQ(faceOf(r, "A1CollapsingChip/status"), "status: shipped +2");
         EXPECT_EQ(faceOf(r, "A2FullListChip/status"), "status: queued, building");
         choose(r, "A1CollapsingChip/kind", "bench   3");
         EXPECT_EQ(faceOf(r, "A1CollapsingChip/kind"), "kind");
         EXPECT_FALSE(lit(r, "A1CollapsingChip/kind"));
         choose(r, "A3BadgeChip/status", "Any status");
         EXPECT_EQ(faceOf(r, "A3BadgeChip/status"), "status");
         EXPECT_FALSE(lit(r, "A3BadgeChip/status"));
         EXPECT_EQ(faceOf(r, "A3BadgeChip/kind"), "kind 1");
         choose(r, "A2FullListChip/status", "queued   45");
         choose(r, "A2FullListChip/status", "building   6");
         EXPECT_FALSE(lit(r, "A2FullListChip/status"));
       }},
      {"inline unfolding: one key at a time, pills toggle without folding",
       [](FiltersBenchRoot& r) {
         auto* statusPills = find(r, "A4InlineUnfold/status fold");
         auto* trackPills = find(r, "A4InlineUnfold/track fold");
         EXPECT_FALSE(statusPills->isVisible());
         click(r, "A4InlineUnfold/status");
         EXPECT_TRUE(statusPills->isVisible());
         EXPECT_EQ(find<ChoiceGroup>(r, "A4InlineUnfold/status fold/status pills")->options().first(), "shipped");
         click(r, "A4InlineUnfold/status fold/status pills/queued");
         EXPECT_FALSE(lit(r, "A4InlineUnfold/status"));
         EXPECT_TRUE(statusPills->isVisible());
         click(r, "A4InlineUnfold/track");
         EXPECT_FALSE(statusPills->isVisible());
         EXPECT_TRUE(trackPills->isVisible());
         click(r, "A4InlineUnfold/track");
         EXPECT_FALSE(trackPills->isVisible());
       }},
      {"with motion on, the unfolding eases in and the folding eases out",
       [](FiltersBenchRoot& r) {
         struct MotionOn {
           MotionOn() { quorvan::widgets::Theme::shared().setReduceMotion(false); }
           ~MotionOn() { quorvan::widgets::Theme::shared().setReduceMotion(true); }
         } motion;
         auto* fold = find(r, "A4InlineUnfold/status fold");
         click(r, "A4InlineUnfold/status");
         EXPECT_TRUE(fold->isVisible());
         EXPECT_LT(fold->maximumWidth(), fold->sizeHint().width());
         // Waits on the animation's end, not on a clock: a loaded machine only delays it.
         EXPECT_TRUE(QTest::qWaitFor([&] { return fold->maximumWidth() == QWIDGETSIZE_MAX; }, 5000));
         EXPECT_GT(fold->width(), fold->sizeHint().width() / 2);
         click(r, "A4InlineUnfold/status");
         EXPECT_TRUE(fold->isVisible());
         EXPECT_TRUE(QTest::qWaitFor([&] { return !fold->isVisible(); }, 5000));
       }},
      {"the popover opens on the chip, clear keeps it open, rows toggle",
       [](FiltersBenchRoot& r) {
         click(r, "A5Popover/status");
         auto* panel = r.findChild<quorvan::widgets::PopoverPanel*>("popover");
         ASSERT_NE(panel, nullptr);
         EXPECT_TRUE(panel->isVisible());
         auto* rows = panel->findChild<ChoiceGroup*>("rows");
         EXPECT_EQ(rows->chosen(), (QSet<QString>{"queued", "building"}));
         QTest::mouseClick(panel->findChild<FaceButton*>("clear"), Qt::LeftButton);
         EXPECT_TRUE(panel->isVisible());
         EXPECT_TRUE(rows->chosen().isEmpty());
         EXPECT_EQ(faceOf(r, "A5Popover/status"), "status");
         QTest::mouseClick(rows->button("retired"), Qt::LeftButton, {}, QPoint(150, 15));
         EXPECT_EQ(faceOf(r, "A5Popover/status"), "status 1");
         click(r, "A5Popover/status");
         EXPECT_TRUE(panel->isVisible());
         panel->close();
         EXPECT_FALSE(panel->isVisible());
         click(r, "A5Popover/status");
         auto* again = r.findChild<quorvan::widgets::PopoverPanel*>("popover");
         ASSERT_NE(again, nullptr);
         EXPECT_TRUE(again->isVisible());
         EXPECT_EQ(again->findChild<ChoiceGroup*>("rows")->chosen(), QSet<QString>{"retired"});
       }},
      {"always-open rows toggle in place, per key",
       [](FiltersBenchRoot& r) {
         auto* status = find<ChoiceGroup>(r, "A6AlwaysOpen/status");
         EXPECT_EQ(status->chosen(), (QSet<QString>{"queued", "building"}));
         QTest::mouseClick(status->button("on-hold"), Qt::LeftButton, {}, QPoint(status->button("on-hold")->width() - 4, 8));
         EXPECT_TRUE(status->chosen().contains("on-hold"));
         EXPECT_EQ(faceOf(r, "A6AlwaysOpen/status/on-hold"), "on-hold 17");
         EXPECT_EQ(find<ChoiceGroup>(r, "A6AlwaysOpen/track")->chosen(), QSet<QString>{"app"});
       }},
      {"flags flip their own state only; the switch's label is no target",
       [](FiltersBenchRoot& r) {
         EXPECT_EQ(find<QLabel>(r, "B1LightingPill/note")->text(), "off");
         click(r, "B1LightingPill/urgent");
         EXPECT_EQ(find<QLabel>(r, "B1LightingPill/note")->text(), "1 memory");
         const auto dotFill = find<FaceButton>(r, "B2DotPill/urgent")->face().fill;
         click(r, "B2DotPill/urgent");
         EXPECT_EQ(find<FaceButton>(r, "B2DotPill/urgent")->face().fill, dotFill);
         click(r, "B3LabelledSwitch/label");
         EXPECT_FALSE(find<QAbstractButton>(r, "B3LabelledSwitch/switch")->isChecked());
         click(r, "B3LabelledSwitch/switch");
         EXPECT_TRUE(find<QAbstractButton>(r, "B3LabelledSwitch/switch")->isChecked());
         EXPECT_EQ(find<QLabel>(r, "B1LightingPill/note")->text(), "1 memory");
       }},
      {"search doors keep their own text; pictures take no clicks",
       [](FiltersBenchRoot& r) {
         auto* e1 = find<QLineEdit>(r, "E1SearchOnly/field/field");
         EXPECT_EQ(e1->placeholderText(), "Search notes");
         QTest::keyClicks(e1, "abc");
         EXPECT_EQ(e1->text(), "abc");
         EXPECT_TRUE(find<QLineEdit>(r, "E2SearchHint/field/field")->text().isEmpty());
         EXPECT_TRUE(find(r, "E3DormantDoor/door")->testAttribute(Qt::WA_TransparentForMouseEvents));
         EXPECT_TRUE(find(r, "C2JumpChip/chip")->testAttribute(Qt::WA_TransparentForMouseEvents));
       }},
  });
}

TEST(BenchSamples, RulesUnderTheCandidates) {
  // Chip summaries follow the list's order, never the order chosen.
  EXPECT_EQ(collapsed(FilterBenchData::status(), {"building", "queued"}).first, "queued");
  EXPECT_EQ(collapsed(FilterBenchData::status(), {"building", "queued"}).more, 1u);
  EXPECT_EQ(collapsed(FilterBenchData::status(), {"queued"}).more, 0u);
  EXPECT_EQ(fullList(FilterBenchData::status(), {"queued", "building", "shipped", "on-hold", "retired"}),
            "shipped, queued, on-hold, building, retired");
  EXPECT_TRUE(picks(FilterBenchData::status(), {"not-a-value"}).empty());
  EXPECT_EQ(unfoldAfterClick("", "status"), "status");
  EXPECT_EQ(unfoldAfterClick("status", "track"), "track");
  EXPECT_EQ(unfoldAfterClick("track", "track"), "");

  EXPECT_EQ(filterWords({{"status", "queued"}, {"track", "app"}}), "status queued   \u00B7   track app");
  EXPECT_EQ(filterWords({{"status", "locked"}}), "status locked");
  EXPECT_EQ(filterWords({}), "");
  const auto& first = RowsBenchData::memories();
  const auto& again = RowsBenchData::memories();
  ASSERT_EQ(first.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(first[i].id, again[i].id);
  EXPECT_TRUE(first[4].filters.empty());

  std::int64_t shown = 20;
  for (int i = 0; i < 8; ++i) shown = loadMore(shown, 20, 168);
  EXPECT_EQ(shown, 168);
  EXPECT_EQ(loadMore(168, 20, 168), 168);
  EXPECT_EQ(cutTrail({"all memories", "tickets", "status: queued"}, 0), std::vector<std::string>{"all memories"});
  EXPECT_EQ(cutTrail({"all memories", "tickets"}, 1).size(), 2u);
}

TEST(BenchSamples, SearchCounts) {
  struct Row {
    const char* term;
    std::vector<std::int64_t> rows, scopes;
  };
  const std::vector<Row> table = {
      {"", {10, 10, 5, 3}, {3, 4, 5, 14}},
      {"screens", {1, 0, 1, 0}, {0, 1, 0, 0}},
      {"Screens", {1, 0, 1, 0}, {0, 1, 0, 0}},
      {"notes", {1, 0, 0, 0}, {0, 0, 0, 0}},
      {"work", {0, 0, 0, 0}, {0, 0, 1, 1}},
      {"/", {0, 0, 0, 0}, {1, 1, 1, 1}},
      {"bike release", {1, 0, 0, 0}, {0, 0, 0, 0}},
      {"postgres", {0, 0, 1, 0}, {0, 0, 0, 1}},
      {" ", {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"a", {5, 4, 2, 3}, {1, 3, 3, 3}},
      {"zzz", {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.term);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(SearchBenchData::matches(r.term, SearchBenchData::rows()[i]), r.rows[i]) << i;
      EXPECT_EQ(SearchBenchData::matches(r.term, SearchBenchData::scopes()[i]), r.scopes[i]) << i;
    }
  }
  EXPECT_EQ(SearchBenchData::total(""), 28);
  EXPECT_EQ(SearchBenchData::total("screens"), 2);
  EXPECT_EQ(SearchBenchData::total(" "), 4);
}

TEST(RowsBench, Highlighted) {
  struct Row {
    const char* text;
    const char* term;
    std::vector<std::pair<const char*, bool>> runs;  // text, emphasised
  };
  const std::vector<Row> table = {
      {"Staging database is retired", "", {{"Staging database is retired", false}}},
      {"Staging database is retired", "database", {{"Staging ", false}, {"database", true}, {" is retired", false}}},
      {"Staging database is retired", "DATABASE", {{"Staging ", false}, {"database", true}, {" is retired", false}}},
      {"abab", "ab", {{"", false}, {"ab", true}, {"", false}, {"ab", true}, {"", false}}},
      {"aaa", "aa", {{"", false}, {"aa", true}, {"a", false}}},
      {"short", "longer than the text", {{"short", false}}},
      {"caf\u00E9", "cafe", {{"caf\u00E9", false}}},
      {"cafe\u0301", "caf\u00E9", {{"", false}, {"caf\u00E9", true}, {"", false}}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.text);
    const auto runs = highlighted(QString::fromUtf8(r.text), QString::fromUtf8(r.term), Qt::red);
    ASSERT_EQ(runs.size(), r.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, QString::fromUtf8(r.runs[i].first)) << i;
      EXPECT_EQ(runs[i].bold, r.runs[i].second) << i;
    }
  }
}

int rowsIn(QWidget& root, const char* name) {
  QApplication::processEvents();  // rows added to a shown page are shown by a posted event
  auto* holder = find(root, name);
  int n = 0;
  for (auto* w : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if ((w->objectName() == "card" || w->objectName() == "row") && !w->isHidden()) ++n;
  return n;
}

TEST(RowsBench, SearchRowsFollowTheTermAndPagersClamp) {
  runCases<RowsBenchRoot>({
      {"the seeded term narrows the first two and leaves the third whole",
       [](RowsBenchRoot& r) {
         EXPECT_EQ(r.term(), "database");
         EXPECT_EQ(rowsIn(r, "S1"), 3);
         EXPECT_EQ(rowsIn(r, "S2"), 3);
         EXPECT_EQ(rowsIn(r, "S3"), 5);
       }},
      {"typing redraws the search rows only; a miss says so with the term as typed",
       [](RowsBenchRoot& r) {
         const int cardsBefore = rowsIn(r, "A1");
         auto* field = find<QLineEdit>(r, "searchBox/field");
         field->clear();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(rowsIn(r, "S1"), 5);
         EXPECT_EQ(find(r, "S1/nothing"), nullptr);
         QTest::keyClicks(field, "Zz Q");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(rowsIn(r, "S1"), 0);
         EXPECT_EQ(find<QLabel>(r, "S1/nothing")->text(), "Nothing matches \"Zz Q\".");
         EXPECT_EQ(find<QLabel>(r, "S2/nothing")->text(), "Nothing matches \"Zz Q\".");
         EXPECT_EQ(rowsIn(r, "S3"), 5);
         EXPECT_EQ(find(r, "S3/nothing"), nullptr);
         EXPECT_EQ(rowsIn(r, "A1"), cardsBefore);
         r.setTerm(" ");
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(rowsIn(r, "S2"), 5);
         r.setTerm("lumen");  // only in scopes and filters: no match
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(rowsIn(r, "S1"), 0);
       }},
      {"the numbered pager clamps and jumps; load more stops at the total",
       [](RowsBenchRoot& r) {
         auto* pager = find<quorvan::widgets::NumberPager>(r, "P1");
         QTest::mouseClick(pager->previous(), Qt::LeftButton);
         EXPECT_EQ(pager->page(), 1);
         QTest::mouseClick(pager->number(4), Qt::LeftButton);
         EXPECT_EQ(pager->page(), 4);
         QTest::mouseClick(pager->next(), Qt::LeftButton);
         QTest::mouseClick(pager->next(), Qt::LeftButton);
         QTest::mouseClick(pager->next(), Qt::LeftButton);
         EXPECT_EQ(pager->page(), 6);
         auto* count = find<QLabel>(r, "P2/count");
         EXPECT_EQ(count->text(), "Showing 20 of 168");
         for (int i = 0; i < 9; ++i) click(r, "P2/load");
         EXPECT_EQ(count->text(), "Showing 168 of 168");
         EXPECT_EQ(r.term(), "database");
       }},
  });
}

TEST(SearchBench, EachCandidateNarrowsItsOwnRail) {
  runCases<SearchBenchRoot>({
      {"every rail opens on the full totals",
       [](SearchBenchRoot& r) {
         for (const char* name : {"S1Classic", "S4Capsule", "S9FocusRing", "S12WithScopes"}) {
           auto* rail = find<MiniRail>(r, QString(name) + "/rail");
           ASSERT_NE(rail, nullptr) << name;
           EXPECT_EQ(rail->countOf("notes"), "10");
           EXPECT_EQ(rail->countOf("contacts"), "3");
         }
         EXPECT_EQ(find<MiniRail>(r, "S12WithScopes/rail")->countOf("/work/lumen"), "14");
         EXPECT_EQ(find<MiniRail>(r, "S1Classic/rail")->countOf("/work/lumen"), "");
         EXPECT_EQ(find<MiniRail>(r, "S12WithScopes/rail")->height(), 400);
         EXPECT_EQ(find<MiniRail>(r, "S1Classic/rail")->height(), 250);
         EXPECT_EQ(find<QLineEdit>(r, "S7CountingPlaceholder/field")->placeholderText(), "Search 28 memories");
       }},
      {"typing narrows that rail only, dimming rows in place",
       [](SearchBenchRoot& r) {
         QTest::keyClicks(find<QLineEdit>(r, "S4Capsule/field"), "Screens");
         auto* rail = find<MiniRail>(r, "S4Capsule/rail");
         EXPECT_EQ(rail->countOf("notes"), "1");
         EXPECT_EQ(rail->countOf("tickets"), "0");
         EXPECT_TRUE(rail->dimmed("tickets"));
         EXPECT_FALSE(rail->dimmed("notes"));
         EXPECT_EQ(find<MiniRail>(r, "S1Classic/rail")->countOf("notes"), "10");
         QTest::keyClicks(find<QLineEdit>(r, "S12WithScopes/field"), "/work");
         EXPECT_EQ(find<MiniRail>(r, "S12WithScopes/rail")->countOf("/work"), "1");
         EXPECT_EQ(find<MiniRail>(r, "S12WithScopes/rail")->countOf("/personal"), "0");
       }},
      {"the total line counts the types, and says the whole when empty",
       [](SearchBenchRoot& r) {
         auto* field = find<QLineEdit>(r, "S10FieldPlusTotal/field");
         auto* total = find<QLabel>(r, "S10FieldPlusTotal/total");
         EXPECT_EQ(total->text(), "28 memories");
         const std::pair<const char*, const char*> table[] = {
             {"screens", "2 matching"}, {"zzz", "0 matching"}, {" ", "4 matching"}, {"", "28 memories"}};
         for (const auto& [term, line] : table) {
           field->setText(term);
           EXPECT_EQ(total->text(), line) << term;
         }
       }},
      {"the focus ring shows only while the field has focus",
       [](SearchBenchRoot& r) {
         auto* field = find<quorvan::widgets::TokenField>(r, "S9FocusRing/box");
         auto* other = find<QLineEdit>(r, "S1Classic/field");
         r.activateWindow();
         EXPECT_FALSE(field->hasFocusRing());
         field->edit()->setFocus();
         QApplication::processEvents();
         EXPECT_TRUE(field->hasFocusRing());
         other->setFocus();
         QApplication::processEvents();
         EXPECT_FALSE(field->hasFocusRing());
       }},
  });
  EXPECT_EQ(quorvan::widgets::AdaptiveGrid::columnsFor(922, 290, 26), 3);
  EXPECT_EQ(quorvan::widgets::AdaptiveGrid::columnsFor(921, 290, 26), 2);
  EXPECT_EQ(quorvan::widgets::AdaptiveGrid::columnsFor(606, 290, 26), 2);
  EXPECT_EQ(quorvan::widgets::AdaptiveGrid::columnsFor(605, 290, 26), 1);
}

TEST(Workbench, SheetsAndColumn) {
  WorkbenchRoot root;
  root.resize(1200, 680);
  root.show();
  // Five groups in their declared order, the live one marked; two matches in each.
  for (const char* raw : {"bold", "bright", "tint", "underline", "pill"}) {
    auto* group = find(root, QString("HighlightSheet/") + raw);
    ASSERT_NE(group, nullptr) << raw;
    const QString expected = QString(raw).toUpper() + (QString(raw) == "bright" ? QString::fromUtf8("   \u2190 live") : "");
    EXPECT_EQ(find<QLabel>(*group, "label")->text(), expected);
    auto* plainRow = find(*group, "row");
    auto* selectedRow = find(*group, "selected");
    EXPECT_EQ(dynamic_cast<quorvan::widgets::EmphasisLabel*>(plainRow->findChild<QWidget*>("title"))->emphasisedTexts(),
              QStringList{"Quorv"});
    EXPECT_TRUE(dynamic_cast<quorvan::widgets::EmphasisLabel*>(plainRow->findChild<QWidget*>("subtitle"))->emphasisedTexts().isEmpty());
    EXPECT_EQ(dynamic_cast<quorvan::widgets::EmphasisLabel*>(selectedRow->findChild<QWidget*>("subtitle"))->emphasisedTexts(),
              QStringList{"quorv"});
    EXPECT_LE(plainRow->width(), 560);
  }
  // Thirteen roles, every candidate either a known symbol or a plain-text glyph.
  const auto& roles = IconSheet::roles();
  ASSERT_EQ(roles.size(), 13u);
  EXPECT_EQ(roles[0].candidates.size(), 12u);
  for (const auto& role : roles)
    for (const char* c : role.candidates)
      EXPECT_TRUE(QString(c).startsWith("TEXT:") || quorvan::widgets::SymbolIcons::known(c)) << c;
  EXPECT_NE(find(root, "IconSheet/Scope \u2014 a place, not a folder/TEXT:/"), nullptr);
  // Every drawing in the symbol table is an SVG the renderer accepts; an unknown name has none.
  for (const auto& name : quorvan::widgets::SymbolIcons::names()) {
    const auto svg = quorvan::widgets::SymbolIcons::svg(name, Qt::black, Qt::white);
    ASSERT_TRUE(svg.has_value()) << name;
    EXPECT_TRUE(QSvgRenderer(QByteArray::fromStdString(*svg)).isValid()) << name;
  }
  EXPECT_FALSE(quorvan::widgets::SymbolIcons::svg("no.such.symbol", Qt::black, Qt::white).has_value());
  EXPECT_EQ(find<QLabel>(root, "components/empty")->text(), "No components locked yet");
  EXPECT_EQ(find(root, "components")->width(), 220);
  root.resize(600, 400);
  EXPECT_GE(root.width(), 980);
  shoot(root, "workbench", {1200, 680});
}

TEST(BenchWindows, FiveRootsInTheWorldMenusOrder) {
  QStringList titles;
  for (const auto& w : benchWindows()) {
    titles << w.title;
    std::unique_ptr<QWidget> root(w.makeRoot());
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_FALSE(root->objectName().isEmpty());
  }
  EXPECT_EQ(titles, (QStringList{"Workbench", "Controls Bench", "Filters Bench", "Search Bench", "Rows Bench"}));
}

TEST(ControlsBench, Picture) {
  ControlsBenchRoot root;
  shoot(root, "controls-bench", {780, 900});
  root.widget()->resize(780, root.widget()->sizeHint().height());
  root.widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/controls-bench-page.png"));
}

TEST(FiltersBench, Picture) {
  FiltersBenchRoot root;
  shoot(root, "filters-bench", {820, 940});
  root.widget()->resize(820, root.widget()->sizeHint().height());
  root.widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/filters-bench-page.png"));
}

TEST(SearchBench, Picture) {
  SearchBenchRoot root;
  shoot(root, "search-bench", {1080, 900});
}

TEST(RowsBench, Picture) {
  RowsBenchRoot root;
  shoot(root, "rows-bench", {980, 940});
  root.widget()->resize(980, root.widget()->heightForWidth(980) > 0 ? root.widget()->heightForWidth(980)
                                                                       : root.widget()->sizeHint().height());
  root.widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/rows-bench-page.png"));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Changes that would ease in (the unfolding chip row) land at once here.
  quorvan::widgets::Theme::shared().setReduceMotion(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
