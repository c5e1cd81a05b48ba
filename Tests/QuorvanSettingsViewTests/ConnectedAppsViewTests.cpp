// The Connected Apps pane over the real Claude Code connector in a temporary home,
// offscreen: a half-wired agent (the hook lines of an installation that was moved away)
// shows as connected in part, with what Connect will repair and a Disconnect beside
// it, and Connect puts it right; a refused change names the file under ~, says what is
// wrong and what to do, and puts the line and byte last. Pictures for review under
// QUORVAN_VIEW_SHOTS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "Fixtures/TempDir.h"
#include "QuorvanConnectors/Connectors.h"
#include "QuorvanConnectors/ConfigFile/JSONEdit.h"
#include "QuorvanKit/MainQueue.h"
#include "SettingsViews.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using quorvan::testing::readFile;
using quorvan::testing::writeFile;

struct PaneRig {
  quorvan::testing::TempDir dir;
  std::string home = (dir / "home").string();
  std::string root = (dir / "new root").string();
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::unique_ptr<ConnectedAppsModel> model;
  std::unique_ptr<ConnectedAppsPaneView> pane;

  PaneRig() {
    writeFile(root + "/share/quorvan/install.json", "{}\n");
    writeFile(root + "/bin/quorvan-hook", "");
    writeFile(root + "/bin/quorvan-mcp", "");
    ConnectedAppsModel::Connectors apps;
    for (auto& c : connectors::Connectors::all(
             connectors::Connectors::Places{home, home + "/.config", home + "/.local/share", root, {}}))
      if (c->identity().id == "claude-code") apps.push_back(std::move(c));
    model = std::make_unique<ConnectedAppsModel>(apps, main, work, std::nullopt, home);
    pane = std::make_unique<ConnectedAppsPaneView>(*model);
    model->onChange([this] { pane->render(); });
    pane->widget()->resize(640, 420);
    pane->widget()->show();
  }
  ~PaneRig() { model->onChange({}); }
  void settle() {
    for (int i = 0; i < 50 && work->runAll() + main->runReady() > 0; ++i) {
    }
    QApplication::processEvents();
  }
  QWidget* row() const { return pane->widget()->findChild<QWidget*>("app:claude-code"); }
  QString text(const char* name) const {
    auto* l = row()->findChild<QLabel*>(name);
    return l ? l->text().remove(QChar(0x200B)) : QString();
  }
  void shoot(const char* name) const {
    QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
    pane->widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromUtf8(name) + ".png");
  }
};

TEST(ConnectedAppsPane, AHalfWiredAgentShowsWhatConnectWillRepair) {
  PaneRig rig;
  // Connected once from an installation that has since been moved away.
  const std::string gone = (rig.dir / "old root").string() + "/bin/quorvan-hook";
  writeFile(rig.home + "/.claude.json", "{}\n");
  writeFile(rig.home + "/.claude/settings.json",
            "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      { \"hooks\": [ { \"type\": \"command\", \"command\": " +
                connectors::JSONLiteral::quote("'" + gone + "' --harness claude-code --slot rules") +
                " } ] }\n    ]\n  }\n}\n");
  rig.model->scan();
  rig.settle();
  ASSERT_NE(rig.row(), nullptr);
  EXPECT_EQ(rig.text("state"), "Connected in part");
  const QString repairs = rig.text("repairs");
  EXPECT_TRUE(repairs.startsWith("Connect will repair:")) << repairs.toStdString();
  EXPECT_TRUE(repairs.contains("~/.claude/settings.json: the program this command runs is not on disk any more: " +
                               QString::fromStdString(gone)))
      << repairs.toStdString();
  EXPECT_TRUE(repairs.contains("~/.claude.json: this file holds no Quorvan MCP server entry")) << repairs.toStdString();
  auto* toggle = rig.row()->findChild<QPushButton*>("toggle");
  auto* off = rig.row()->findChild<QPushButton*>("disconnect");
  ASSERT_TRUE(toggle && off);
  EXPECT_EQ(toggle->text(), "Connect");
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_TRUE(off->isEnabled());
  rig.shoot("settings-connected-apps-drifted");

  toggle->click();
  rig.settle();
  EXPECT_EQ(rig.text("state"), "Connected");
  EXPECT_EQ(rig.row()->findChild<QLabel*>("repairs"), nullptr);
  EXPECT_EQ(rig.row()->findChild<QPushButton*>("disconnect"), nullptr);
  EXPECT_EQ(readFile(rig.home + "/.claude/settings.json").find(gone), std::string::npos);
}

TEST(ConnectedAppsPane, ARefusalSaysWhichFileAndWhatIsWrong) {
  PaneRig rig;
  writeFile(rig.home + "/.claude.json", "{}\n");
  const std::string broken = "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"Stop\": [,]\n  }\n}\n";
  writeFile(rig.home + "/.claude/settings.json", broken);
  rig.model->scan();
  rig.settle();
  rig.row()->findChild<QPushButton*>("toggle")->click();
  rig.settle();
  const QString refusal = rig.text("refusal");
  const auto at = broken.find(",]");  // where a value was expected
  EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("\u26A0 Nothing was changed. ~/.claude/settings.json is not valid "
                                                   "JSON (")))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.contains("Correct the file in a text editor, then press Connect again.")) << refusal.toStdString();
  EXPECT_TRUE(refusal.endsWith(QString::fromStdString(" The problem is at line 4, byte " + std::to_string(at) + ".")))
      << refusal.toStdString();
  EXPECT_FALSE(refusal.contains(QString::fromStdString(rig.home))) << refusal.toStdString();
  EXPECT_FALSE(refusal.contains("(at byte")) << refusal.toStdString();
  EXPECT_EQ(readFile(rig.home + "/.claude/settings.json"), broken);
  rig.shoot("settings-connected-apps-refused");
}

}  // namespace
