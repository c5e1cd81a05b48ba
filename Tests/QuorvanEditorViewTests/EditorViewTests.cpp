// The Memories window offscreen over every world: the rail, the face bar and faces,
// typing a search and walking its page with the keys, the memory and moments faces
// paging and sorting through the root's question. One picture of the window per world
// and face is saved for review (QUORVAN_VIEW_SHOTS, in the build tree).
#include <gtest/gtest.h>

#include <QListView>

#include <QAccessible>
#include <algorithm>
#include <functional>

#include <QApplication>
#include <atomic>
#include <cmath>
#include <map>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <mutex>

#include "EditorViews.h"
#include "FacesViews.h"
#include "Platforms/Linux/ImageCodecLinux/ImageCodec.h"
#include "QuorvanKit/DoorFault.h"
#include "QuorvanWire/Bytes.h"
#include "QuorvanWidgets/EmphasisLabel.h"

namespace {

using namespace quorvan;
using editor::EditorWorld;
using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;

// A daemon with two memories, one scope, one meeting and a settled index.
class FakeDaemon final : public wire::QuorvanClient {
 public:
  GatewayResponse send(const GatewayRequest& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    const auto verb = editor::EditorLiveStore::verb(r);
    if (verb == "notes.scopeBoard") {
      return reply::ScopeBoard{{{{"/code", {"/home/ann/code"}, {{"note", 2, std::nullopt}}}}}};
    }
    if (verb == "read.meetingList") {
      return GatewayResponse::text("# meetings \u2014 all (1)\n- meeting:zoom:1 \u00B7 2026-07-20 09:30\u201310:00 \u00B7 "
                                   "30m \u00B7 \"Deploy review\" \u00B7 Ann, Bo \u00B7 40 lines\n");
    }
    if (verb == "read.getThumbnail") {
      platform::RgbImage image{8, 6, std::vector<std::uint8_t>(8 * 6 * 3, 200)};
      const auto png = platform::ImageCodec::encodePNG(image, 72);
      return reply::Image{wire::base64Encode(std::vector<std::uint8_t>(png->begin(), png->end())), "image/png"};
    }
    if (verb == "control.deleteUtterance") return reply::LineDelete{{wire::LineDeleteOutcome::deleted}};
    if (verb == "read.meetingTranscript") return GatewayResponse::failure("no transcript in this fake");
    if (verb == "read.textBrowse") {
      const auto& browse = std::get<wire::ReadRequest::TextBrowse>(std::get<wire::ReadRequest>(r.value).value);
      browses.push_back(browse);
      wire::TextBrowseAnswer b;
      b.ready = true;
      if (browse.kind == "moment") {
        wire::TextBrowseRow row;
        row.id = "41";
        row.title = "Deploy dashboard";
        row.at = 1'780'000'000;
        b.rows.push_back(row);
        b.total = 1;
        return reply::TextBrowse{{b}};
      }
      for (const auto& [id, title] : {std::pair{"m:1", "Deploy on Fridays is banned"}, {"m:2", "Deployment checklist"}}) {
        wire::TextBrowseRow row;
        row.id = id;
        row.type = "note";
        row.scope = "/code";
        row.title = title;
        row.at = 1'780'000'000;
        b.rows.push_back(row);
      }
      b.total = 2;
      b.byType = {{"note", 2}};
      b.byKind = {{"moment", 12, std::nullopt}};
      // An emoji alone holds nothing the daemon searches for: its answer is unnarrowed.
      b.narrowed = browse.term != std::optional<std::string>("\xF0\x9F\x90\x9D");
      return reply::TextBrowse{{b}};
    }
    if (verb == "read.grab") return reply::Thing{};
    return GatewayResponse::failure("not in this fake");
  }

  std::vector<wire::ReadRequest::TextBrowse> asked() {
    std::lock_guard<std::mutex> hold(lock_);
    return browses;
  }

 private:
  std::mutex lock_;
  std::vector<wire::ReadRequest::TextBrowse> browses;
};

struct Rig {
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  kit::ManualMainQueue main;
  kit::ManualWork work;
  editor::EditorWorlds worlds;
  editorview::EditorHost window;  // what the shell places in the "Memories" window
  // `through`, when given, is the client the window talks to instead of the fake daemon.
  explicit Rig(EditorWorld world, std::shared_ptr<wire::QuorvanClient> through = nullptr)
      : worlds(through ? through : std::shared_ptr<wire::QuorvanClient>(daemon), world, main, work, [](const std::string&) {}, [](const std::string&) {}), window(worlds, main) {
    window.resize(1000, 820);
    window.show();
    pump();
  }
  void pump() {
    for (int i = 0; i < 50; ++i) {
      main.runReady();
      if (!work.runNext()) {
        main.runReady();
        break;
      }
    }
    // A face redraws on a zero timer, and widgets it adds are shown on a posted call.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  editorview::EditorRootView* root() { return window.root(); }
  void type(const QString& text) {
    QTest::keyClicks(root()->searchField(), text);
    pump();
  }
  void key(Qt::Key k) {
    QTest::keyClick(root()->searchField(), k);
    pump();
  }
  QList<QWidget*> named(const char* name) { return window.findChildren<QWidget*>(name); }
  void click(const char* name) {
    auto* button = window.findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    pump();
  }
  // Waits for thumbnails decoded on the grid's worker to come back to the window.
  faces::MomentsFaceView* momentsShowingPictures() {
    // The face classes carry no meta-object, so the face is found by its name.
    auto* face = dynamic_cast<faces::MomentsFaceView*>(window.findChild<QWidget*>("face:moments"));
    for (int i = 0; face && face->decodedTiles() == 0 && i < 200; ++i) {
      pump();
      QTest::qWait(5);
    }
    return face;
  }
  void shot(const QString& name) {
#ifdef QUORVAN_VIEW_SHOTS
    QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
    window.grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS) + "/editor-" + name + ".png");
#else
    (void)name;
#endif
  }
};

TEST(EditorWindowTest, EveryWorldOpensWithItsData) {
  struct Case {
    EditorWorld world;
    const char* shot;
    int typeRows;  // rail entries for memory types
    const char* door;
    const char* firstFaceRow;
  };
  const Case cases[] = {
      {EditorWorld::dayZero, "day-zero", 0, nullptr, nullptr},
      {EditorWorld::someData, "some-data", 3, "+1 more", nullptr},
      {EditorWorld::powerUser, "power-user", 3, "+6 more", nullptr},
      {EditorWorld::realData, "real-data", 1, nullptr, "Deploy on Fridays is banned"},
  };
  for (const auto& c : cases) {
    Rig rig(c.world);
    // Small enough for a 1280x800 desktop with the window's frame, large enough for its columns.
    EXPECT_GE(rig.window.minimumSizeHint().width(), 760);
    EXPECT_GE(rig.window.minimumSizeHint().height(), 540);
    EXPECT_LE(rig.window.minimumSizeHint().width(), 1280 - 8);
    EXPECT_LE(rig.window.minimumSizeHint().height(), 800 - 44);
    // Rail: the first three ungoverned types, the door to the rest, then meetings,
    // moments, rules, mods, scopes.
    EXPECT_EQ(rig.named("railEntry").size(), c.typeRows + 5) << c.shot;
    const auto doors = rig.window.findChildren<QWidget*>("railMore");
    EXPECT_EQ(doors.size(), c.door ? 1 : 0) << c.shot;
    if (c.door && !doors.isEmpty()) {
      EXPECT_EQ(doors[0]->accessibleName().toStdString(), c.door);
    }
    ASSERT_EQ(rig.named("faceBar").size(), 1);
    rig.shot(c.shot);
    if (c.firstFaceRow) {
      // The memory face opens on its grid of types; a type's card opens its memories.
      rig.click("type:note");
      auto* cards = rig.window.findChild<QListView*>("memoryCards");
      ASSERT_NE(cards, nullptr);
      ASSERT_GT(cards->model()->rowCount(), 0);
      EXPECT_TRUE(cards->model()->index(0, 0).data().toString().startsWith(c.firstFaceRow));
    }
  }
}

TEST(EditorWindowTest, TypingSearchesAndKeysWalkThePage) {
  Rig rig(EditorWorld::someData);
  rig.type("s");
  // One letter is too short to search: the page says which words it searches.
  const auto said = rig.window.findChild<QLabel*>("searchEmpty");
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(said->text().startsWith("Search looks for words of two or more letters or digits")) << said->text().toStdString();
  rig.type("t");
  ASSERT_EQ(rig.named("searchFace").size(), 1);
  const auto sections = rig.named("searchSection");
  ASSERT_FALSE(sections.isEmpty());
  // The first row is selected and its title carries the match as an emphasised stretch.
  ASSERT_EQ(rig.named("searchRowSelected").size(), 1);
  bool emphasised = false;
  for (auto* line : rig.window.findChildren<widgets::EmphasisLabel*>("matchLine")) {
    for (const auto& piece : line->emphasisedTexts()) emphasised = emphasised || piece.compare("st", Qt::CaseInsensitive) == 0;
  }
  EXPECT_TRUE(emphasised);
  rig.shot("search");
  // The selected row's second line reads against the selection's blue, as its title does.
  {
    auto* row = rig.named("searchRowSelected")[0];
    auto* sub = row->findChild<QWidget*>("matchSubtitle");
    ASSERT_NE(sub, nullptr);
    const QImage image = row->grab().toImage();
    const QColor ground = image.pixelColor(2, image.height() / 2);
    auto luminance = [](QColor c) {
      auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    double best = 1;
    const QRect at = sub->geometry();
    for (int y = at.top(); y <= at.bottom(); ++y)
      for (int x = at.left(); x <= at.right(); ++x) {
        const double a = luminance(image.pixelColor(x, y)), b = luminance(ground);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
      }
    EXPECT_GE(best, 3.0) << "the second line's contrast against the selection";
  }
  const auto first = rig.named("searchRowSelected")[0]->accessibleName();
  rig.key(Qt::Key_Down);
  EXPECT_NE(rig.named("searchRowSelected")[0]->accessibleName(), first);
  rig.key(Qt::Key_Return);  // opens the hit's face and ends the search
  EXPECT_TRUE(rig.named("searchFace").isEmpty());
  EXPECT_TRUE(rig.root()->searchField()->text().isEmpty());

  rig.type("zq");
  rig.type("x");
  rig.key(Qt::Key_Escape);
  EXPECT_TRUE(rig.named("searchFace").isEmpty());
}

TEST(EmphasisSpansTest, PillOnASelectedRowIsAWhiteWash) {
  const auto text = editor::SearchPage::emphasized("\u00C5ngstr\u00F6m cafe", "angstrom", editor::SearchPage::SearchEmphasis::pill, true);
  const auto spans = editorview::emphasisSpans(text);
  ASSERT_EQ(spans.size(), 1u);
  widgets::EmphasisLabel label(QString::fromUtf8(text.text.c_str()), spans, QFont(), Qt::black);
  EXPECT_EQ(label.emphasisedTexts(), QStringList{QString::fromUtf8("\u00C5ngstr\u00F6m")});
  EXPECT_NEAR(spans[0].background.alphaF(), 0.22, 0.01);
  EXPECT_EQ(spans[0].background.rgb(), QColor(Qt::white).rgb());
}

// A passage wider than its row: the match it is shown for stays in view, with an ellipsis
// where the line was cut before it, whether the match lies early, late or at the end.
TEST(EmphasisSpansTest, AMatchPastTheCutStaysInView) {
  const QString words = QStringLiteral("we went over the quarterly numbers again and then, much later, the ");
  for (const QString& tail : {QStringLiteral("heronsaddle report"), QStringLiteral("heronsaddle")}) {
    const QString all = words + tail;
    widgets::EmphasisSpan span;
    span.start = static_cast<int>(words.size());
    span.length = 11;
    span.background = QColor(255, 0, 0);
    widgets::EmphasisLabel label(all, {span}, QFont(), Qt::black);
    label.resize(160, label.sizeHint().height());
    QImage image(label.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    label.render(&image);
    int marked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) marked += image.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
    EXPECT_GT(marked, 0) << "the match is drawn: " << tail.toStdString();
  }
}

TEST(EditorWindowTest, SwitchingWorldsRebuildsOnlyAcrossRealData) {
  Rig rig(EditorWorld::someData);
  auto* first = rig.root();
  rig.worlds.switchWorld(EditorWorld::powerUser);
  rig.pump();
  EXPECT_EQ(rig.root(), first);  // between demo worlds the view state stays
  EXPECT_EQ(rig.named("railEntry").size(), 3 + 5);
  rig.worlds.switchWorld(EditorWorld::realData);
  rig.pump();
  EXPECT_NE(rig.root(), first);
  rig.type("de");
  const auto rows = rig.window.findChildren<QWidget*>("searchRowSelected");
  ASSERT_EQ(rows.size(), 1);
  // Named as it reads, never by its raw id.
  EXPECT_EQ(rows[0]->accessibleName().toStdString().rfind("Deploy on Fridays is banned", 0), 0u)
      << rows[0]->accessibleName().toStdString();
  EXPECT_EQ(rig.root()->searchField()->accessibleName(), "Search memories");
  rig.key(Qt::Key_Return);
  EXPECT_EQ(rig.root()->model().face(), editor::EditorFace::memory);
  EXPECT_EQ(rig.root()->model().openType(), "note");

  // The moments face asks for the thumbnails on screen and draws them once decoded.
  rig.root()->model().setFace(editor::EditorFace::moments);
  rig.pump();
  rig.pump();
  auto* moments = rig.momentsShowingPictures();
  ASSERT_NE(moments, nullptr);
  EXPECT_EQ(moments->model().loaded().size(), 1u);
  EXPECT_EQ(moments->decodedTiles(), 1u);
}

// Past three memory types the rail shows a door that, once opened, stays open; the
// search page keeps the selected row in sight while the arrows walk it.
TEST(EditorWindowTest, TheRailsDoorStaysOpenAndTheSelectedRowStaysInSight) {
  Rig rig(EditorWorld::powerUser);
  auto* door = rig.window.findChild<QWidget*>("railMore");
  ASSERT_NE(door, nullptr);
  QTest::mouseClick(door, Qt::LeftButton);
  rig.pump();
  EXPECT_EQ(rig.named("railEntry").size(), 9 + 5);
  EXPECT_TRUE(rig.named("railMore").isEmpty());
  rig.worlds.switchWorld(EditorWorld::someData);  // the same rail: still open
  rig.pump();
  EXPECT_EQ(rig.named("railEntry").size(), 4 + 5);
  EXPECT_TRUE(rig.named("railMore").isEmpty());

  rig.worlds.switchWorld(EditorWorld::powerUser);
  rig.pump();
  rig.type("er");
  auto* scroll = rig.window.findChild<QWidget*>("searchFace")->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "the page must be longer than the window";
  const auto page = [&] { return rig.window.findChild<QWidget*>("searchFace")->findChild<QScrollArea*>(); };
  // Each key settles once the row's slide (a tenth of a second) has run: the page is read
  // when its scroll has stood still for a while, however slow the machine.
  const auto press = [&](Qt::Key k) {
    rig.key(k);
    QTest::qWait(200);
    for (int still = 0, last = page()->verticalScrollBar()->value(), waited = 0; still < 3 && waited < 3000;
         waited += 50) {
      QTest::qWait(50);
      const int now = page()->verticalScrollBar()->value();
      still = now == last ? still + 1 : 0;
      last = now;
    }
  };
  const auto inSight = [&] {
    const auto selected = rig.named("searchRowSelected");
    if (selected.size() != 1) return false;
    const QRect seen(selected[0]->mapTo(page()->viewport(), QPoint(0, 0)), selected[0]->size());
    return page()->viewport()->rect().contains(seen);
  };
  const int rows = static_cast<int>(rig.named("searchRow").size()) + 1;
  for (int i = 2; i < rows; ++i) rig.key(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_TRUE(inSight());
  const int bottom = page()->verticalScrollBar()->value();
  EXPECT_GT(bottom, 0);
  press(Qt::Key_Up);  // the row above is in sight already: the page stays where it is
  EXPECT_TRUE(inSight());
  EXPECT_EQ(page()->verticalScrollBar()->value(), bottom);
  rig.shot("search-scrolled");
  for (int i = 2; i < rows; ++i) rig.key(Qt::Key_Up);
  press(Qt::Key_Up);
  EXPECT_TRUE(inSight());
  EXPECT_LT(page()->verticalScrollBar()->value(), bottom);

  // A rail on screen over real data asks for the mods board, so the Mods count can fill in.
  EXPECT_FALSE(rig.worlds.live().modsError().has_value());
  rig.worlds.switchWorld(EditorWorld::realData);
  rig.pump();
  rig.pump();
  EXPECT_EQ(rig.worlds.live().modsError(), "not in this fake");
}

// The rules, mods, scopes and meetings faces are their own views, made once and kept
// while the store stays the same, so a face left and come back to is as it was left.
TEST(EditorWindowTest, FacesWithViewsOfTheirOwnAreKeptAcrossVisits) {
  Rig rig(EditorWorld::someData);
  std::map<editor::EditorFace, QWidget*> seen;
  for (auto face : {editor::EditorFace::rules, editor::EditorFace::mods, editor::EditorFace::scopes,
                    editor::EditorFace::meetings, editor::EditorFace::rules}) {
    rig.root()->model().setFace(face);
    rig.pump();
    const QString name = QStringLiteral("face:") + QString::fromUtf8(std::string(editor::rawValue(face)).c_str());
    const auto views = rig.window.findChildren<QWidget*>(name);
    ASSERT_EQ(views.size(), 1) << name.toStdString();
    EXPECT_TRUE(views[0]->isVisible()) << name.toStdString();
    if (seen.count(face)) {
      EXPECT_EQ(seen[face], views[0]) << "made again: " << name.toStdString();
    }
    seen[face] = views[0];
    rig.shot(name.mid(5));
  }
  EXPECT_FALSE(seen[editor::EditorFace::mods]->isVisible());
  rig.root()->model().setFace(editor::EditorFace::moments);
  rig.pump();
  EXPECT_FALSE(seen[editor::EditorFace::rules]->isVisible());
  const auto moments = rig.named("face:moments");
  ASSERT_EQ(moments.size(), 1);
  EXPECT_TRUE(moments[0]->isVisible());
}

// The memory face in the window: the rail and the type cards open a type through the
// root, a sort word becomes the question the daemon is asked, and the back row returns
// to the grid with the rail following.
TEST(EditorWindowTest, MemoryFaceOpensTypesAndSortsThroughTheRoot) {
  Rig rig(EditorWorld::realData);
  auto& model = rig.root()->model();
  ASSERT_EQ(rig.named("face:memory").size(), 1);
  EXPECT_FALSE(rig.named("type:note").isEmpty());
  rig.click("type:note");
  EXPECT_EQ(model.openType(), "note");
  EXPECT_EQ(model.ask().type, "note");
  // The rows are the daemon's, in its order.
  auto* cards = rig.window.findChild<QListView*>("memoryCards");
  ASSERT_NE(cards, nullptr);
  ASSERT_EQ(cards->model()->rowCount(), 2);
  EXPECT_EQ(cards->model()->index(0, 0).data().toString(), "Deploy on Fridays is banned");
  EXPECT_EQ(cards->model()->index(1, 0).data().toString(), "Deployment checklist");
  EXPECT_EQ(cards->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().toStdString().rfind(
                "Deploy on Fridays is banned, /code, ", 0),
            0u);
  rig.shot("memory-note");

  rig.click("sort:oldest");
  EXPECT_EQ(model.ask().sort, editor::EditorMemorySort::oldest);
  const auto browses = rig.daemon->asked();
  ASSERT_FALSE(browses.empty());
  EXPECT_EQ(browses.back().type, "note");
  EXPECT_EQ(browses.back().order, "oldest");

  rig.click("back");
  EXPECT_FALSE(model.openType().has_value());
  EXPECT_FALSE(rig.named("type:note").isEmpty());
  EXPECT_FALSE(rig.named("railMemories").isEmpty());
  // A face kept on the shelf (the moments face, not shown) writes nothing into the
  // question the memory face is asking.
  model.setFace(editor::EditorFace::moments);
  rig.pump();
  model.setFace(editor::EditorFace::memory);
  rig.pump();
  const auto before = model.ask();
  model.store().deleteLine("meeting:zoom:1", 7, "w", [](editor::EditorLineDelete) {});
  rig.pump();
  EXPECT_EQ(model.ask(), before);
}

// Every round the window draws makes the face bar again: the face under it keeps its
// place and size throughout (never handed the new bar's room until that bar shows, which
// moves the cards, and the one under the pointer, up and back down).
TEST(EditorWindowTest, TheFaceUnderTheBarNeverMovesWhenTheWindowDrawsAgain) {
  Rig rig(EditorWorld::realData);
  auto& model = rig.root()->model();
  rig.click("type:note");
  const auto faces = rig.named("face:memory");
  ASSERT_EQ(faces.size(), 1);
  QWidget* face = faces[0];
  const QRect placed = face->geometry();
  struct Watch : QObject {
    int moved = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Move || e->type() == QEvent::Resize) ++moved;
      return false;
    }
  } watch;
  face->installEventFilter(&watch);
  const auto bars = rig.named("faceBar");
  ASSERT_EQ(bars.size(), 1);
  const QWidget* bar = bars[0];
  // A new question of the same list (its order) and back: the window draws twice.
  for (auto sort : {editor::EditorMemorySort::oldest, editor::EditorMemorySort::newest}) {
    model.editAsk([sort](editor::EditorAsk& a) { a.sort = sort; });
    rig.pump();
  }
  ASSERT_EQ(rig.named("faceBar").size(), 1);
  ASSERT_NE(rig.named("faceBar")[0], bar) << "the window did not draw again";
  face->removeEventFilter(&watch);
  EXPECT_EQ(watch.moved, 0) << "the face moved or changed size while the window drew";
  EXPECT_EQ(face->geometry(), placed);
}

// What a screen reader reads of the window: the accessibility tree from the window down.
struct Read {
  QString name;
  QAccessible::Role role;
  QAccessible::State state;
  QStringList actions;
  QAccessibleInterface* at;
};
void readTree(QAccessibleInterface* at, std::vector<Read>& out, int depth = 0) {
  if (!at || depth > 40) return;
  QStringList actions;
  if (auto* act = at->actionInterface()) actions = act->actionNames();
  out.push_back({at->text(QAccessible::Name), at->role(), at->state(), actions, at});
  for (int i = 0; i < at->childCount(); ++i) readTree(at->child(i), out, depth + 1);
}
std::vector<Read> readWindow(QWidget& window) {
  std::vector<Read> out;
  readTree(QAccessible::queryAccessibleInterface(&window), out);
  return out;
}
// The list items a reader announces as on screen.
QStringList showingItems(QWidget& window) {
  QStringList names;
  for (const auto& r : readWindow(window))
    if (r.role == QAccessible::ListItem && !r.state.invisible) names << r.name;
  return names;
}

// A face put away takes its cards, and the keyboard's place on them, out of what a
// screen reader reads; the search page's hits are list items it can press.
TEST(EditorWindowTest, AScreenReaderReadsOnlyTheFaceOnScreen) {
  Rig rig(EditorWorld::realData);
  auto& model = rig.root()->model();
  rig.click("type:note");
  auto* cards = rig.window.findChild<QListView*>("memoryCards");
  ASSERT_NE(cards, nullptr);
  cards->setFocus(Qt::TabFocusReason);
  cards->setCurrentIndex(cards->model()->index(0, 0));
  rig.pump();
  const auto isCard = [](const QString& name) { return name.startsWith("Deploy on Fridays is banned, /code"); };
  const QStringList before = showingItems(rig.window);
  ASSERT_EQ(std::count_if(before.begin(), before.end(), isCard), 1)
      << "the card on screen is read";

  // Each other face, then the search page: no card of the memory face is read, none keeps the focus.
  struct Away {
    const char* what;
    std::function<void()> go;
  };
  const Away aways[] = {
      {"rules", [&] { model.setFace(editor::EditorFace::rules); }},
      {"meetings", [&] { model.setFace(editor::EditorFace::meetings); }},
      {"moments", [&] { model.setFace(editor::EditorFace::moments); }},
      {"search", [&] { rig.type("deploy"); }},
  };
  const char* cameFrom = "the first visit";
  const auto readAgain = [&] {
    model.setFace(editor::EditorFace::memory);
    model.setOpenType("note");
    rig.pump();
    const QStringList again = showingItems(rig.window);
    EXPECT_EQ(std::count_if(again.begin(), again.end(), isCard), 1)
        << "the memory face shown again after " << cameFrom << " has its card read again";
  };
  for (const auto& away : aways) {
    readAgain();
    cards = rig.window.findChild<QListView*>("memoryCards");
    ASSERT_NE(cards, nullptr) << away.what;
    cards->setFocus(Qt::TabFocusReason);
    cards->setCurrentIndex(cards->model()->index(0, 0));
    away.go();
    rig.pump();
    for (const auto& r : readWindow(rig.window)) {
      EXPECT_FALSE(r.role == QAccessible::ListItem && isCard(r.name)) << away.what << ": " << r.name.toStdString();
      if (r.state.focused) {
        auto* w = qobject_cast<QWidget*>(r.at->object());
        EXPECT_TRUE(w && w->isVisible()) << away.what << ": focus held off screen by " << r.name.toStdString();
      }
    }
    EXPECT_FALSE(cards->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == cards) << away.what;
    cameFrom = away.what;
  }

  // The search page (still open): its hits are named list items with a press action
  // first, and pressing one opens it as a click does.
  ASSERT_EQ(rig.named("searchFace").size(), 1);
  const Read* hit = nullptr;
  std::vector<Read> page = readWindow(rig.window);
  for (const auto& r : page)
    if (r.role == QAccessible::ListItem && !r.state.invisible && !hit) hit = &r;
  ASSERT_NE(hit, nullptr);
  EXPECT_FALSE(hit->name.isEmpty());
  ASSERT_FALSE(hit->actions.isEmpty());
  EXPECT_EQ(hit->actions.first(), QAccessibleActionInterface::pressAction());
  EXPECT_EQ(hit->at->parent()->role(), QAccessible::List);
  hit->at->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  rig.pump();
  EXPECT_TRUE(rig.named("searchFace").isEmpty());
  cameFrom = "the search page";
  readAgain();
}

// Every Tab stop has a name, and Tab walks them in the order they are seen, the same
// walk after the window has been drawn again.
TEST(EditorWindowTest, TabWalksNamedStopsInOneOrder) {
  Rig rig(EditorWorld::someData);
  auto& model = rig.root()->model();
  const auto walk = [&] {
    QStringList names;
    rig.root()->searchField()->setFocus(Qt::TabFocusReason);
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 60; ++i) {
      QWidget* at = QApplication::focusWidget();
      if (!at || (i > 0 && at == first)) break;
      names << QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name);
      QTest::keyClick(at, Qt::Key_Tab);
    }
    return names;
  };
  struct Case {
    const char* what;
    std::function<void()> go;
  };
  const Case cases[] = {
      {"memory grid", [&] { model.setFace(editor::EditorFace::memory); }},
      {"memory list",
       [&] {
         model.setFace(editor::EditorFace::memory);
         model.setOpenType("note");
       }},
      {"moments", [&] { model.setFace(editor::EditorFace::moments); }},
      {"rules", [&] { model.setFace(editor::EditorFace::rules); }},
      {"scopes", [&] { model.setFace(editor::EditorFace::scopes); }},
      {"mods", [&] { model.setFace(editor::EditorFace::mods); }},
      {"meetings", [&] { model.setFace(editor::EditorFace::meetings); }},
      {"search", [&] { rig.type("st"); }},
  };
  for (const auto& c : cases) {
    c.go();
    rig.pump();
    const QStringList once = walk();
    ASSERT_GT(once.size(), 3) << c.what;
    for (const auto& name : once) EXPECT_FALSE(name.isEmpty()) << c.what << ": " << once.join(" | ").toStdString();
    // No stop is a bare filler (a page with no focus ring of its own, which a screen
    // reader hears as focused together with what holds it).
    for (auto* w : rig.root()->tabStops())
      EXPECT_NE(QAccessible::queryAccessibleInterface(w)->role(), QAccessible::Client)
          << c.what << ": " << w->metaObject()->className() << " " << w->objectName().toStdString();
    EXPECT_EQ(once.first(), "Search memories") << c.what;
    // The same stops in the order the window lays them out.
    QStringList laid;
    for (auto* w : rig.root()->tabStops()) laid << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    EXPECT_EQ(once, laid) << c.what;
    // The rail's rows are made again on every change: the walk stays the same.
    model.store().watchStore();
    rig.root()->model().setScopes({});
    rig.pump();
    EXPECT_EQ(walk(), once) << c.what;
  }
}

// Return on a focused card opens it as a click does.
TEST(EditorWindowTest, ReturnOnAFocusedCardOpensIt) {
  Rig rig(EditorWorld::realData);
  auto* card = rig.window.findChild<QPushButton*>("type:note");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->accessibleName().isEmpty());
  card->setFocus(Qt::TabFocusReason);
  QTest::keyClick(card, Qt::Key_Return);
  rig.pump();
  EXPECT_EQ(rig.root()->model().openType(), "note");
  rig.root()->model().setFace(editor::EditorFace::meetings);
  rig.pump();
  auto* meeting = rig.window.findChild<QPushButton*>("meeting:meeting:zoom:1");
  ASSERT_NE(meeting, nullptr);
  meeting->setFocus(Qt::TabFocusReason);
  QTest::keyClick(meeting, Qt::Key_Return);
  rig.pump();
  EXPECT_NE(rig.window.findChild<QWidget*>("face:meetings")->focusPolicy(), Qt::NoFocus) << "the meeting opened";
}

// An accepted write moves the store's generation: the moments grid empties and takes
// the first page again, although that page's question is the one it last asked.
TEST(EditorWindowTest, MomentsGridReloadsItsFirstPageAfterAnAcceptedWrite) {
  Rig rig(EditorWorld::realData);
  auto& model = rig.root()->model();
  model.setFace(editor::EditorFace::moments);
  rig.pump();
  auto* moments = rig.momentsShowingPictures();
  ASSERT_NE(moments, nullptr);
  ASSERT_EQ(moments->model().loaded().size(), 1u);
  rig.shot("moments");
  const auto asks = rig.daemon->asked().size();
  const auto generation = model.store().generation();
  model.store().deleteLine("meeting:zoom:1", 7, "w", [](editor::EditorLineDelete) {});
  rig.pump();
  rig.pump();
  EXPECT_EQ(model.store().generation(), generation + 1);
  EXPECT_GT(rig.daemon->asked().size(), asks);
  EXPECT_EQ(model.ask().offset, 0);
  EXPECT_EQ(model.ask().limit, editor::EditorAsk::page);
  ASSERT_EQ(moments->model().loaded().size(), 1u);
  EXPECT_EQ(moments->model().loaded()[0].id, "41");
}

// No daemon: the client answers every request as the real one does when nothing listens.
// The window says its memories cannot be read, shows no count it never read, and reads
// them once the daemon is back and the user asks again.
class AbsentDaemon final : public wire::QuorvanClient {
 public:
  explicit AbsentDaemon(std::shared_ptr<FakeDaemon> back) : back_(std::move(back)) {}
  std::atomic<bool> up{false};
  GatewayResponse send(const GatewayRequest& r) override {
    if (!up) return GatewayResponse::failure(kit::DoorFaults::message(kit::DoorFault::absent));
    return back_->send(r);
  }

 private:
  std::shared_ptr<FakeDaemon> back_;
};

TEST(EditorWindowTest, WithNoDaemonTheWindowSaysSoAndTriesAgain) {
  auto daemon = std::make_shared<AbsentDaemon>(std::make_shared<FakeDaemon>());
  Rig rig(EditorWorld::realData, daemon);
  rig.pump();
  auto words = [&] {
    std::string out;
    for (auto* l : rig.window.findChildren<QLabel*>())
      if (l->isVisibleTo(&rig.window)) out += l->text().toStdString() + "\n";
    return out;
  };
  auto railCount = [&](const char* face) {
    for (auto* entry : rig.named("railEntry")) {
      if (entry->accessibleName() != face) continue;
      std::string count;  // what the entry shows beside its title
      for (auto* l : entry->findChildren<QLabel*>())
        if (l->text() != face) count += l->text().toStdString();
      return count;
    }
    return std::string("no such entry");
  };
  EXPECT_EQ(words().find("Reading your memories"), std::string::npos) << words();
  EXPECT_NE(words().find("Quorvan isn't running"), std::string::npos) << words();
  EXPECT_NE(words().find("can\u2019t be read right now"), std::string::npos) << words();
  for (const char* face : {"Rules", "Scopes", "Meetings", "Moments"}) EXPECT_EQ(railCount(face), "") << face;
  rig.shot("no-daemon");

  daemon->up = true;
  rig.click("tryAgain");
  rig.pump();
  EXPECT_EQ(words().find("can\u2019t be read right now"), std::string::npos) << words();
  EXPECT_NE(rig.window.findChild<QPushButton*>("type:note"), nullptr);
  EXPECT_EQ(railCount("Scopes"), "2");
  EXPECT_EQ(railCount("Meetings"), "1");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
