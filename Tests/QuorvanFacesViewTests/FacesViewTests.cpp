#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

#include "FacesCommon.h"
#include "FacesViews.h"
#include "QuorvanFoundations/WallClock.h"
#include "FakeEditorStore.h"
#include "QuorvanEditorFaces/EditorModsModel.h"
#include "QuorvanWidgets/PopoverPanel.h"
#include "QuorvanWidgets/StyleRoles.h"
#include "QuorvanWidgets/SymbolIcons.h"
#include "QuorvanWidgets/SymbolView.h"
#include "ViewSupport.h"

using namespace quorvan::faces;
using namespace quorvan::faces::testing;
using quorvan::editor::testing::FakeEditorStore;

namespace {

EditorTranscript::Line spoken(std::int64_t id, std::string words) { return {id, "Ana", std::move(words), "w", 1.0 * id}; }

std::string png() {
  QImage image(32, 20, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A settled answer of `n` recipe cards under /home, the whole list.
EditorAnswer recipes(int n, const EditorAsk& ask) {
  EditorAnswer a;
  a.state.kind = EditorAnswerState::Case::settled;
  for (int i = 0; i < n; ++i) {
    EditorMemoryHit h;
    h.memory.id = "m:" + std::to_string(i);
    h.memory.title = "Recipe " + std::to_string(i);
    h.scopeID = "/home";
    a.rows.push_back(h);
  }
  a.total = a.sliceTotal = n;
  a.ask = ask;
  return a;
}

// The memories face opened on a type of three recipes, its asks kept in `ask`.
struct ThreeRecipes {
  FakeEditorStore store = [] {
    FakeEditorStore s;
    s.typeCounts = {{"recipe", 3, {}}};
    return s;
  }();
  EditorAsk ask;
  MemoryFaceView face{store, [this](const std::function<void(EditorAsk&)>& change) { change(ask); }};
  ThreeRecipes() {
    face.setAsk(ask);
    face.openType("recipe");
  }
  // Shows `answer` at `size` and gives the cards' list.
  QListView* show(const EditorAnswer& answer, QSize size) {
    face.resize(size);
    face.show();
    face.setAnswer(answer);
    settle();
    return face.cardsView();
  }
};

}  // namespace

TEST(ModsFaceView, BoardCardsOrphansAndReportSheet) {
  FakeEditorStore store;
  ModsFaceView face(store);
  EXPECT_EQ(store.modLoads, 1);
  EXPECT_NE(allText(&face).find("Reading your mods"), std::string::npos);

  EditorModsBoard board;
  board.mods.push_back({"notes", "/code", 3, "Keeps notes tidy.", {"notes/data.md"},
                        {{"digest", "cron 0 9 * * *", true, std::vector<std::string>{"grab"}, 5, "idle"}}});
  EditorModRun ok;
  ok.mod = "notes";
  ok.behavior = "digest";
  ok.trigger = "cron";
  ok.startedAt = quorvan::engine::Instant(1'700'000'000);
  ok.endedAt = quorvan::engine::Instant(1'700'000'125);
  ok.outcome = EditorRunOutcome::from("ok");
  ok.report = "All tidy." + std::string(EditorMods::truncationMark);
  ok.mutations = 3;
  auto orphan = ok;
  orphan.mod = "old";
  orphan.report.reset();
  orphan.outcome = EditorRunOutcome::from("authFailure");
  board.runs = {ok, orphan};
  board.rejected.push_back({"bad", "/", std::nullopt, "no data.md"});
  // A mod whose only behavior was refused says nothing can fire, not that nothing has yet.
  board.mods.push_back({"stuck", "/", 1, "", {"stuck/data.md"}, {}});
  board.rejected.push_back({"stuck", "/", std::string("digest"), "bad trigger"});
  board.runEnvironment = {"PATH", "HOME", "LANG"};
  store.mods = board;
  store.modsAreLoaded = true;
  store.changedNow();
  settle();
  auto words = allText(&face);
  for (const char* want : {"notes", "rev 3", "Keeps notes tidy.", "grab \xC2\xB7 up to 5 store changes", "Refused",
                           "no data.md", "Runs of mods no longer installed", "sign-in needed", "old",
                           "Nothing can fire: this mod's behaviors were refused",
                           "variables: PATH, HOME, LANG.", "no session bus address and no runtime folder"})
    EXPECT_NE(words.find(want), std::string::npos) << want;
  shot(&face, "mods-face");
  EXPECT_EQ(missingGlyphs(&face), std::vector<std::string>{});
  auto* mark = face.findChild<quorvan::widgets::SymbolView*>("fileMark");
  ASSERT_NE(mark, nullptr) << "a file row shows its page mark";
  EXPECT_EQ(quorvan::widgets::SymbolIcons::source(mark->symbol()), quorvan::widgets::SymbolIcons::Source::iconSet);

  auto* row = face.findChild<QPushButton*>(q("run:" + EditorMods::id(ok)));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  settle();
  ASSERT_TRUE(face.openReport().has_value());
  auto* sheet = face.findChild<QDialog*>("reportSheet");
  ASSERT_NE(sheet, nullptr);
  auto sheetWords = allText(sheet);
  EXPECT_NE(sheetWords.find("\xE2\x89\xA4" "3 store changes in its window"), std::string::npos);
  EXPECT_NE(sheetWords.find("Report shown in part"), std::string::npos);
  sheet->accept();
  settle();
  EXPECT_FALSE(face.openReport().has_value());

  store.modsErr = "daemon too old";
  store.bump();
  settle();
  EXPECT_EQ(store.modLoads, 2);  // a new generation reloads the board
  EXPECT_NE(allText(&face).find("daemon too old"), std::string::npos);
  EXPECT_EQ(allText(&face).find("Refused"), std::string::npos);
}

// A run whose preview was cut opens on its preview, says it is reading the whole report,
// then shows the report to its end without the "shown in part" note; a read that fails
// keeps the preview and its note and says why.
TEST(ModsFaceView, OpeningARunShowsItsWholeReport) {
  FakeEditorStore store;
  std::vector<std::function<void()>> held;
  store.held = &held;
  const std::string whole = std::string(9000, 'w') + "\nthe last line of the report";
  store.fullReports[12] = whole;
  ModsFaceView face(store);
  EditorModsBoard board;
  board.mods.push_back({"notes", "/code", 3, "", {}, {{"digest", "cron 0 9 * * *", true, {}, 5, {}}}});
  EditorModRun run;
  run.mod = "notes";
  run.behavior = "digest";
  run.trigger = "cron";
  run.startedAt = quorvan::engine::Instant(1'700'000'000);
  run.endedAt = quorvan::engine::Instant(1'700'000'010);
  run.outcome = EditorRunOutcome::from("ok");
  run.report = std::string(4096, 'w') + std::string(EditorMods::truncationMark);
  run.id = 12;
  auto lost = run;
  lost.id = 13;
  lost.startedAt = quorvan::engine::Instant(1'700'000'100);
  board.runs = {run, lost};
  store.mods = board;
  store.modsAreLoaded = true;
  store.changedNow();
  settle();

  auto* row = face.findChild<QPushButton*>(q("run:" + EditorMods::id(run)));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->accessibleName().toStdString().rfind("Open the run: notes/digest, ", 0), 0u);
  QTest::mouseClick(row, Qt::LeftButton);
  settle();
  EXPECT_EQ(store.reportAsks, std::vector<std::int64_t>{12});
  QPointer<QDialog> sheet = face.findChild<QDialog*>("reportSheet");
  ASSERT_NE(sheet, nullptr);
  auto* body = sheet->findChild<QPlainTextEdit*>("reportText");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->toPlainText().toStdString(), *run.report);
  EXPECT_NE(allText(sheet).find("Reading the whole report"), std::string::npos);
  EXPECT_NE(allText(sheet).find("Report shown in part"), std::string::npos);
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  settle();
  EXPECT_EQ(body->toPlainText().toStdString(), whole);
  EXPECT_EQ(allText(sheet).find("Reading the whole report"), std::string::npos);
  EXPECT_EQ(allText(sheet).find("Report shown in part"), std::string::npos);
  shot(sheet, "mods-run-whole-report");
  sheet->accept();
  settle();
  EXPECT_FALSE(face.openReport().has_value());

  held.clear();
  row = face.findChild<QPushButton*>(q("run:" + EditorMods::id(lost)));
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  settle();
  ASSERT_EQ(held.size(), 1u);
  held[0]();
  settle();
  sheet = nullptr;
  for (auto* d : face.findChildren<QDialog*>("reportSheet"))
    if (d->isVisible()) sheet = d;  // the sheet closed before waits for its deletion
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<QPlainTextEdit*>("reportText")->toPlainText().toStdString(), *lost.report);
  const auto words = allText(sheet);
  EXPECT_NE(words.find("The whole report could not be read"), std::string::npos) << words;
  EXPECT_NE(words.find("holds no run 13"), std::string::npos) << words;
  EXPECT_NE(words.find("Report shown in part"), std::string::npos) << words;
  sheet->accept();
  settle();
}

TEST(MeetingsFaceView, ListOverlayAndLineDeletion) {
  FakeEditorStore store;
  MeetingsFaceView face(store);
  EXPECT_EQ(store.meetingLoads, 1);
  EditorMeeting m{"meeting:zoom:1", "Planning", "model", "Mar 4", "09:00", "09:30", "30m", {"Ana"}, 2};
  store.meetingList = std::vector<EditorMeeting>{m};
  store.meetingsAreLoaded = true;
  store.changedNow();
  settle();
  EXPECT_NE(allText(&face).find("1 meeting"), std::string::npos);
  EXPECT_NE(allText(&face).find("2 lines"), std::string::npos);
  shot(&face, "meetings-face");

  EditorTranscript t;
  t.id = m.id;
  t.title = "Planning";
  t.who = {"Ana"};
  t.lines = {spoken(1, "first words"), spoken(2, "second words")};
  store.reads = {EditorTranscriptWords{t}};
  QTest::mouseClick(face.findChild<QPushButton*>(q("meeting:" + m.id)), Qt::LeftButton);
  settle();
  EXPECT_NE(allText(&face).find("second words"), std::string::npos);

  // The delete control is drawn from the icon set, not from a font that may lack it; it
  // shows on hover and on keyboard focus, and says what it deletes.
  EXPECT_EQ(quorvan::widgets::SymbolIcons::source("trash"), quorvan::widgets::SymbolIcons::Source::iconSet);
  auto control = [&](std::int64_t id) {
    auto* row = face.findChild<QWidget*>(q("line:" + std::to_string(id)));
    return row ? row->findChild<QPushButton*>("deleteLine") : nullptr;
  };
  ASSERT_NE(control(2), nullptr);
  EXPECT_EQ(control(2)->accessibleName().toStdString(), "Delete this line: second words");
  EXPECT_EQ(control(2)->toolTip().toStdString(), "Delete this line");
  auto inked = [](QPushButton* b) {  // pixels the control paints over a blank background
    QImage image(b->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    b->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 40 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(inked(control(2)), 0) << "transparent while its line is neither hovered nor focused";
  // The real pointer moving over a line draws that line's control and leaves every row
  // standing: the hover changes one row's look, it rebuilds nothing.
  face.resize(700, 500);
  face.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&face));
  settle();
  auto* secondRow = face.findChild<QWidget*>("line:2");
  auto* firstRow = face.findChild<QWidget*>("line:1");
  ASSERT_TRUE(secondRow && firstRow);
  QPointer<QWidget> keptFirst = firstRow, keptSecond = secondRow;
  QPointer<QPushButton> keptTrash = control(2);
  QTest::mouseMove(secondRow, QPoint(20, secondRow->height() / 2));
  settle();
  EXPECT_TRUE(keptFirst && keptSecond && keptTrash) << "a hover rebuilt the rows";
  EXPECT_EQ(face.findChild<QWidget*>("line:2"), secondRow);
  EXPECT_GT(inked(control(2)), 20) << "drawn under the pointer";
  EXPECT_EQ(inked(control(1)), 0) << "the other line's control stays transparent";
  shot(&face, "meetings-line-hovered");
  QTest::mouseMove(firstRow, QPoint(20, firstRow->height() / 2));
  settle();
  EXPECT_TRUE(keptSecond && keptTrash);
  EXPECT_GT(inked(control(1)), 20) << "the line now under the pointer";
  EXPECT_EQ(inked(control(2)), 0) << "the line the pointer left";
  QTest::mouseMove(&face, QPoint(face.width() - 2, face.height() - 2));
  settle();
  EXPECT_EQ(inked(control(1)), 0);
  control(1)->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_GT(inked(control(1)), 20) << "drawn while it holds the keyboard focus";

  // One press only asks; "Keep line" and Escape answer no, "Delete line" deletes.
  QTest::mouseClick(control(2), Qt::LeftButton);
  settle();
  EXPECT_TRUE(store.deleteCalls.empty());
  ASSERT_NE(face.findChild<QPushButton*>("keepLine"), nullptr);
  EXPECT_EQ(face.model().confirmingLine(), 2);
  EXPECT_EQ(QApplication::focusWidget(), face.findChild<QPushButton*>("keepLine"))
      << "the safe answer has the focus, not " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  EXPECT_GT(inked(control(2)), 20) << "the line asked about keeps its control drawn";
  QTest::mouseClick(face.findChild<QPushButton*>("keepLine"), Qt::LeftButton);
  settle();
  EXPECT_EQ(face.findChild<QPushButton*>("keepLine"), nullptr);
  EXPECT_TRUE(store.deleteCalls.empty());
  QTest::keyClick(control(2), Qt::Key_Space);
  settle();
  ASSERT_TRUE(face.model().confirmingLine().has_value());
  QKeyEvent no(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&face, &no);
  settle();
  EXPECT_FALSE(face.model().confirmingLine().has_value());
  EXPECT_TRUE(face.model().open().has_value()) << "Escape answered the question, the meeting stays open";
  EXPECT_TRUE(store.deleteCalls.empty());

  store.deletes = {EditorLineDeleted{}};
  QTest::mouseClick(control(2), Qt::LeftButton);
  settle();
  EXPECT_NE(allText(&face).find("Delete this line for good?"), std::string::npos);
  EXPECT_EQ(missingGlyphs(&face), std::vector<std::string>{});
  shot(&face, "meetings-delete-question");
  QTest::mouseClick(face.findChild<QPushButton*>("confirmDelete"), Qt::LeftButton);
  settle();
  ASSERT_EQ(store.deleteCalls.size(), 1u);
  EXPECT_EQ(std::get<1>(store.deleteCalls.at(0)), 2);
  EXPECT_EQ(allText(&face).find("second words"), std::string::npos);
  EXPECT_NE(allText(&face).find("first words"), std::string::npos);
  shot(&face, "meetings-overlay");

  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(&face, &up);
  EXPECT_TRUE(up.isAccepted());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&face, &esc);
  settle();
  EXPECT_FALSE(face.model().open().has_value());
  QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&face, &again);
  EXPECT_FALSE(again.isAccepted());

  EXPECT_EQ(store.meetingLoads, 1) << "built on screen: one read";
  face.hide();
  face.show();  // the face entered again: a meeting recorded meanwhile is read
  EXPECT_EQ(store.meetingLoads, 2);
}

// Moments that have no picture to ask for (no thumbnail key) are as pictureless as
// tiles answered "none": the face says why and offers the switch; moments that can
// still be asked for keep the line hidden until answered.
TEST(MomentsFaceView, AMomentWithNoPictureToAskForSaysSo) {
  struct Case {
    const char* id;
    bool says;
  };
  for (const auto& c : {Case{"1500", false}, Case{"screen-only", true}}) {
    SCOPED_TRACE(c.id);
    FakeEditorStore store;
    EditorAsk ask;
    ask.kind = EditorKind::moment;
    MomentsFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) { change(ask); });
    face.resize(900, 600);
    face.show();
    EditorAnswer answer;
    answer.ask = ask;
    answer.state.kind = EditorAnswerState::Case::settled;
    answer.total = 1;
    EditorMoment m;
    m.id = c.id;
    m.at = quorvan::engine::WallClock::now();
    m.framed = false;
    m.title = "A moment";
    answer.moments.push_back(m);
    store.moments = 1;
    face.setAnswer(answer);
    settle();
    auto* noPictures = face.findChild<QWidget*>("noScreenshots");
    ASSERT_NE(noPictures, nullptr);
    EXPECT_EQ(noPictures->isVisibleTo(&face), c.says);
    if (c.says) shot(&face, "moments-no-picture-to-ask");
  }
}

TEST(MomentsFaceView, OnlyVisibleTilesAskForThumbnailsAndTheLightboxCloses) {
  FakeEditorStore store;
  EditorAsk ask;
  ask.kind = EditorKind::moment;
  MomentsFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) { change(ask); });
  face.resize(900, 600);
  face.show();
  EditorAnswer answer;
  answer.ask = ask;
  answer.state.kind = EditorAnswerState::Case::settled;
  answer.total = 300;
  auto now = quorvan::engine::WallClock::now().seconds;
  for (int i = 0; i < 100; ++i) {
    EditorMoment m;
    m.id = std::to_string(1000 + i);
    m.at = quorvan::engine::Instant(now - i * 60);
    m.framed = true;
    m.shade = 0.2;
    m.title = "Moment " + std::to_string(i);
    answer.moments.push_back(m);
  }
  answer.moments[1].bundle = EditorMoment::transcriptBundlePrefix() + "codex";
  answer.moments[1].abstract = "Fixed the flaky test.";
  store.moments = 300;
  face.setAnswer(answer);
  settle();
  ASSERT_FALSE(store.shownTiles.empty());
  auto asked = store.shownTiles.back();
  EXPECT_FALSE(asked.empty());
  EXPECT_LT(asked.size(), 48u);  // a screenful, not the window of 48
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1001), 0);  // the agent session's card asks for nothing
  store.tileMap[1000] = EditorTileImage{png()};
  store.changedNow();
  for (int i = 0; i < 20; ++i) {
    settle();
    QTest::qWait(5);
  }
  shot(&face, "moments-face");
  EXPECT_NE(allText(&face).find("300 moments in all"), std::string::npos);
  auto* noPictures = face.findChild<QWidget*>("noScreenshots");
  ASSERT_NE(noPictures, nullptr);
  EXPECT_FALSE(noPictures->isVisibleTo(&face)) << "every answered tile had its picture";

  face.openLightbox(answer.moments[0]);
  settle();
  shot(&face, "moments-lightbox");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&face, &esc);
  EXPECT_TRUE(esc.isAccepted());
  EXPECT_FALSE(face.lightbox().has_value());

  // A moment the daemon kept no picture of says why and offers the switch.
  store.tileMap[1002] = EditorTileNone{};
  store.changedNow();
  settle();
  EXPECT_TRUE(noPictures->isVisibleTo(&face));
  EXPECT_NE(allText(&face).find(std::string(MomentsFaceView::noScreenshotsLine)), std::string::npos);
  EXPECT_NE(face.findChild<QPushButton*>("openScreenshotSettings"), nullptr);
  face.openLightbox(answer.moments[2]);
  settle();
  shot(&face, "moments-lightbox-no-screenshot");
}

TEST(MemoryFaceView, TypeGridStatusGroupsAndBack) {
  FakeEditorStore store;
  store.typeCounts = {{"ticket", 3, {}}, {"note", 5, {}}};
  std::optional<std::string> askedType;
  MemoryFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) {
    EditorAsk a;
    change(a);
    askedType = a.type;
  });
  settle();
  EXPECT_NE(allText(&face).find("tickets"), std::string::npos);
  shot(&face, "memory-types");
  QTest::mouseClick(face.findChild<QPushButton*>("type:ticket"), Qt::LeftButton);
  settle();
  EXPECT_EQ(askedType, "ticket");
  EditorAnswer a;
  a.state.kind = EditorAnswerState::Case::settled;
  auto hit = [](std::string title, std::map<std::string, std::string> filters) {
    EditorMemoryHit h;
    h.memory.id = title;
    h.memory.title = title;
    h.memory.filters = std::move(filters);
    h.scopeID = "/code";
    return h;
  };
  a.rows = {hit("Fix login", {{"status", "open"}}), hit("Old bug", {{"status", "open"}, {"archived", "true"}}),
            hit("Ship it", {{"status", "done"}})};
  a.total = 5;
  face.setAnswer(a);
  settle();
  auto words = allText(&face);
  EXPECT_NE(words.find("Showing 3 of 5"), std::string::npos);
  EXPECT_NE(words.find("Fix login"), std::string::npos);
  EXPECT_EQ(words.find("Old bug"), std::string::npos);  // archived starts folded
  QTest::mouseClick(face.findChild<QPushButton*>("section:archived"), Qt::LeftButton);
  settle();
  EXPECT_NE(allText(&face).find("Old bug"), std::string::npos);
  shot(&face, "memory-status-groups");
  QTest::mouseClick(face.findChild<QPushButton*>("back"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(face.openedType().has_value());
}

// The card the keyboard is on is drawn with the focus ring; the same card without the
// keyboard's focus is not.
TEST(MemoryFaceView, TheKeyboardsCardWearsTheFocusRing) {
  ThreeRecipes three;
  auto& face = three.face;
  auto* cards = three.show(recipes(3, three.ask), {700, 500});
  ASSERT_NE(cards, nullptr);
  cards->setCurrentIndex(cards->model()->index(0, 0));
  const QRect first = cards->visualRect(cards->model()->index(0, 0));
  auto look = [&] { return cards->viewport()->grab(first).toImage(); };
  cards->clearFocus();
  settle();
  const QImage unfocused = look();
  cards->setFocus(Qt::TabFocusReason);
  settle();
  ASSERT_TRUE(cards->hasFocus());
  const QImage focused = look();
  EXPECT_NE(focused, unfocused) << "the focused card looks like any other";
  shot(&face, "memories-card-focus");
}

// A current card is read as focused (a screen reader is told of it) whatever holds the
// keyboard: while the keyboard is elsewhere the list has none; back on the list, the
// keyboard is on the card it left, also when cards were filed above it meanwhile.
TEST(MemoryFaceView, TheListHasNoCurrentCardWhileTheKeyboardIsElsewhere) {
  ThreeRecipes three;
  auto& face = three.face;
  auto* cards = three.show(recipes(3, three.ask), {700, 500});
  ASSERT_NE(cards, nullptr);
  auto* elsewhere = new QPushButton(QStringLiteral("Moments"), &face);
  elsewhere->show();
  cards->setFocus(Qt::TabFocusReason);
  cards->setCurrentIndex(cards->model()->index(1, 0));
  settle();
  elsewhere->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_FALSE(cards->currentIndex().isValid()) << "a card is current while the keyboard is on another control";
  EditorAnswer after = recipes(5, three.ask);
  for (int i = 0; i < 5; ++i) after.rows.edit()[static_cast<std::size_t>(i)].memory.id = "m:" + std::to_string(i - 2);
  face.setAnswer(after);
  settle();
  cards = face.cardsView();
  ASSERT_NE(cards, nullptr);
  EXPECT_FALSE(cards->currentIndex().isValid());
  cards->setFocus(Qt::BacktabFocusReason);
  settle();
  ASSERT_TRUE(cards->currentIndex().isValid());
  EXPECT_EQ(cards->currentIndex().row(), 3) << "back on the list, the keyboard is not on the card it left";
}

// An agent files above the cards while the keyboard is on one: the card stays the
// keyboard's (a reset of the list would drop it, and End would then start over at the
// first card), and End still reaches the last card. Return, Space and a double-click on
// the keyboard's card open it in a sheet; a click alone does not.
TEST(MemoryFaceView, TheKeyboardsCardOutlivesAWriteAndOpensAsAClickWouldNot) {
  ThreeRecipes three;
  auto& face = three.face;
  auto* cards = three.show(recipes(3, three.ask), {700, 500});
  ASSERT_NE(cards, nullptr);
  cards->setFocus(Qt::TabFocusReason);
  cards->setCurrentIndex(cards->model()->index(2, 0));
  settle();
  // Two filed above: the newest first, the rows before under them.
  EditorAnswer after = recipes(5, three.ask);
  for (int i = 0; i < 5; ++i) after.rows.edit()[static_cast<std::size_t>(i)].memory.id = "m:" + std::to_string(i - 2);
  face.setAnswer(after);
  settle();
  ASSERT_TRUE(cards->currentIndex().isValid()) << "the write dropped the keyboard's card";
  EXPECT_EQ(cards->currentIndex().row(), 4) << "the keyboard's card is the one it was on";
  QTest::keyClick(cards, Qt::Key_End);
  settle();
  EXPECT_EQ(cards->currentIndex().row(), cards->model()->rowCount() - 1) << "End after the write left the end";

  struct Case {
    const char* how;
    std::function<void()> act;
    bool opens;
  };
  auto at = [&] { return cards->visualRect(cards->currentIndex()).center(); };
  const Case cases[] = {
      {"a click", [&] { QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, at()); }, false},
      {"Return", [&] { QTest::keyClick(cards, Qt::Key_Return); }, true},
      {"Space", [&] { QTest::keyClick(cards, Qt::Key_Space); }, true},
      {"a double-click", [&] { QTest::mouseDClick(cards->viewport(), Qt::LeftButton, {}, at()); }, true},
  };
  for (const auto& c : cases) {
    c.act();
    settle();
    EXPECT_EQ(face.cardSheet() != nullptr, c.opens) << c.how;
    if (auto* sheet = face.cardSheet()) {
      auto* text = sheet->findChild<QPlainTextEdit*>("memorySheetText");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->toPlainText(), QStringLiteral("Recipe 4")) << c.how;
      if (std::string(c.how) == "Return") shot(sheet, "memories-card-sheet");
      sheet->close();
      settle();
    }
    ASSERT_EQ(face.cardSheet(), nullptr) << c.how;
  }
}

// A title of 30,000 characters, one word or many: its card is two lines tall and its
// second line ends in an ellipsis; a short title is one line with none.
TEST(MemoryFaceView, ACutTitleEndsInAnEllipsis) {
  ThreeRecipes three;
  auto& face = three.face;
  EditorAnswer a = recipes(3, three.ask);
  a.rows.edit()[0].memory.title = "Recipe 0";
  a.rows.edit()[1].memory.title = std::string(30'000, 'x');
  std::string words;
  while (words.size() < 30'000) words += "glaze the pot ";
  a.rows.edit()[2].memory.title = words;
  auto* cards = three.show(a, {700, 600});
  ASSERT_NE(cards, nullptr);
  const int one = cards->visualRect(cards->model()->index(0, 0)).height();
  const int lineHeight = QFontMetrics(quorvan::widgets::Roles::font(17)).lineSpacing();
  for (int row : {1, 2}) {
    const QRect card = cards->visualRect(cards->model()->index(row, 0));
    EXPECT_EQ(card.height(), one + lineHeight) << "row " << row << ": two lines, no more";
  }
  shot(&face, "memories-cut-titles");
}

// A title whose letters carry piles of combining marks (above and below) draws inside its
// own band: the scope and day line under it reads as under a plain title, and the
// title's letters are still drawn.
TEST(MemoryFaceView, StackedMarksInATitleStayInTheTitlesBand) {
  ThreeRecipes three;
  auto& face = three.face;
  EditorAnswer a = recipes(3, three.ask);
  std::string piled;
  for (const char letter : std::string("Recipe 0")) {
    piled += letter;
    for (int i = 0; i < 12; ++i) piled += "\xCC\x96\xCD\x8A";  // U+0316 below, U+034A above
  }
  a.rows.edit()[0].memory.title = "Recipe 0";
  a.rows.edit()[1].memory.title = piled;
  a.rows.edit()[2].memory.title = "";
  auto* cards = three.show(a, {700, 600});
  ASSERT_NE(cards, nullptr);
  const QRect plain = cards->visualRect(cards->model()->index(0, 0));
  const QRect marked = cards->visualRect(cards->model()->index(1, 0));
  const QRect blank = cards->visualRect(cards->model()->index(2, 0));
  ASSERT_EQ(plain.height(), marked.height());
  const int lower = 48;  // the meta line, the pad and the gap between cards
  auto strip = [&](const QRect& card, int from, int height) {
    return cards->viewport()->grab(QRect(card.left(), card.top() + from, card.width(), height)).toImage();
  };
  EXPECT_EQ(strip(marked, marked.height() - lower, lower), strip(plain, plain.height() - lower, lower))
      << "marks below the title run into the scope and day line";
  EXPECT_EQ(strip(marked, 0, 8), strip(plain, 0, 8)) << "marks above the title run past the card's top";
  EXPECT_NE(strip(marked, 0, marked.height() - lower), strip(blank, 0, marked.height() - lower))
      << "the title's own letters are not drawn";
  shot(&face, "memories-stacked-marks");
}

// The keyboard alone: Shift+Tab from the cards reaches the scope chip and Space opens its
// panel; End on the cards asks for every memory the list counts, in one press.
TEST(MemoryFaceView, TheKeyboardReachesTheScopeChipAndEndReachesTheLastMemory) {
  FakeEditorStore store;
  store.typeCounts = {{"recipe", 12'000, {}}};
  EditorAsk ask;
  MemoryFaceView* view = nullptr;
  MemoryFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) {
    change(ask);
    if (view) view->setAsk(ask);
  });
  view = &face;
  face.setAsk(ask);
  face.openType("recipe");
  EditorAnswer a = recipes(50, ask);  // the first page of a longer list
  a.total = a.sliceTotal = 12'000;
  a.scopeCounts = {{"/home", 12'000, {}}};
  face.resize(900, 700);
  face.show();
  face.setAnswer(a);
  settle();
  auto* cards = face.cardsView();
  ASSERT_NE(cards, nullptr);
  auto* scopeChip = face.findChild<QAbstractButton*>("chip:scope");
  ASSERT_NE(scopeChip, nullptr);
  cards->setFocus(Qt::TabFocusReason);
  settle();
  for (int i = 0; i < 10 && !scopeChip->hasFocus(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
  }
  ASSERT_TRUE(scopeChip->hasFocus()) << "Tab never reached the scope chip";
  QTest::keyClick(scopeChip, Qt::Key_Space);
  settle();
  ASSERT_NE(face.panel(), nullptr) << "Space on the scope chip opens its panel";
  shot(&face, "memories-scope-chip-keyboard");
  face.panel()->close();
  settle();

  cards->setFocus(Qt::TabFocusReason);
  settle();
  QTest::keyClick(cards, Qt::Key_End);
  settle();
  EXPECT_GE(ask.limit, 12'000) << "End asks for every memory at once";
}

// The memories list: chips open their panel, a picked row narrows the ask and the panel
// stays open over the new answer; scrolling to the last card pages in more rows.
TEST(MemoryFaceView, ChipPanelsPickAndScrollingPagesIn) {
  FakeEditorStore store;
  store.typeCounts = {{"recipe", 40, {}}};
  EditorAsk ask;
  MemoryFaceView* view = nullptr;
  MemoryFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) {
    change(ask);
    if (view) view->setAsk(ask);
  });
  view = &face;
  face.setAsk(ask);
  face.openType("recipe");
  EditorAnswer a;
  a.state.kind = EditorAnswerState::Case::settled;
  for (int i = 0; i < 40; ++i) {
    EditorMemoryHit h;
    h.memory.id = "m:" + std::to_string(i);
    h.memory.title = "Recipe " + std::to_string(i);
    h.memory.filters = {{"cuisine", i % 4 ? "greek" : "thai"}};
    h.scopeID = "/home";
    a.rows.push_back(h);
  }
  a.total = a.sliceTotal = 40;
  a.scopeCounts = {{"/home", 40, {}}};
  a.filterKeyCounts = {{"cuisine", 40, {}}};
  a.filterValueCounts["cuisine"] = {{"greek", 30, {}}, {"thai", 10, {}}};
  a.ask = ask;
  face.resize(900, 700);
  face.show();
  face.setAnswer(a);
  settle();
  auto cards = [&] { return face.cardsView() ? face.cardsView()->model()->rowCount() : 0; };
  EXPECT_EQ(cards(), 12) << "the last card is out of view: nothing pages in by itself";
  EXPECT_EQ(face.findChild<QAbstractButton*>("clearChips"), nullptr);

  auto* chip = face.findChild<QAbstractButton*>("chip:cuisine");
  ASSERT_NE(chip, nullptr);
  ASSERT_NE(face.findChild<QAbstractButton*>("chip:scope"), nullptr);
  chip->click();
  settle();
  ASSERT_NE(face.panel(), nullptr);
  EXPECT_TRUE(face.panel()->isVisible());
  auto* thai = face.panel()->findChild<QAbstractButton*>("row:thai");
  ASSERT_NE(thai, nullptr);
  thai->click();
  settle();
  ASSERT_EQ(ask.filters.count("cuisine"), 1u);
  EXPECT_EQ(names(ask.filters["cuisine"]), std::set<std::string>{"thai"});
  ASSERT_NE(face.panel(), nullptr) << "the panel stays open while picking";
  EXPECT_TRUE(face.panel()->isVisible());
  EXPECT_NE(face.findChild<QAbstractButton*>("clearChips"), nullptr);
  EXPECT_NE(face.panel()->findChild<QAbstractButton*>("panelClear"), nullptr);
  shot(&face, "memories-chip-panel");
  face.panel()->close();  // a click outside
  settle();
  EXPECT_FALSE(face.list().openPanel().has_value());
  face.findChild<QAbstractButton*>("clearChips")->click();
  settle();
  EXPECT_FALSE(ask.hasChips());

  ASSERT_NE(face.cardsView(), nullptr);
  auto* bar = face.cardsView()->verticalScrollBar();
  auto toEnd = [&] {
    bar->setValue(bar->maximum());
    settle();
    settle();
  };
  // Paging appends: the rows shown stay (no reset of the list's model) and the view
  // stays where the user scrolled it, over the page that came in under it.
  QPointer<QListView> cardsList = face.cardsView();
  QSignalSpy resets(cardsList->model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserted(cardsList->model(), &QAbstractItemModel::rowsInserted);
  ASSERT_EQ(cards(), 12);
  EXPECT_EQ(cardsList->model()->index(0, 0).data().toString(), "Recipe 0");
  toEnd();
  const int scrolledTo = bar->value();
  EXPECT_EQ(cards(), 24);
  ASSERT_TRUE(cardsList) << "the list was built again";
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(cardsList->model()->index(11, 0).data().toString(), "Recipe 11");
  EXPECT_GT(scrolledTo, 0);
  EXPECT_EQ(bar->value(), scrolledTo) << "the view jumped";
  EXPECT_GT(bar->maximum(), scrolledTo) << "the new page lies under the view";
  toEnd();
  toEnd();
  EXPECT_EQ(cards(), 40);
  EXPECT_EQ(face.cardsView(), cardsList.data());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(ask.limit, 52);
  toEnd();
  EXPECT_EQ(face.list().visibleCount(), 40);
  shot(&face, "memories-paged");
}

// The store's settled answer to a list question over `all` (newest first), all under one
// scope: as many rows as the question's limit asks for, the whole count beside them.
static EditorAnswer settledPage(const EditorAsk& ask, const std::vector<EditorMemoryHit>& all, const std::string& scope) {
  EditorAnswer a;
  a.ask = ask;
  a.state.kind = EditorAnswerState::Case::settled;
  a.total = a.sliceTotal = static_cast<std::int64_t>(all.size());
  const auto to = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(ask.limit, 0)), all.size());
  a.rows = std::vector<EditorMemoryHit>(all.begin(), all.begin() + static_cast<long>(to));
  a.scopeCounts = {{scope, a.total, {}}};
  return a;
}

// The wheel over a list of thousands of cards: every notch moves the view down, never
// back to the top, while pages of 12 come in under it (each answered at once, as a warm
// store answers); the list's rows are appended, never rebuilt.
TEST(MemoryFaceView, WheelingThroughThousandsOfCardsNeverJumpsBack) {
  FakeEditorStore store;
  constexpr int kMemories = 3000;
  store.typeCounts = {{"recipe", kMemories, {}}};
  std::vector<EditorMemoryHit> all;
  for (int i = 0; i < kMemories; ++i) {
    EditorMemoryHit h;
    h.memory.id = "m:" + std::to_string(i + 1);
    h.memory.type = "recipe";
    h.memory.title = "Recipe " + std::to_string(i + 1) + ": slow-braised beans with a long, wrapping title";
    h.memory.filters = {{"cuisine", i % 2 ? "greek" : "thai"}};
    h.scopeID = "/home";
    all.push_back(std::move(h));
  }
  EditorAsk ask;
  bool asked = false;
  MemoryFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) {
    change(ask);
    asked = true;
  });
  auto answer = [&] {
    EditorAnswer a = settledPage(ask, all, "/home");
    a.filterKeyCounts = {{"cuisine", kMemories, {}}};
    face.setAsk(ask);
    face.setAnswer(a);
  };
  face.resize(900, 700);
  face.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&face));
  face.setAsk(ask);
  face.openType("recipe");
  answer();
  settle();
  QPointer<QListView> view = face.cardsView();
  ASSERT_TRUE(view);
  QSignalSpy resets(view->model(), &QAbstractItemModel::modelReset);
  auto* bar = view->verticalScrollBar();
  int jumps = 0, notches = 0;
  while (notches < 4000 && !(bar->value() >= bar->maximum() && face.list().visibleCount() >= 240)) {
    const int before = bar->value();
    const QPoint at = view->viewport()->rect().center();
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    settle();
    if (asked) {
      asked = false;
      answer();
      settle();
    }
    ++notches;
    ASSERT_TRUE(view) << "the list was built again at notch " << notches;
    if (bar->value() < before) ++jumps;
  }
  EXPECT_EQ(jumps, 0) << "the view moved back up while wheeling down";
  EXPECT_EQ(resets.count(), 0);
  EXPECT_GE(face.list().visibleCount(), 240) << "paging stopped after " << notches << " notches";
  EXPECT_EQ(view->model()->rowCount(), face.list().visibleCount());
  EXPECT_GT(bar->value(), 0);

  // A memory filed meanwhile lands on top: the list fills again where the user is, the
  // cards in view where they were (the new one above them, none gone from under them).
  const int deep = bar->value();
  const QPoint topOfView(view->viewport()->width() / 2, 1);
  const QModelIndex topCard = view->indexAt(topOfView);
  ASSERT_TRUE(topCard.isValid());
  const QString topName = topCard.data(Qt::AccessibleTextRole).toString();
  const int topAt = view->visualRect(topCard).top();
  const int rowsBefore = view->model()->rowCount();
  EditorMemoryHit fresh = all.front();
  fresh.memory.id = "m:9999";
  fresh.memory.title = "A memory filed meanwhile";
  all.insert(all.begin(), fresh);
  answer();
  settle();
  EXPECT_EQ(face.cardsView(), view.data());
  EXPECT_EQ(view->model()->index(0, 0).data().toString(), "A memory filed meanwhile");
  EXPECT_GE(bar->value(), deep) << "the view went back to the top";
  const QModelIndex topNow = view->indexAt(topOfView);
  ASSERT_TRUE(topNow.isValid());
  EXPECT_EQ(topNow.data(Qt::AccessibleTextRole).toString(), topName) << "another card took the place";
  EXPECT_EQ(view->visualRect(topNow).top(), topAt);
  EXPECT_EQ(view->model()->rowCount(), rowsBefore + 1) << "the last card went from under the view";
}

// The pointer on a card at the list's end while an agent files memories above it, each
// answer read at a later state than the ask before it (the agent writes on while the
// list reads): an answer that no longer lists that card grows the list by the rows
// filed above, so one read more lists it again, and the same card is under the pointer
// where it was (never the card that took its row); a card that stays listed never moves.
TEST(MemoryFaceView, TheCardUnderThePointerAtTheListsEndStaysThereWhenManyAreFiledAbove) {
  struct Case {
    const char* what;
    bool onLast;               // the pointer on the last card, else on the topmost card wholly in view
    std::vector<int> filings;  // memories filed before each answer, each answered at the ask then held
  };
  const Case cases[] = {
      {"20 filed at once, more than the rows asked for past the 60 shown", true, {20}},
      {"20 filed, then 20 more before the grown list is answered", true, {20, 20}},
      {"4 at a time, five times, each read overtaken by the next", true, {4, 4, 4, 4, 4}},
      {"4 at a time, twice, under a card higher in view that stays listed", false, {4, 4}},
  };
  auto memory = [](int n) {
    EditorMemoryHit h;
    h.memory.id = "m:" + std::to_string(n);
    h.memory.type = "ledger";
    h.memory.title = "Ledger entry " + std::to_string(n);
    h.scopeID = "/ledger";
    return h;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEditorStore store;
    std::vector<EditorMemoryHit> all;
    for (int n = 60; n >= 1; --n) all.push_back(memory(n));  // newest first
    store.typeCounts = {{"ledger", 60, {}}};
    EditorAsk ask;
    bool asked = false;
    MemoryFaceView face(store, [&](const std::function<void(EditorAsk&)>& change) {
      change(ask);
      asked = true;
    });
    auto answer = [&] {
      asked = false;
      face.setAsk(ask);
      face.setAnswer(settledPage(ask, all, "/ledger"));
      settle();
    };
    face.resize(900, 700);
    face.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&face));
    face.setAsk(ask);
    face.openType("ledger");
    answer();
    QPointer<QListView> view = face.cardsView();
    ASSERT_TRUE(view);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_End);
    settle();
    for (int i = 0; i < 20 && asked; ++i) answer();
    ASSERT_EQ(view->model()->rowCount(), 60);
    view->scrollToBottom();
    settle();
    int row = 59;
    while (!c.onLast && row > 0 && view->viewport()->rect().contains(view->visualRect(view->model()->index(row - 1, 0))))
      --row;
    ASSERT_TRUE(c.onLast || row < 59) << "more than one card in view";
    const QModelIndex held = view->model()->index(row, 0);
    const QRect before = view->visualRect(held);
    ASSERT_TRUE(view->viewport()->rect().contains(before.center())) << "the card is in view";
    QCursor::setPos(view->viewport()->mapToGlobal(before.center()));
    settle();
    ASSERT_EQ(view->viewport()->mapFromGlobal(QCursor::pos()), before.center()) << "this platform moves no pointer";
    const std::string heldName = held.data(Qt::AccessibleTextRole).toString().toStdString();
    ASSERT_EQ(heldName.rfind("Ledger entry " + std::to_string(60 - row) + ",", 0), 0u) << heldName;

    int next = 61;
    for (int filed : c.filings) {
      for (int i = 0; i < filed; ++i) all.insert(all.begin(), memory(next++));
      answer();
    }
    // Once the agent stops, one read more of what the list asks for lists the card again.
    if (asked) answer();
    ASSERT_EQ(face.cardsView(), view.data()) << "the list was drawn anew";
    const QModelIndex under = view->indexAt(view->viewport()->mapFromGlobal(QCursor::pos()));
    ASSERT_TRUE(under.isValid());
    EXPECT_EQ(under.data(Qt::AccessibleTextRole).toString().toStdString(), heldName) << "another card took the place";
    EXPECT_EQ(view->visualRect(under).top(), before.top());
    EXPECT_GE(view->model()->rowCount(), 60 + (next - 61)) << "every card it listed and every one filed";
  }
}
