// The windowed app's shell, offscreen: each window made once and kept (closing only
// hides it), the menus each window carries, the World menu's rows reaching the
// editor's world switcher, journey requests reaching its presenter, and the pure
// placement and door rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "Shell.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using Pane = kit::WindowDoor::Pane;
using W = ShellPlan::Window;

QStringList menuTitles(QWidget* window) {
  QStringList titles;
  auto* bar = SettingsShell::menuBar(window);
  if (!bar) return titles;
  for (QAction* a : bar->actions()) titles << a->text();
  return titles;
}

struct ShellRig {
  std::map<W, int> made;
  std::vector<bool> journeyRequests;
  std::vector<int> switched;
  int resets = 0;
  int recoveryAsked = 0;
  int world = 3;
  std::unique_ptr<SettingsShell> shell;

  ShellRig() {
    ShellHooks hooks;
    for (W w : {W::stats, W::editor, W::workbench, W::rowsBench}) {
      hooks.roots[w] = [this, w] {
        ++made[w];
        auto* field = new QLineEdit;
        field->setObjectName("root");
        return field;
      };
    }
    hooks.presentJourney = [this](bool front) { journeyRequests.push_back(front); };
    hooks.currentWorld = [this] { return world; };
    hooks.switchWorld = [this](int w) { switched.push_back(w); };
    hooks.resetWorld = [this] { ++resets; };
    hooks.recoveryAsked = [this] { ++recoveryAsked; };
    shell = std::make_unique<SettingsShell>(std::move(hooks));
  }
};

TEST(SettingsShell, AWindowIsMadeOnceAndComesBackAsItWasLeft) {
  ShellRig rig;
  rig.shell->present(Pane::editor, false);
  QWidget* editor = rig.shell->window(W::editor);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->windowTitle(), "Memories");
  auto* field = editor->findChild<QLineEdit*>("root");
  ASSERT_NE(field, nullptr);
  field->setText("half typed");

  editor->close();
  EXPECT_FALSE(editor->isVisible());
  rig.shell->present(Pane::editor, true);
  EXPECT_EQ(rig.shell->window(W::editor), editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->findChild<QLineEdit*>("root")->text(), "half typed");
  EXPECT_EQ(rig.made[W::editor], 1);
}

TEST(SettingsShell, OnlyEditorSideWindowsCarryTheWorldMenu) {
  ShellRig rig;
  rig.shell->present(Pane::stats, false);
  rig.shell->present(Pane::editor, false);
  rig.shell->present(W::workbench);
  rig.shell->present(W::filtersBench);  // no root in this rig
  const QStringList plain{"Quorvan", "Edit", "Window"};
  const QStringList withWorld{"Quorvan", "Edit", "World", "Window"};
  EXPECT_EQ(menuTitles(rig.shell->window(W::stats)), plain);
  EXPECT_EQ(menuTitles(rig.shell->window(W::editor)), withWorld);
  EXPECT_EQ(menuTitles(rig.shell->window(W::workbench)), withWorld);
  EXPECT_EQ(menuTitles(rig.shell->window(W::filtersBench)), withWorld);
  auto* missing = rig.shell->window(W::filtersBench)->findChild<QLabel*>();
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->text().contains("not in this build"));
  EXPECT_EQ(rig.shell->window(W::filtersBench)->windowTitle(), "Filters Bench");
}

TEST(SettingsShell, WorldRowsReachTheSwitcherAndOpenTheBenches) {
  ShellRig rig;
  rig.shell->present(Pane::editor, false);
  auto* bar = SettingsShell::menuBar(rig.shell->window(W::editor));
  ASSERT_NE(bar, nullptr);
  QMenu* world = bar->findChild<QMenu*>("World");
  ASSERT_NE(world, nullptr);

  Q_EMIT world->aboutToShow();  // the current world (index 3) carries the check mark
  EXPECT_TRUE(world->findChild<QAction*>("realData")->isChecked());
  EXPECT_FALSE(world->findChild<QAction*>("dayZero")->isChecked());
  EXPECT_EQ(world->findChild<QAction*>("someData")->shortcut(), QKeySequence("Ctrl+2"));

  world->findChild<QAction*>("someData")->trigger();
  world->findChild<QAction*>("resetWorld")->trigger();
  EXPECT_EQ(rig.switched, std::vector<int>{1});
  EXPECT_EQ(rig.resets, 1);
  EXPECT_EQ(rig.shell->window(W::rowsBench), nullptr);
  world->findChild<QAction*>("openRowsBench")->trigger();
  ASSERT_NE(rig.shell->window(W::rowsBench), nullptr);
  EXPECT_TRUE(rig.shell->window(W::rowsBench)->isVisible());
  EXPECT_EQ(rig.shell->window(W::rowsBench)->windowTitle(), "Rows Bench");
}

TEST(SettingsShell, JourneyRequestsGoToItsPresenterWithTheirFrontFlag) {
  ShellRig rig;
  rig.shell->present(Pane::onboarding, false);
  rig.shell->present(Pane::onboarding, true);
  EXPECT_EQ(rig.journeyRequests, (std::vector<bool>{false, true}));
  EXPECT_EQ(rig.shell->window(W::settings), nullptr) << "the journey opens no other window";
}

// A request for the Recovery pane shows the settings window and has it choose that pane,
// each time it comes (the window may be open at another); one for the window alone does not.
TEST(SettingsShell, ARecoveryRequestShowsTheSettingsWindowAtItsRecoveryPane) {
  ShellRig rig;
  rig.shell->present(Pane::settings, false);
  EXPECT_EQ(rig.recoveryAsked, 0);
  rig.shell->present(Pane::recovery, false);
  ASSERT_NE(rig.shell->window(W::settings), nullptr);
  EXPECT_TRUE(rig.shell->window(W::settings)->isVisible());
  EXPECT_EQ(rig.recoveryAsked, 1);
  rig.shell->present(Pane::recovery, true);
  EXPECT_EQ(rig.recoveryAsked, 2);
  EXPECT_TRUE(rig.journeyRequests.empty());
}

TEST(ShellPlan, PlacementAndDoorRules) {
  using P = ShellPlan::Point;
  struct Case {
    std::vector<P> others;
    P expected;
  };
  const std::vector<Case> cases = {
      {{}, {100, 100}},
      {{{100, 101}}, {100, 100}},
      {{{100, 100}}, {124, 124}},
      {{{124, 124}, {100, 100}}, {148, 148}},
      {{{100, 100}, {124, 124}, {148, 148}, {172, 172}, {196, 196}, {220, 220}}, {220, 220}},  // five steps at most
  };
  for (const auto& c : cases) EXPECT_EQ(ShellPlan::cascade({100, 100}, c.others), c.expected);

  EXPECT_EQ(ShellPlan::doorLine(Pane::stats, true), "door: menu asked for stats (front)");
  EXPECT_EQ(ShellPlan::doorLine(Pane::editor, false), "door: menu asked for editor");
  using Info = std::map<std::string, std::string>;
  EXPECT_FALSE(ShellPlan::doorRequest(std::nullopt, std::nullopt));
  EXPECT_FALSE(ShellPlan::doorRequest("Stats", std::nullopt));
  auto asked = ShellPlan::doorRequest("onboarding", Info{{"front", "1"}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->pane, Pane::onboarding);
  EXPECT_TRUE(asked->front);
  EXPECT_FALSE(ShellPlan::doorRequest("onboarding", Info{{"front", "true"}})->front);
  EXPECT_EQ(ShellPlan::windowFor(Pane::onboarding), W::settings);
  // The Recovery pane rides the same door: the settings window, at that pane.
  EXPECT_EQ(ShellPlan::doorRequest("recovery", std::nullopt)->pane, Pane::recovery);
  EXPECT_EQ(ShellPlan::windowFor(Pane::recovery), W::settings);
}

TEST(ShellPlan, AWindowFitsTheScreenItOpensOnWithItsTitleBarShowing) {
  using R = ShellPlan::Rect;
  const ShellPlan::Frame frame{40, 4};
  struct Case {
    const char* what;
    int width, height;
    ShellPlan::Point minimum;
    R area;
    R expected;
  };
  const std::vector<Case> cases = {
      {"too tall for a 1280x800 screen: shorter, at the top", 980, 860, {760, 540}, {0, 0, 1280, 800}, {146, 0, 980, 756}},
      {"fits: centred", 800, 620, {800, 620}, {0, 0, 1280, 800}, {236, 68, 800, 620}},
      {"a screen smaller than the minimum wins", 980, 860, {760, 540}, {0, 0, 640, 480}, {0, 0, 632, 436}},
      {"a second screen to the right", 980, 860, {760, 540}, {1280, 0, 1920, 1080}, {1746, 88, 980, 860}},
      {"a panel on top moves the free area down", 980, 600, {760, 540}, {0, 32, 1280, 768}, {146, 94, 980, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellPlan::fit(c.width, c.height, c.minimum, c.area, frame), c.expected) << c.what;

  const R screen{0, 0, 1280, 800};
  EXPECT_EQ(ShellPlan::inside({1200, 700, 400, 300}, screen, frame), (R{872, 456, 400, 300})) << "stepped off the corner";
  EXPECT_EQ(ShellPlan::inside({-50, -20, 2000, 900}, screen, frame), (R{0, 0, 2000, 900})) << "top-left kept on screen";
  EXPECT_EQ(ShellPlan::inside({100, 100, 400, 300}, screen, frame), (R{100, 100, 400, 300}));
}

TEST(SettingsShell, EveryWindowOpensInsideTheScreen) {
  ShellRig rig;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  for (W w : {W::stats, W::editor, W::editor, W::rowsBench}) {
    rig.shell->present(w);
    QWidget* win = rig.shell->window(w);
    ASSERT_NE(win, nullptr);
    const auto frame = frameOf(win);
    const QRect outer(win->x(), win->y(), win->width() + 2 * frame.border, win->height() + frame.title + frame.border);
    EXPECT_TRUE(area.contains(outer)) << ShellPlan::look(w).title << ": " << outer.x() << "," << outer.y() << " "
                                      << outer.width() << "x" << outer.height() << " on " << area.width() << "x"
                                      << area.height();
  }
}

}  // namespace
