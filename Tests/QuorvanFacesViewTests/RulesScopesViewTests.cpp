#include <gtest/gtest.h>

#include <QAccessible>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QDir>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>

#include "FacesViews.h"
#include "FakeEditorStore.h"
#include "Fixtures/TempDir.h"
#include "QuorvanWidgets/EmphasisLabel.h"
#include "ViewSupport.h"

using namespace quorvan::faces;
using namespace quorvan::faces::testing;
using quorvan::editor::testing::FakeEditorStore;

namespace {

EditorRulesPicture samplePicture() {
  EditorRulesPicture p;
  p.card = EditorRulesCard::parse(
      "/code", "Global rules:\n- Be brief.  \xC2\xB7m:3\xC2\xB7\n<rules root=\"/r\">\n"
               "<style trigger=\"when styling\" file=\"code/style.md\" rev=\"2\"/>\n");
  p.stack = EditorRulesStack{"/code", {{"/", {{"", "Be brief.", "/"}}}, {"/code", {{"", "Tabs.", "/code"}}}}, 0};
  // Filed rules come from the store's memory query, which answers ids as "m:3".
  p.filed = EditorRulesFiles::grouped({{{"m:3", "Be brief.", std::nullopt}, {}},
                                       {{"m:4", "Tabs not spaces.", std::nullopt}, {{"rules-file", "style"}}}},
                                      false);
  return p;
}

}  // namespace

TEST(RulesFaceView, ShowsThePictureEditsALineAndComposesARule) {
  FakeEditorStore store;
  RulesFaceView face(store, "/code", "");
  EXPECT_NE(allText(&face).find("No rules are filed at this scope."), std::string::npos);

  FakeEditorStore live;
  live.picture = samplePicture();
  RulesFaceModel model(live, "/code", "");
  model.refresh();
  model.refresh();
  EXPECT_EQ(live.pictureScopes, std::vector<std::string>{"/code"});  // nothing moved: one load
  live.bump();
  model.refresh();
  EXPECT_EQ(live.pictureScopes.size(), 2u);  // an accepted write moves the generation: the picture reloads
  model.setScope("/");
  EXPECT_EQ(live.pictureScopes.back(), "/");

  // The store's next picture files one rule here.
  store.picture.filed = EditorRulesFiles::grouped({{{"m:9", "Keep it short.", "/code"}, {}}}, false);
  store.bump();
  settle();
  auto words = allText(&face);
  EXPECT_NE(words.find("Rules filed here"), std::string::npos);
  EXPECT_NE(words.find("Keep it short."), std::string::npos) << words;
  auto* tag = face.findChild<QLabel*>("ruleId");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->text().toStdString(), "m:9");

  // Edit a line in place: the pencil, a new draft, Save.
  auto* pencil = face.findChild<QPushButton*>("pencil");
  ASSERT_NE(pencil, nullptr);
  QTest::mouseClick(pencil, Qt::LeftButton);
  settle();
  auto* draft = face.findChild<QLineEdit*>("draft");
  ASSERT_NE(draft, nullptr);
  draft->setText("Keep it shorter.");
  Q_EMIT draft->textEdited(draft->text());
  store.writeAnswer = EditorWriteOutcome::refused("no door");
  QTest::mouseClick(face.findChild<QPushButton*>("save"), Qt::LeftButton);
  settle();
  ASSERT_EQ(store.edits.size(), 1u);
  EXPECT_EQ(store.edits[0], std::make_tuple(std::string("m:9"), std::string("Keep it short."), std::string("Keep it shorter.")));
  EXPECT_NE(face.findChild<QLineEdit*>("draft"), nullptr);  // refused: still editing
  EXPECT_NE(allText(&face).find("no door"), std::string::npos);

  // Compose a rule into a new module.
  face.compose();
  auto* composer = face.composer();
  ASSERT_NE(composer, nullptr);
  auto* add = composer->findChild<QPushButton*>("addRule");
  composer->findChild<QPlainTextEdit*>("ruleField")->setPlainText("Run the tests first.");
  composer->findChild<QPlainTextEdit*>("whyField")->setPlainText("CI is slow.");
  EXPECT_FALSE(add->isEnabled());  // nothing picked yet
  auto* invented = composer->findChild<QLineEdit*>("inventedField");
  invented->setText("rules");
  Q_EMIT invented->textEdited(invented->text());
  EXPECT_FALSE(add->isEnabled());  // a reserved name
  invented->setText("Testing");
  Q_EMIT invented->textEdited(invented->text());
  EXPECT_TRUE(add->isEnabled());
  store.writeAnswer = EditorWriteOutcome::wrote("Filed m:10.");
  shot(composer, "rules-composer");
  QTest::mouseClick(add, Qt::LeftButton);
  settle();
  ASSERT_EQ(store.adds.size(), 1u);
  EXPECT_EQ(store.adds[0], std::make_tuple(std::string("Run the tests first."), std::string("CI is slow."),
                                           std::string("Testing"), std::string("/code")));
  EXPECT_EQ(face.composer(), nullptr);
  EXPECT_NE(allText(&face).find("Filed m:10."), std::string::npos);
}

// Typing a rule and its reason key by key, then picking where it goes: every choice keeps
// its label whole through each keystroke, and "Add rule" opens as soon as all three are set.
TEST(RulesFaceView, TypingInTheComposerKeepsItsChoicesAndEnablesAdd) {
  FakeEditorStore store;
  store.picture = samplePicture();
  RulesFaceView face(store, "/code", "");
  settle();
  face.compose();
  auto* composer = face.composer();
  ASSERT_NE(composer, nullptr);
  composer->show();
  auto* add = composer->findChild<QPushButton*>("addRule");
  auto* inlineChoice = composer->findChild<QPushButton*>("choice:inline");
  auto* style = composer->findChild<QPushButton*>("choice:style");
  auto* fresh = composer->findChild<QPushButton*>("newModule");
  ASSERT_TRUE(add && inlineChoice && style && fresh);
  const QString inlineLabel = QString::fromUtf8("inline (no rules module \u2014 rides every prompt)");
  auto labelsWhole = [&] {
    EXPECT_EQ(inlineChoice->text(), inlineLabel);
    EXPECT_EQ(style->text(), QStringLiteral("style"));
    EXPECT_EQ(fresh->text(), QStringLiteral("a new rules module:"));
  };
  QTest::keyClicks(composer->findChild<QPlainTextEdit*>("ruleField"), "Prefer small commits.");
  {
    // Tab leaves the rule's line for the why's instead of typing a tab into the rule.
    auto* rule = composer->findChild<QPlainTextEdit*>("ruleField");
    composer->activateWindow();
    rule->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(rule, Qt::Key_Tab);
    EXPECT_EQ(rule->toPlainText().toStdString(), "Prefer small commits.");
    EXPECT_EQ(composer->focusWidget(), composer->findChild<QPlainTextEdit*>("whyField"));
  }
  QTest::keyClicks(composer->findChild<QPlainTextEdit*>("whyField"), "Reviews go faster.");
  labelsWhole();
  EXPECT_FALSE(add->isEnabled());  // nothing picked yet
  // The choices are one group: each reads as a radio button, picked or not, by its label.
  auto reads = [](QPushButton* b) { return QAccessible::queryAccessibleInterface(b); };
  for (auto* b : {inlineChoice, style, fresh}) {
    ASSERT_NE(reads(b), nullptr);
    EXPECT_EQ(reads(b)->role(), QAccessible::RadioButton) << b->objectName().toStdString();
    EXPECT_FALSE(reads(b)->state().checked);
  }
  EXPECT_EQ(reads(style)->text(QAccessible::Name), QStringLiteral("style"));
  QTest::mouseClick(inlineChoice, Qt::LeftButton);
  labelsWhole();
  EXPECT_TRUE(inlineChoice->isChecked());
  EXPECT_TRUE(reads(inlineChoice)->state().checked);
  EXPECT_FALSE(reads(style)->state().checked);
  EXPECT_FALSE(style->isChecked());
  EXPECT_TRUE(add->isEnabled());
  // More typing leaves the pick and the labels as they were.
  QTest::keyClicks(composer->findChild<QPlainTextEdit*>("whyField"), " Always.");
  labelsWhole();
  EXPECT_TRUE(inlineChoice->isChecked());
  EXPECT_TRUE(add->isEnabled());
  QTest::mouseClick(style, Qt::LeftButton);
  EXPECT_TRUE(style->isChecked());
  EXPECT_FALSE(inlineChoice->isChecked());
  QTest::mouseClick(inlineChoice, Qt::LeftButton);
  shot(composer, "rules-composer-typed");
  EXPECT_EQ(missingGlyphs(composer), std::vector<std::string>{});
  store.writeAnswer = EditorWriteOutcome::wrote("Filed m:11.");
  QTest::mouseClick(add, Qt::LeftButton);
  settle();
  ASSERT_EQ(store.adds.size(), 1u);
  EXPECT_EQ(store.adds[0], std::make_tuple(std::string("Prefer small commits."), std::string("Reviews go faster. Always."),
                                           std::string("<inline>"), std::string("/code")));
}

TEST(RulesFaceView, DrawsCardStackAndModules) {
  FakeEditorStore store;
  store.picture = samplePicture();
  RulesFaceView face(store, "/code", "");
  settle();
  auto words = allText(&face);
  for (const char* want : {"Rules riding every prompt", "1 rule \xC2\xB7 ~", "The stack a session receives at /code",
                           "injected first", "nearest the prompt", "Rules modules on this scope chain", "when styling",
                           "Tabs not spaces.", "no rules module \xE2\x80\x94 these ride every prompt, verbatim"})
    EXPECT_NE(words.find(want), std::string::npos) << want;
  RulesFaceModel model(store, "/code", "zzz");
  model.refresh();
  ASSERT_TRUE(model.picture().has_value());
  EXPECT_EQ(RulesFaceRules::filedNote(model.picture()->filed, "/code", "zzz"),
            "Nothing matches \xE2\x80\x9Czzz\xE2\x80\x9D in the rules filed here.");
  EXPECT_EQ(model.pickable(), (std::vector<std::string>{"style"}));  // a path-shaped card: modules of /code only
  shot(&face, "rules-face");
}

// A move applied while the face shows (the store moved): the face reads the board again,
// but not while it is put away; a rename sheet reads it afresh as it opens and its
// summary follows the board that arrives, never the counts from before the move.
TEST(ScopesFaceView, TheFaceAndTheMoveSheetReadTheBoardAsItIsNow) {
  FakeEditorStore store;
  store.board = {{"/", {}, {}}, {"/code", {}, {{"note", 931, {}}}}};
  ScopesFaceView face(store);
  face.resize(800, 600);
  face.show();
  settle();
  struct Case {
    const char* what;
    bool shown;
    int reads;  // board reads asked for by the store's move
  };
  const Case cases[] = {{"shown", true, 1}, {"put away", false, 0}};
  for (const auto& c : cases) {
    face.setVisible(c.shown);
    settle();
    const int before = store.boardReads;
    store.bump();
    settle();
    EXPECT_EQ(store.boardReads - before, c.reads) << c.what;
  }
  face.show();
  settle();
  const int before = store.boardReads;
  auto* rename = face.openSheet("rename:/code");
  EXPECT_EQ(store.boardReads - before, 1) << "the sheet reads the board as it opens";
  rename->findChild<QLineEdit*>("destinationField")->setText("/work");
  auto* summary = rename->findChild<QLabel*>("summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().contains(QStringLiteral("931"))) << summary->text().toStdString();
  store.board = {{"/", {}, {}}, {"/code", {}, {{"note", 300, {}}}}};
  store.changedNow();
  settle();
  EXPECT_TRUE(summary->text().contains(QStringLiteral("300"))) << summary->text().toStdString();
  EXPECT_FALSE(summary->text().contains(QStringLiteral("931"))) << summary->text().toStdString();
  rename->close();
}

TEST(ScopesFaceView, SelectsMapsAndWritesAScript) {
  quorvan::testing::TempDir tmp;
  FakeEditorStore store;
  std::vector<std::string> many;
  for (int i = 0; i < 8; ++i) many.push_back("/home/u/projects/a-rather-long-folder-name-" + std::to_string(i));
  store.board = {{"/code/app", {"/home/u/app"}, {{"note", 2, {}}}}, {"/", {}, {}}, {"/code", many, {{"rule", 1, {}}}}};
  ScopesFaceView face(store);
  face.scriptFolder = (tmp / "migrations").string();
  face.mcp = "/opt/q/bin/quorvan-mcp";
  settle();
  EXPECT_EQ(face.findChild<QPushButton*>("rename"), nullptr);
  QTest::mouseClick(face.findChild<QPushButton*>("scope:/code"), Qt::LeftButton);
  settle();
  EXPECT_EQ(face.selected(), "/code");
  ASSERT_NE(face.findChild<QPushButton*>("rename"), nullptr);

  // Retire proposes the parent and previews at once.
  auto* retire = face.openSheet("retire:/code/app");
  auto* dest = retire->findChild<QLineEdit*>("destinationField");
  EXPECT_EQ(dest->text().toStdString(), "/code");
  retire->close();

  auto* rename = face.openSheet("rename:/code");
  auto* write = rename->findChild<QPushButton*>("writeScript");
  EXPECT_FALSE(write->isEnabled());
  rename->findChild<QLineEdit*>("destinationField")->setText("/work");
  EXPECT_TRUE(write->isEnabled());
  shot(rename, "scopes-migration-sheet");
  {
    // The sheet is as tall as its wrapped summary, and long paths end in an ellipsis.
    auto* summary = rename->findChild<QLabel*>("summary");
    ASSERT_NE(summary, nullptr);
    settle();
    EXPECT_GE(summary->height(), summary->heightForWidth(summary->width())) << "the summary is cut";
    for (auto* path : rename->findChildren<QLabel*>("previewPath")) EXPECT_LE(path->width(), rename->width());
  }
  {
    // A destination the store would cut is refused in the sheet, saying why, and no
    // script can be written; a path that keeps the tree is written again.
    auto* field = rename->findChild<QLineEdit*>("destinationField");
    EXPECT_EQ(field->accessibleName().toStdString(), "New path");
    field->setText("/work/deep/Code");
    settle();
    auto* refusal = rename->findChild<QLabel*>("refusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisibleTo(rename));
    EXPECT_EQ(refusal->text().toStdString().rfind("/code/app would move to /work/deep/code/app, deeper than the 3 levels", 0),
              0u)
        << refusal->text().toStdString();
    EXPECT_FALSE(write->isEnabled());
    shot(rename, "scopes-migration-refused");
    // Long destinations that differ only at their ends are cut in their middles, so
    // each still shows its own end.
    field->setText("/pottery-and-ceramics-department-archive-of-glazes");
    settle();
    QStringList shown;
    for (auto* path : rename->findChildren<QLabel*>("previewPath")) {
      if (path->toolTip().startsWith("/pottery")) shown << path->text();
    }
    ASSERT_EQ(shown.size(), 2);
    EXPECT_NE(shown[0], shown[1]);
    field->setText("/work");
    settle();
    EXPECT_FALSE(refusal->isVisibleTo(rename));
    EXPECT_TRUE(write->isEnabled());
  }
  QTest::mouseClick(write, Qt::LeftButton);
  settle();
  ASSERT_TRUE(face.scriptPath().has_value());
  EXPECT_TRUE(std::filesystem::exists(*face.scriptPath()));
  EXPECT_NE(allText(&face).find("Migration script written to "), std::string::npos);

  face.mcp.reset();
  face.writeScript(EditorScopeMigration::rename(store.board, "/code", "/w"));
  settle();
  EXPECT_FALSE(face.scriptPath().has_value());
  EXPECT_NE(face.scriptError()->find("not running from an installed"), std::string::npos);

  // Mapping: refused keeps the sheet open, and the face records the outcome.
  store.writeAnswer = EditorWriteOutcome::refused("That folder is not absolute.");
  auto* map = face.openSheet("map:/code");
  EXPECT_EQ(map->findChild<QLineEdit*>("pathField")->text().toStdString(), "/code");
  auto* mapButton = map->findChild<QPushButton*>("map");
  EXPECT_FALSE(mapButton->isEnabled());
  map->findChild<QLineEdit*>("folderField")->setText("rel");
  QTest::mouseClick(mapButton, Qt::LeftButton);
  settle();
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(store.maps.back(), std::make_pair(std::string("rel"), std::string("/code")));
  EXPECT_FALSE(face.lastWrite()->ok);
  map->close();
  shot(&face, "scopes-face");
  // A row's long folder list ends in an ellipsis inside the face, the whole list in its
  // tooltip; the row is no wider than the face.
  auto* folders = face.findChild<QPushButton*>("scope:/code")->findChild<quorvan::widgets::EmphasisLabel*>("scopeFolders");
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(folders->toolTip().toStdString().find(many.back()) != std::string::npos, true);
  EXPECT_LT(folders->width(), folders->sizeHint().width()) << "the list is shortened, with its ellipsis";
  EXPECT_LE(face.findChild<QPushButton*>("scope:/code")->minimumSizeHint().width(), face.width());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A board nobody could read is never shown as a computer without scopes: while it is
// being read, or when the daemon cannot be read, the face says so and offers no new
// scope; a board read empty says "No scopes yet" and offers one; a board read before
// stays on screen under an error.
TEST(ScopesFaceView, AnUnreadBoardIsNoEmptyBoard) {
  struct Case {
    const char* name;
    std::optional<std::string> error;
    bool read;
    std::vector<EditorScopeRow> board;
    const char* says;
    bool offersNew;
  };
  const Case cases[] = {
      {"being read", std::nullopt, false, {}, "Reading your scopes\u2026", false},
      {"daemon away", "Quorvan isn\u2019t answering right now.", false, {},
       "The scopes can\u2019t be read right now: Quorvan isn\u2019t answering right now.", false},
      {"read empty", std::nullopt, true, {}, "No scopes yet.", true},
      {"read before, then away", "Quorvan isn\u2019t answering right now.", true, {{"/code", {}, {{"note", 2, {}}}}},
       nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEditorStore store;
    store.error = c.error;
    store.boardRead = c.read;
    store.board = c.board;
    ScopesFaceView face(store);
    settle();
    const std::string words = allText(&face);
    if (c.says) {
      EXPECT_NE(words.find(c.says), std::string::npos) << words;
    } else {
      EXPECT_NE(face.findChild<QPushButton*>("scope:/code"), nullptr);
    }
    EXPECT_EQ(face.findChild<QPushButton*>("newScope") != nullptr, c.offersNew);
    EXPECT_EQ(words.find("No scopes yet") != std::string::npos, c.read && c.board.empty() && !c.error);
  }
}

// The root holds every scope: chosen, it offers a folder map and no rename or retire. A
// retire's sheet marks the rows whose memories join a scope that is already there.
TEST(ScopesFaceView, TheRootIsNeverMovedAndRetireMarksItsMerges) {
  FakeEditorStore store;
  store.board = {{"/", {}, {{"note", 1, {}}}},
                 {"/code", {}, {{"note", 2, {}}}},
                 {"/code/app", {}, {{"note", 1, {}}}},
                 {"/code/app/tests", {}, {{"note", 1, {}}}},
                 {"/code/tests", {}, {{"note", 3, {}}}}};
  ScopesFaceView face(store);
  settle();
  QTest::mouseClick(face.findChild<QPushButton*>("scope:/"), Qt::LeftButton);
  settle();
  EXPECT_NE(face.findChild<QPushButton*>("map"), nullptr);
  EXPECT_EQ(face.findChild<QPushButton*>("rename"), nullptr);
  EXPECT_EQ(face.findChild<QPushButton*>("retire"), nullptr);

  auto* retire = face.openSheet("retire:/code/app");
  settle();
  QStringList marked;
  for (auto* mark : retire->findChildren<QLabel*>("mergeMark"))
    if (mark->isVisibleTo(retire)) marked << mark->accessibleName();
  // /code/app lands on /code and /code/app/tests on /code/tests: both already hold memories.
  EXPECT_EQ(marked, (QStringList{"merges into /code", "merges into /code/tests"}));
  auto* summary = retire->findChild<QLabel*>("summary");
  EXPECT_NE(summary->text().toStdString().find("2 scopes merge"), std::string::npos);
  retire->show();
  settle();
  // The summary is drawn whole, and every marked row lies wholly inside the preview.
  EXPECT_GE(summary->height(), summary->heightForWidth(summary->width()));
  auto* preview = retire->findChild<QScrollArea*>();
  ASSERT_NE(preview, nullptr);
  for (auto* mark : retire->findChildren<QLabel*>("mergeMark")) {
    const QRect at(mark->mapTo(preview->viewport(), QPoint(0, 0)), mark->size());
    EXPECT_TRUE(preview->viewport()->rect().contains(at)) << mark->accessibleName().toStdString();
  }
  shot(retire, "scopes-retire-merges");
  retire->findChild<QLineEdit*>("destinationField")->setText("/shelf");
  settle();
  EXPECT_TRUE(retire->findChildren<QLabel*>("mergeMark").isEmpty() ||
              std::none_of(retire->findChildren<QLabel*>("mergeMark").begin(),
                           retire->findChildren<QLabel*>("mergeMark").end(),
                           [&](QLabel* l) { return l->isVisibleTo(retire); }));
  retire->close();
}

// A retire of a scope with many scopes under it fits on a 1280x800 desktop: its rows
// scroll inside the sheet while the title, the summary (drawn whole) and the buttons stay
// in sight; a retire of two scopes lists both rows with no scrolling at all.
TEST(ScopesFaceView, TheRetireSheetFitsOnTheDesktopWhateverItMoves) {
  struct Case {
    const char* name;
    int children;
    bool scrolls;
  };
  for (const auto& c : {Case{"two scopes", 1, false}, Case{"ninety scopes", 89, true}}) {
    FakeEditorStore store;
    store.board = {{"/", {}, {{"note", 1, {}}}}, {"/pottery", {}, {{"note", 4, {}}}}};
    // Every other scope lands on one that already holds memories: it merges.
    for (int i = 0; i < c.children; ++i) {
      const std::string child = "/pottery/glazes/batch-" + std::to_string(i) + "-of-the-long-winter-firing";
      store.board.push_back({child, {}, {{"note", 2, {}}}});
      if (i % 2 == 0) store.board.push_back({"/pottery" + child.substr(std::string("/pottery/glazes").size()), {}, {{"note", 1, {}}}});
    }
    store.board.push_back({"/pottery/glazes", {}, {{"note", 3, {}}}});
    std::sort(store.board.begin(), store.board.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ScopesFaceView face(store);
    face.resize(900, 700);
    face.show();
    settle();
    auto* retire = face.openSheet("retire:/pottery/glazes");
    ASSERT_NE(retire, nullptr) << c.name;
    settle();
    const QRect room = retire->screen()->availableGeometry();
    // Room left for the window manager's title bar above the sheet.
    EXPECT_LE(retire->frameGeometry().height(), std::min(room.height(), 800) - 30) << c.name;
    auto* summary = retire->findChild<QLabel*>("summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_GE(summary->height(), summary->heightForWidth(summary->width())) << c.name;
    const QRect inside = retire->rect();
    for (QWidget* w : {static_cast<QWidget*>(summary), static_cast<QWidget*>(retire->findChild<QPushButton*>("writeScript"))}) {
      const QRect at(w->mapTo(retire, QPoint(0, 0)), w->size());
      EXPECT_TRUE(inside.contains(at)) << c.name << " " << w->objectName().toStdString();
    }
    auto* preview = retire->findChild<QScrollArea*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->verticalScrollBar()->maximum() > 0, c.scrolls) << c.name;
    // A row in view is whole, its mark too: none is cut at the preview's foot.
    int marked = 0;
    for (const char* part : {"previewPath", "mergeMark"}) {
      for (auto* label : retire->findChildren<QLabel*>(part)) {
        const QRect at(label->mapTo(preview->viewport(), QPoint(0, 0)), label->size());
        if (!at.intersects(preview->viewport()->rect())) continue;
        EXPECT_TRUE(preview->viewport()->rect().contains(at)) << c.name << " " << label->accessibleName().toStdString();
        marked += std::string(part) == "mergeMark";
      }
    }
    EXPECT_GT(marked, 0) << c.name;
#ifdef QUORVAN_VIEW_SHOTS
    QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
    retire->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/scopes-retire-") + (c.scrolls ? "many" : "few") + ".png");
#endif
    retire->close();
  }
}

// Long sibling paths in a narrow face are cut in their middles with an ellipsis, each
// keeping the end that tells it from the other; a path with room is shown whole.
TEST(ScopesFaceView, LongSiblingPathsEndInAnEllipsis) {
  FakeEditorStore store;
  store.board = {{"/pottery-and-ceramics-department/archive-of-glazes-from-the-north", {}, {{"note", 1, {}}}},
                 {"/pottery-and-ceramics-department/archive-of-glazes-from-the-south", {}, {{"note", 1, {}}}},
                 {"/code", {}, {{"note", 1, {}}}}};
  ScopesFaceView face(store);
  face.resize(420, 400);
  face.show();
  settle();
  std::map<std::string, std::string> shown;
  for (auto* path : face.findChildren<QLabel*>("scopePath")) shown[path->toolTip().toStdString()] = path->text().toStdString();
  ASSERT_EQ(shown.size(), 3u);
  const auto& north = shown.at("/pottery-and-ceramics-department/archive-of-glazes-from-the-north");
  const auto& south = shown.at("/pottery-and-ceramics-department/archive-of-glazes-from-the-south");
  EXPECT_NE(north.find("\u2026"), std::string::npos) << north;
  EXPECT_NE(north, south);
  EXPECT_EQ(north.substr(north.size() - 5), "north");
  EXPECT_EQ(shown.at("/code"), "/code");
  shot(&face, "scopes-long-siblings");
  // Given room again, the paths are whole again.
  face.resize(1400, 400);
  settle();
  for (auto* path : face.findChildren<QLabel*>("scopePath")) EXPECT_EQ(path->text(), path->toolTip());
}
