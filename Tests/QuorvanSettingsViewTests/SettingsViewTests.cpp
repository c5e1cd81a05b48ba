// The settings window's views, offscreen, over the real models on a manual queue and a
// fake daemon: the sidebar and its panes, the General pane's switches and delete
// question, the refusal and error lines, and the rule groups' add and remove rows.
// One picture per pane is saved for review (QUORVAN_VIEW_SHOTS, in the build tree).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFrame>
#include <QImage>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <map>
#include <mutex>

#include "QuorvanConnectors/MockConnector.h"
#include "QuorvanWidgets/Masthead.h"
#include "QuorvanWire/StoreMessage.h"
#include "QuorvanSettingsApp/DaemonPulse.h"
#include "SettingsViews.h"

namespace {

using namespace quorvan;
using namespace quorvan::settings;
using wire::GatewayRequest;
using wire::GatewayResponse;
namespace reply = wire::reply;

class FakeClient final : public wire::QuorvanClient {
 public:
  std::map<std::string, GatewayResponse> always;
  std::vector<GatewayRequest> requests;
  std::vector<wire::Rule> rules;
  GatewayResponse send(const GatewayRequest& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    requests.push_back(r);
    const std::string verb(r.verb());
    if (verb == "get_rules" && always.count("get_rules") == 0) return reply::Rules{{rules}};
    if (verb == "add_rule") {
      const auto& add = std::get<wire::ControlRequest::AddRule>(std::get<wire::ControlRequest>(r.value).value);
      wire::Rule rule;
      rule.id = std::to_string(rules.size() + 1);
      rule.value = add.value;
      rule.kind = add.kind == "site" ? wire::RuleKind::site : add.kind == "app" ? wire::RuleKind::app : wire::RuleKind::word;
      rule.tier = add.tier == "never" ? wire::RuleTier::never : wire::RuleTier::usageOnly;
      rules.push_back(rule);
      return reply::Ok{};
    }
    if (verb == "remove_rule") {
      const auto& id = std::get<wire::ControlRequest::RemoveRule>(std::get<wire::ControlRequest>(r.value).value).id;
      std::erase_if(rules, [&](const wire::Rule& x) { return x.id == id; });
      return reply::Ok{};
    }
    if (auto it = always.find(verb); it != always.end()) return it->second;
    return GatewayResponse::failure("cannot reach Quorvan");
  }
  std::vector<std::string> verbs() {
    std::vector<std::string> out;
    for (const auto& r : requests) out.emplace_back(r.verb());
    return out;
  }

 private:
  std::mutex lock_;
};

struct Rig {
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::unique_ptr<PrivacyModel> privacy;
  std::unique_ptr<RecordingControlModel> recording;
  std::unique_ptr<RecoveryModel> recovery;
  std::unique_ptr<ClassifierModel> classifier;
  std::unique_ptr<ConnectedAppsModel> connected;
  std::optional<std::string> clipboard;
  bool secret = false;
  std::unique_ptr<SettingsWindow> window;

  explicit Rig(bool up = true) {
    if (up) {
      client->always["diagnostic_logging_state"] = reply::Flag{{false}};
      client->always["self_names"] = GatewayResponse::text("Kim");
      client->always["frame_keep_state"] = reply::Flag{{true}};
      client->always["reel_keep_state"] = reply::Flag{{true}};
      client->always["frame_stats"] = reply::FrameStatsCase{{wire::FrameStats{1200, 2147483648, std::nullopt}}};
      client->always["disk_used"] = reply::DiskUsedCase{{wire::DiskUsed{536870912, 1048576, 0, 2147483648}}};
      client->always["set_frame_keep"] = reply::Ok{};
    } else {
      client->always["get_rules"] = GatewayResponse::failure("cannot reach Quorvan");
    }
    SettingsSeams s;
    s.client = client;
    s.main = main;
    s.work = work;
    privacy = std::make_unique<PrivacyModel>(s, std::chrono::seconds(2));
    recording = std::make_unique<RecordingControlModel>(s);
    recovery = std::make_unique<RecoveryModel>(
        s, SecretClipboard{[this](const std::string& t) {
                             clipboard = t;
                             secret = true;
                           },
                           [this] { return clipboard; }, [this] { clipboard.reset(); }});
    classifier = std::make_unique<ClassifierModel>(s);
    connectors::MockConnector::Script found;
    found.state = connectors::ConnectorState::found;
    connectors::MockConnector::Script absent;
    absent.state = connectors::ConnectorState::notFound;
    connected = std::make_unique<ConnectedAppsModel>(
        ConnectedAppsModel::Connectors{
            std::make_shared<connectors::MockConnector>(
                connectors::ConnectorIdentity{"claude-code", "Claude Code", "Anthropic's coding agent", ""}, found),
            std::make_shared<connectors::MockConnector>(
                connectors::ConnectorIdentity{"cursor", "Cursor", "The AI code editor", ""}, absent)},
        main, work, std::nullopt);
    window = std::make_unique<SettingsWindow>(*privacy, *recording, *recovery, *classifier, *connected,
                                              std::vector<DesktopApp>{{"firefox", "Firefox", "firefox"},
                                                                      {"org.gnome.gedit", "Text Editor", ""},
                                                                      {"mail-shortcut", "Team Mail", "", "https://www.mail.example/inbox"}});
    window->present();
    settle();
  }
  void settle() {
    for (int i = 0; i < 50 && work->runAll() + main->runReady() > 0; ++i) {
    }
    QApplication::processEvents();
  }
  template <class T>
  T find(const char* name) const {
    return window->widget()->findChild<T>(QString::fromUtf8(name));
  }
  void shoot(const char* name) const {
    QDir().mkpath(QStringLiteral(QUORVAN_VIEW_SHOTS));
    window->widget()->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/") + QString::fromUtf8(name) + ".png");
  }
};

TEST(SettingsWindow, ListsThePanesAndOpensOnGeneralFilledFromTheDaemon) {
  Rig rig;
  QStringList rows;
  for (int i = 0; i < rig.window->sidebar()->count(); ++i) rows << rig.window->sidebar()->item(i)->text();
  EXPECT_EQ(rows, (QStringList{"General", "Connected Apps", "Recording Control", "", "Local AI Classifier", "Recovery"}));
  EXPECT_EQ(rig.window->sidebar()->currentItem()->text(), "General");
  EXPECT_EQ(rig.find<QLineEdit*>("selfNames")->text(), "Kim");
  EXPECT_TRUE(rig.find<QCheckBox*>("frameKeep")->isChecked());
  EXPECT_EQ(rig.find<QLabel*>("used0")->text(), "512 MB");
  EXPECT_EQ(rig.find<QLabel*>("used3")->text(), "2.0 GB");
  EXPECT_FALSE(rig.find<QLabel*>("paneError")->isVisible());
  rig.shoot("settings-general");

  rig.window->select(Pane::connected);
  rig.settle();
  auto* connectedPane = rig.window->connectedPane().widget();
  auto* cursor = connectedPane->findChild<QWidget*>("app:cursor");
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->findChild<QPushButton*>("toggle")->isEnabled());
  EXPECT_EQ(cursor->findChild<QLabel*>("state")->text(), "Not installed on this computer.");
  connectedPane->findChild<QWidget*>("app:claude-code")->findChild<QPushButton*>("toggle")->click();
  rig.settle();
  QApplication::processEvents();
  EXPECT_EQ(connectedPane->findChild<QWidget*>("app:claude-code")->findChild<QPushButton*>("toggle")->text(),
            "Disconnect");
  rig.shoot("settings-connected-apps");

  // The classifier pane shows what the daemon says, here that it does not report it.
  rig.client->always["classifier_status"] = reply::Unimplemented{"classifier_status"};
  rig.window->select(Pane::classifier);
  auto* status = rig.window->classifierPane().widget()->findChild<QLabel*>("status");
  EXPECT_EQ(status->text(), QString::fromUtf8("Checking\u2026"));
  rig.settle();
  EXPECT_NE(status->text(), "Running");
  EXPECT_TRUE(status->text().contains("does not report"));
  rig.shoot("settings-classifier");
}

// General and Recording Control say a Stop that holds behind a reason health ranks above
// it, with today's count, in the same lines; with nothing paused, neither says a pause.
TEST(SettingsWindow, GeneralAndRecordingControlSayAStopBehindAMissingGrant) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped);
    Rig rig;
    rig.client->always["health"] = GatewayResponse::text(
        std::string("unhealthy: Screen Recording not granted") +
        (stopped ? " \u00b7 recording stopped (by you \u2014 start it from the menu bar)" : "") +
        " \u00b7 6 agent lines written while paused were not kept today");
    rig.privacy->load();
    rig.recording->load();
    rig.settle();
    for (QWidget* pane : {rig.window->privacyPane().widget(), rig.window->recordingPane().widget()}) {
      auto* pause = pane->findChild<QLabel*>("pauseState");
      auto* kept = pane->findChild<QLabel*>("keptOutToday");
      ASSERT_NE(pause, nullptr);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(!pause->isHidden(), stopped);
      if (stopped) {
        EXPECT_EQ(pause->text(), QString::fromUtf8("Stopped \u2014 nothing is recorded, your agents' lines included"));
      }
      EXPECT_FALSE(kept->isHidden());
      EXPECT_EQ(kept->text(), "6 agent lines written while paused were not kept today");
    }
    if (stopped) rig.shoot("settings-general-stopped-behind-a-grant");
  }
}

TEST(SettingsWindow, ADaemonThatIsDownShowsTheErrorLineInBothPanes) {
  Rig rig(false);
  auto* error = rig.window->privacyPane().widget()->findChild<QLabel*>("paneError");
  EXPECT_FALSE(error->isHidden());
  EXPECT_TRUE(error->text().contains("cannot reach Quorvan"));
  auto* rulesError = rig.window->recordingPane().widget()->findChild<QLabel*>("paneError");
  EXPECT_FALSE(rulesError->isHidden());
  rig.shoot("settings-general-daemon-down");
}

TEST(PrivacyPane, SwitchingScreenshotsOffAsksAndOnlyDeleteSendsIt) {
  Rig rig;
  rig.find<QCheckBox*>("frameKeep")->click();
  rig.settle();
  auto* question = rig.window->widget()->findChild<QDialog*>("frameQuestion");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->findChild<QLabel*>("message")->text().toStdString(),
            "This deletes all 1200 screenshots (about 2.0 GB) from your recorded moments. Screen OCR will remain. "
            "Meeting recordings are kept.");
  EXPECT_TRUE(rig.find<QCheckBox*>("frameKeep")->isChecked());  // the daemon's state until it changes
  const auto countWrites = [&] {
    const auto v = rig.client->verbs();
    return std::count(v.begin(), v.end(), "set_frame_keep");
  };
  // Escape is Cancel: nothing is sent.
  QTest::keyClick(question, Qt::Key_Escape);
  rig.settle();
  EXPECT_EQ(countWrites(), 0);
  EXPECT_FALSE(rig.privacy->state().confirmingFrameKeepOff);

  rig.find<QCheckBox*>("frameKeep")->click();
  rig.settle();
  question = rig.window->widget()->findChild<QDialog*>("frameQuestion");
  ASSERT_NE(question, nullptr);
  rig.shoot("settings-general-delete-question");
  rig.client->always["frame_keep_state"] = reply::Flag{{false}};
  question->findChild<QPushButton*>("delete")->click();
  rig.settle();
  EXPECT_EQ(countWrites(), 1);
  EXPECT_FALSE(rig.find<QCheckBox*>("frameKeep")->isChecked());
}

TEST(PrivacyPane, RefusalsAppearVerbatimAndSaveWaitsForAChange) {
  Rig rig;
  auto* save = rig.find<QPushButton*>("saveSelfNames");
  auto* names = rig.find<QLineEdit*>("selfNames");
  EXPECT_FALSE(save->isEnabled());
  names->setText("Kim, kim ");
  EXPECT_FALSE(save->isEnabled());
  names->setText("Kim, Lee");
  EXPECT_TRUE(save->isEnabled());
  rig.client->always["set_reel_keep"] = GatewayResponse::failure("The store is locked; unlock it first.");
  rig.client->always["reel_stats"] = reply::ReelStatsCase{{wire::ReelStats{0, 0}}};
  rig.find<QCheckBox*>("reelKeep")->click();
  rig.settle();
  auto* refusal = rig.find<QLabel*>("reelKeepRefusal");
  EXPECT_FALSE(refusal->isHidden());
  EXPECT_TRUE(refusal->text().endsWith("The store is locked; unlock it first."));
  EXPECT_TRUE(rig.find<QCheckBox*>("reelKeep")->isChecked());  // the daemon still keeps them

  // Alt reveals the diagnostic switch.
  EXPECT_TRUE(rig.find<QWidget*>("diagnosticSection")->isHidden());
  rig.window->privacyPane().setAltHeld(true);
  EXPECT_FALSE(rig.find<QWidget*>("diagnosticSection")->isHidden());
}

TEST(RecordingPane, AddingAndRemovingRulesGoesThroughTheDaemon) {
  Rig rig;
  rig.window->select(Pane::recording);
  auto* pane = rig.window->recordingPane().widget();
  auto* never = pane->findChild<QWidget*>("never/Websites");
  ASSERT_NE(never, nullptr);
  never->findChild<QPushButton*>("header")->click();
  // The add link opens a field; Cancel closes it and sends nothing.
  auto* link = never->findChild<QPushButton*>("addLink");
  auto* editor = never->findChild<QWidget*>("addEditor");
  EXPECT_TRUE(editor->isHidden());
  link->click();
  EXPECT_FALSE(editor->isHidden());
  EXPECT_TRUE(link->isHidden());
  never->findChild<QLineEdit*>("addField")->setText("ignored.example");
  never->findChild<QPushButton*>("cancel")->click();
  rig.settle();
  EXPECT_TRUE(rig.client->rules.empty());
  EXPECT_TRUE(editor->isHidden());
  EXPECT_FALSE(link->isHidden());
  link->click();
  EXPECT_TRUE(never->findChild<QLineEdit*>("addField")->text().isEmpty()) << "a cancelled entry is not kept";
  never->findChild<QLineEdit*>("addField")->setText("  https://www.Bank.example/login ");
  never->findChild<QPushButton*>("add")->click();
  rig.settle();
  ASSERT_EQ(rig.client->rules.size(), 1u);
  EXPECT_TRUE(editor->isHidden()) << "a confirmed entry brings the link back";
  EXPECT_EQ(rig.client->rules[0].value, "bank.example");
  EXPECT_EQ(rig.client->rules[0].tier, wire::RuleTier::never);
  // The same host again, in the other tier and another case: nothing is sent.
  auto* usage = pane->findChild<QWidget*>("usageOnly/Websites");
  usage->findChild<QPushButton*>("header")->click();
  usage->findChild<QPushButton*>("addLink")->click();
  usage->findChild<QLineEdit*>("addField")->setText("BANK.example");
  usage->findChild<QPushButton*>("add")->click();
  rig.settle();
  EXPECT_EQ(rig.client->rules.size(), 1u);

  auto* apps = pane->findChild<QWidget*>("never/Apps");
  apps->findChild<QPushButton*>("header")->click();
  auto* picker = apps->findChild<QComboBox*>("appPicker");
  picker->setCurrentIndex(picker->findText("Firefox"));
  apps->findChild<QPushButton*>("add")->click();
  rig.settle();
  ASSERT_EQ(rig.client->rules.size(), 2u);
  EXPECT_EQ(rig.client->rules[1].value, "firefox");
  QApplication::processEvents();
  EXPECT_TRUE(apps->findChild<QPushButton*>("header")->text().contains("Firefox"));
  rig.shoot("settings-recording-control");

  auto* row = apps->findChild<QWidget*>("rule:2");
  ASSERT_NE(row, nullptr);
  row->findChild<QAbstractButton*>("remove")->click();
  rig.settle();
  EXPECT_EQ(rig.client->rules.size(), 1u);

  // A browser shortcut opens in the browser's windows: its site is added, and said.
  auto* notice = apps->findChild<QLabel*>("pickNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isHidden());
  picker->setCurrentIndex(picker->findText("Team Mail"));
  apps->findChild<QPushButton*>("add")->click();
  rig.settle();
  ASSERT_EQ(rig.client->rules.size(), 2u);
  EXPECT_EQ(rig.client->rules[1].kind, wire::RuleKind::site);
  EXPECT_EQ(rig.client->rules[1].value, "mail.example");
  EXPECT_EQ(rig.client->rules[1].tier, wire::RuleTier::never);
  EXPECT_FALSE(notice->isHidden());
  EXPECT_EQ(notice->text().toStdString(), RuleInput::siteInsteadOfApp("Team Mail", "mail.example"));
  EXPECT_TRUE(notice->text().contains("cannot be kept apart as an app"));
  // An app that takes effect as itself is added as an app, and the note goes.
  picker->setCurrentIndex(picker->findText("Text Editor"));
  apps->findChild<QPushButton*>("add")->click();
  rig.settle();
  ASSERT_EQ(rig.client->rules.size(), 3u);
  EXPECT_EQ(rig.client->rules[2].kind, wire::RuleKind::app);
  EXPECT_TRUE(notice->isHidden());
}

// An app rule picked for a browser shortcut by an earlier build never held: the pane
// turns it into the shortcut's site rule, in its tier, and says so; a rule for an app
// that holds as itself stays. Read again, nothing more is sent.
TEST(RecordingPane, AnAppRuleForABrowserShortcutPickedBeforeBecomesItsSite) {
  Rig rig;
  auto rule = [](std::string id, std::string value, wire::RuleTier tier) {
    wire::Rule r;
    r.id = std::move(id);
    r.kind = wire::RuleKind::app;
    r.value = std::move(value);
    r.tier = tier;
    return r;
  };
  rig.client->rules = {rule("7", "mail-shortcut", wire::RuleTier::never), rule("8", "firefox", wire::RuleTier::usageOnly)};
  rig.recording->load();
  rig.window->select(Pane::recording);
  rig.settle();
  rig.settle();
  ASSERT_EQ(rig.client->rules.size(), 2u);
  EXPECT_EQ(rig.client->rules[0].value, "firefox");
  EXPECT_EQ(rig.client->rules[0].kind, wire::RuleKind::app);
  EXPECT_EQ(rig.client->rules[1].value, "mail.example");
  EXPECT_EQ(rig.client->rules[1].kind, wire::RuleKind::site);
  EXPECT_EQ(rig.client->rules[1].tier, wire::RuleTier::never);
  auto* notice = rig.window->recordingPane().widget()->findChild<QWidget*>("never/Apps")->findChild<QLabel*>("pickNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isHidden());
  EXPECT_EQ(notice->text().toStdString(), RuleInput::siteInsteadOfApp("Team Mail", "mail.example"));
  const auto sent = [&] {
    const auto v = rig.client->verbs();
    return std::count_if(v.begin(), v.end(), [](const std::string& x) { return x == "add_rule" || x == "remove_rule"; });
  };
  const auto before = sent();
  rig.recording->load();
  rig.settle();
  EXPECT_EQ(sent(), before);
  EXPECT_EQ(before, 2);
}

// A small picture's bytes, as the daemon banks a favicon.
wire::Bytes pngBytes() {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(QColor(0x22, 0x88, 0xee));
  QByteArray raw;
  QBuffer buffer(&raw);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return wire::Bytes(std::vector<std::uint8_t>(raw.begin(), raw.end()));
}

TEST(RecordingPane, EachRuleRowShowsItsIconLabelAndState) {
  Rig rig;
  auto rule = [](std::string id, std::string value, wire::RuleKind kind, bool enabled = true) {
    wire::Rule r;
    r.id = std::move(id);
    r.value = std::move(value);
    r.kind = kind;
    r.tier = wire::RuleTier::never;
    r.enabled = enabled;
    return r;
  };
  rig.client->rules = {rule("1", "no.such.app", wire::RuleKind::app), rule("2", "bank.example", wire::RuleKind::site),
                       rule("3", "plain.example", wire::RuleKind::site),
                       rule("4", "broken.example", wire::RuleKind::site),
                       rule("5", "salary", wire::RuleKind::word, false)};
  rig.client->always["favicons"] =
      reply::Icons{{{{"bank.example", pngBytes()}, {"broken.example", wire::Bytes::of("not a picture")}}}};
  rig.window->select(Pane::recording);
  rig.recording->load();
  rig.settle();
  auto* pane = rig.window->recordingPane().widget();
  for (const char* group : {"never/Apps", "never/Websites", "never/Words & phrases"})
    pane->findChild<QWidget*>(group)->findChild<QPushButton*>("header")->click();
  QApplication::processEvents();
  struct Row {
    const char* id;
    const char* picture;  // the object name of its picture, or none
    const char* label;
    bool off;
  };
  const Row rows[] = {
      {"rule:1", "appTile", "no.such.app", false},      // an app no entry carries: the grey tile, its id
      {"rule:2", "favicon", "bank.example", false},     // a favicon that decodes
      {"rule:3", "siteTile", "plain.example", false},   // no favicon: the blue tile
      {"rule:4", "siteTile", "broken.example", false},  // bytes that are no picture: the blue tile
      {"rule:5", nullptr, "salary", true},              // a word: no picture; switched off
  };
  for (const auto& r : rows) {
    auto* row = pane->findChild<QWidget*>(r.id);
    ASSERT_NE(row, nullptr) << r.id;
    for (const char* picture : {"appTile", "siteTile", "favicon", "appIcon"}) {
      const bool want = r.picture && std::string(r.picture) == picture;
      EXPECT_EQ(row->findChild<QWidget*>(picture) != nullptr, want) << r.id << " " << picture;
    }
    EXPECT_EQ(row->findChild<QLabel*>("value")->text(), r.label);
    EXPECT_EQ(row->findChild<QLabel*>("off") != nullptr, r.off) << r.id;
    auto* remove = row->findChild<QAbstractButton*>("remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove %1").arg(r.label));
    EXPECT_FALSE(remove->icon().isNull());
  }
  // The tier headings: the two painted eyes and the two symbols.
  EXPECT_FALSE(pane->findChild<QWidget*>("tier:eye.solid")->findChild<widgets::EyeView*>()->dashed());
  EXPECT_TRUE(pane->findChild<QWidget*>("tier:eye.dashed")->findChild<widgets::EyeView*>()->dashed());
  EXPECT_EQ(pane->findChild<QWidget*>("tier:eye.slash.fill")->findChild<widgets::TileView*>()->tile().glyph, 18);
  EXPECT_EQ(pane->findChild<QWidget*>("tier:nosign")->findChild<widgets::TileView*>()->tile().glyph, 20);
  rig.shoot("settings-recording-rows");
}

TEST(SettingsWindow, SidebarRowsCarryTheirPaneTilesAndAHairlineBetweenTheGroups) {
  Rig rig;
  auto* sidebar = rig.window->sidebar();
  ASSERT_EQ(sidebar->count(), 6);
  for (int i = 0; i < sidebar->count(); ++i) {
    auto* item = sidebar->item(i);
    if (i == 3) {
      EXPECT_EQ(item->flags(), Qt::NoItemFlags);
      EXPECT_NE(sidebar->itemWidget(item)->findChild<QFrame*>("sidebarDivider"), nullptr);
      continue;
    }
    EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
    const QImage tile = item->icon().pixmap(QSize(22, 22)).toImage();
    // Filled to its rounded corners: the middle is opaque, the very corner is not.
    EXPECT_EQ(qAlpha(tile.pixel(11, 11)), 255);
    EXPECT_LT(qAlpha(tile.pixel(0, 0)), 255);
  }
  // Clicking the divider selects nothing.
  sidebar->setCurrentRow(3);
  EXPECT_EQ(rig.window->selected(), Pane::privacy);
}

TEST(ConnectedAppsPane, EveryRowShowsTheAgentsMarkOrItsSymbol) {
  Rig rig;
  rig.window->select(Pane::connected);
  rig.settle();
  auto* pane = rig.window->connectedPane().widget();
  for (const char* id : {"app:claude-code", "app:cursor"}) {
    auto* row = pane->findChild<QWidget*>(id);
    ASSERT_NE(row, nullptr) << id;
    auto* mark = row->findChild<QLabel*>("appMark");
    ASSERT_NE(mark, nullptr) << id;
    EXPECT_FALSE(mark->pixmap().isNull()) << id;
  }
  // The kit's widgets carry no meta-object of their own: findChild would take any QWidget.
  bool masthead = false;
  for (auto* w : pane->findChildren<QWidget*>()) masthead = masthead || dynamic_cast<widgets::Masthead*>(w) != nullptr;
  EXPECT_TRUE(masthead);
}

TEST(RecoveryPane, RevealCopyAndHide) {
  Rig rig;
  rig.client->always["reveal_phrase"] = reply::Phrase{{{"abandon", "ability", "able", "about", "above", "absent",
                                                         "absorb", "abstract", "absurd", "abuse", "access", "accident"}}};
  rig.window->select(Pane::recovery);
  auto* pane = rig.window->recoveryPane().widget();
  auto* copy = pane->findChild<QPushButton*>("copy");
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_FALSE(pane->findChild<QLabel*>("phrase")->text().contains("abandon"));
  pane->findChild<QPushButton*>("reveal")->click();
  rig.settle();
  EXPECT_TRUE(pane->findChild<QLabel*>("phrase")->text().contains("12 accident"));
  rig.shoot("settings-recovery");
  copy->click();
  EXPECT_TRUE(rig.secret);
  EXPECT_EQ(rig.clipboard, "abandon ability able about above absent absorb abstract absurd abuse access accident");
  rig.main->advance(std::chrono::seconds(60));
  EXPECT_FALSE(rig.clipboard);
  pane->findChild<QPushButton*>("reveal")->click();
  EXPECT_FALSE(pane->findChild<QLabel*>("phrase")->text().contains("abandon"));
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_FALSE(pane->findChild<QPushButton*>("unlock")->isEnabled());
  // The words typed to restore from are shown as typed, to be proofread.
  auto* typed = pane->findChild<QLineEdit*>("typedPhrase");
  QTest::keyClicks(typed, "abandon ability");
  EXPECT_EQ(typed->displayText(), "abandon ability");
  EXPECT_TRUE(pane->findChild<QPushButton*>("unlock")->isEnabled());
}

TEST(RecoveryPane, ItsHeadingSaysWhenThisBuildKeepsNoKey) {
  Rig rig;
  rig.client->always["reveal_phrase"] = GatewayResponse::failure(
      wire::StoreMessage(wire::StoreMessage::Fixed::revealHasNoKeyBecauseThisBuildHasNone).text());
  rig.window->select(Pane::recovery);
  auto* pane = rig.window->recoveryPane().widget();
  auto* heading = pane->findChild<widgets::Masthead*>("recoveryHeading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->titleLabel()->text(), "Your memory is encrypted");
  pane->findChild<QPushButton*>("reveal")->click();
  rig.settle();
  EXPECT_EQ(heading->titleLabel()->text(), "This Quorvan keeps your memory without a key");
  rig.shoot("settings-recovery-keyless");
}

// A locked store (no key on this computer, or a key that opens none of the store) says
// so as the pane opens and offers no phrase to reveal, only the way to unlock it; a key
// that opens the store is offered for Reveal.
TEST(RecoveryPane, ALockedStoreOffersNoRevealOnlyTheUnlock) {
  struct Case {
    const char* name;
    GatewayResponse reveal;
    const char* title;
    bool revealOffered;
    const char* unlock;
  };
  const std::vector<Case> cases = {
      {"no key here", GatewayResponse::failure(wire::StoreMessage(wire::StoreMessage::Fixed::revealHasNoKeyOnThisMac).text()),
       "Your memory is locked", false, "Unlock with Recovery Phrase"},
      {"a key here that opens nothing",
       GatewayResponse::failure(wire::StoreMessage(wire::StoreMessage::RevealKeyOpenedNothing{1, 0}).text()),
       "Your memory is locked", false, "Unlock with Recovery Phrase"},
      {"a key here that opens the store",
       reply::Phrase{{{"abandon", "ability", "able", "about", "above", "absent", "absorb", "abstract", "absurd",
                       "abuse", "access", "accident"}}},
       "Your memory is encrypted", true, "Check Recovery Phrase"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.client->always["reveal_phrase"] = c.reveal;
    rig.window->select(Pane::recovery);
    rig.settle();
    auto* pane = rig.window->recoveryPane().widget();
    EXPECT_EQ(pane->findChild<widgets::Masthead*>("recoveryHeading")->titleLabel()->text(), c.title) << c.name;
    EXPECT_EQ(!pane->findChild<QPushButton*>("reveal")->isHidden(), c.revealOffered) << c.name;
    EXPECT_EQ(!pane->findChild<QLabel*>("phrase")->isHidden(), c.revealOffered) << c.name;
    EXPECT_EQ(pane->findChild<QPushButton*>("unlock")->text(), c.unlock) << c.name;
    if (std::string(c.name) == "no key here") rig.shoot("settings-recovery-locked");
    if (std::string(c.name) == "a key here that opens nothing") rig.shoot("settings-recovery-key-opens-nothing");
  }
}

// Where the key is here, a typed phrase is checked against it and told right in one
// line; the field stays open for another try.
TEST(RecoveryPane, APhraseIsCheckedAgainstTheKeyHere) {
  Rig rig;
  rig.client->always["reveal_phrase"] = reply::Phrase{{{"abandon", "ability", "able", "about", "above", "absent",
                                                         "absorb", "abstract", "absurd", "abuse", "access", "accident"}}};
  const auto right = wire::StoreMessage(wire::StoreMessage::Fixed::phraseIsTheKeyHere).text();
  rig.client->always["enter_phrase"] = reply::Text{right};
  rig.window->select(Pane::recovery);
  rig.settle();
  auto* pane = rig.window->recoveryPane().widget();
  EXPECT_FALSE(pane->findChild<QLabel*>("phrase")->text().contains("abandon"));  // read, not shown
  auto* check = pane->findChild<QPushButton*>("unlock");
  EXPECT_EQ(check->text(), "Check Recovery Phrase");
  QTest::keyClicks(pane->findChild<QLineEdit*>("typedPhrase"), "abandon ability");
  check->click();
  rig.settle();
  EXPECT_EQ(pane->findChild<QLabel*>("restoreStatus")->text(), QString::fromStdString(right));
  EXPECT_TRUE(pane->findChild<QLineEdit*>("typedPhrase")->isEnabled());
  EXPECT_TRUE(check->isEnabled());
}

TEST(RecoveryPane, TheSystemClipboardMarksThePhraseSecret) {
  auto clipboard = RecoveryPaneView::systemClipboard();
  clipboard.putSecret("abandon ability");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_EQ(clipboard.text(), "abandon ability");
  clipboard.clear();
  EXPECT_NE(clipboard.text(), "abandon ability");
}

TEST(SettingsWindow, LeavingGeneralStopsItsPoll) {
  Rig rig;
  rig.client->always["frame_stats"] = reply::FrameStatsCase{{wire::FrameStats{3, std::nullopt, std::nullopt}}};
  rig.window->select(Pane::recording);
  rig.window->select(Pane::privacy);
  rig.settle();
  EXPECT_TRUE(rig.privacy->polling());
  rig.window->select(Pane::recovery);
  EXPECT_FALSE(rig.privacy->polling());
  rig.settle();  // the recovery pane's one read of how the store is keyed
  const auto before = rig.client->requests.size();
  rig.main->advance(std::chrono::seconds(6));
  rig.settle();
  EXPECT_EQ(rig.client->requests.size(), before);
}

}  // namespace

namespace {
QtMessageHandler qtDefaultHandler = nullptr;

// A colour given an out-of-range value draws something other than what was meant, and
// Qt only warns: in these tests the warning fails the test that painted it.
void failOnColourWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.contains(QStringLiteral("QColor::"))) {
    ADD_FAILURE() << message.toStdString();
  }
  if (qtDefaultHandler != nullptr) qtDefaultHandler(type, context, message);
}
TEST(SettingsWindow, SaysSoWhileTheDaemonDoesNotAnswerAndReadsThePanesAgainWhenItIsBack) {
  Rig rig;
  rig.client->always["health"] = GatewayResponse::text("healthy");
  SettingsSeams s;
  s.client = rig.client;
  s.main = rig.main;
  s.work = rig.work;
  DaemonPulse pulse(s);
  rig.window->followDaemon(pulse);
  pulse.start();
  rig.settle();
  auto* banner = rig.find<QWidget*>("daemon-silent");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisibleTo(rig.window->widget()));
  EXPECT_EQ(rig.find<QLineEdit*>("selfNames")->text(), "Kim");

  // Stopped: every call is held; within one beat and one budget the window says so.
  rig.main->advance(std::chrono::milliseconds(1500));
  rig.main->advance(std::chrono::milliseconds(2000));
  QApplication::processEvents();
  EXPECT_TRUE(banner->isVisibleTo(rig.window->widget()));
  EXPECT_EQ(rig.find<QLineEdit*>("selfNames")->text(), "Kim") << "what the pane showed stays";
  rig.shoot("settings-daemon-silent");

  // Continued, with names saved meanwhile elsewhere: the held calls answer, the pane reads again.
  rig.client->always["self_names"] = GatewayResponse::text("Kim, Kim Lee");
  rig.settle();
  EXPECT_FALSE(banner->isVisibleTo(rig.window->widget()));
  EXPECT_EQ(rig.find<QLineEdit*>("selfNames")->text(), "Kim, Kim Lee");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qtDefaultHandler = qInstallMessageHandler(failOnColourWarnings);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// Remove Quorvan in the General pane: the button asks with what goes; Keep removes
// nothing and closes the question; Remove with the memory ticked removes it too, and
// the answer names what could not be removed.
TEST(SettingsWindow, RemoveQuorvanAsksThenSaysWhatWentAndWhatCouldNot) {
  Rig rig;
  std::vector<std::string> removed;
  RemovalModel::Effects fx;
  fx.plan = [] {
    return removal::Plan{{"Quorvan's entries in Claude Code's settings"},
                         {"your memory, in /home/u/.local/share/Quorvan"},
                         {"your memory"},
                         {},
                         {"/home/u/.quorvan/my-prompts.md"}};
  };
  fx.carryOut = [&](bool withMemory, bool withOthers) {
    removed.push_back(std::string(withMemory ? "with memory" : "keeping memory") +
                      (withOthers ? ", the user's files too" : ""));
    return removal::Report{{"the login item"},
                           {"/home/u/.local/bin/quorvan-hook: it changed since"},
                           {"/home/u/.quorvan/my-prompts.md: not made by Quorvan, so it is kept"}};
  };
  RemovalModel model(fx, rig.main, rig.work);
  rig.window->privacyPane().offerRemoval(model);
  rig.settle();
  auto* button = rig.find<QPushButton*>("removeQuorvan");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QString::fromUtf8("Remove Quorvan\u2026"));
  const auto question = [&] { return rig.find<QDialog*>("removalQuestion"); };

  button->click();
  rig.settle();
  ASSERT_NE(question(), nullptr);
  EXPECT_TRUE(question()->findChild<QLabel*>("removalGoes")->text().contains("Claude Code"));
  EXPECT_TRUE(question()->findChild<QLabel*>("removalMemory")->text().contains("/home/u/.local/share/Quorvan"));
  // The user's own files in ~/.quorvan are named, and kept unless ticked.
  EXPECT_TRUE(question()->findChild<QLabel*>("removalOthers")->text().contains("my-prompts.md"));
  EXPECT_FALSE(question()->findChild<QCheckBox*>("removeOthers")->isChecked());
  EXPECT_TRUE(question()->findChild<QPushButton*>("keepQuorvan")->isDefault()) << "the safe answer is not the default";
  question()->findChild<QPushButton*>("keepQuorvan")->click();
  rig.settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(question(), nullptr);
  EXPECT_TRUE(removed.empty()) << "Keep removed something";

  button->click();
  rig.settle();
  ASSERT_NE(question(), nullptr);
  question()->findChild<QCheckBox*>("removeMemory")->setChecked(true);
  question()->findChild<QPushButton*>("confirmRemoval")->click();
  rig.settle();
  EXPECT_EQ(removed, std::vector<std::string>{"with memory"});
  auto* done = rig.find<QDialog*>("removalDone");
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->findChild<QLabel*>("removalKept")->text().contains("my-prompts.md"));
  EXPECT_TRUE(done->findChild<QLabel*>("removalNotRemoved")->text().contains("quorvan-hook"));
  EXPECT_TRUE(done->findChild<QLabel*>("removalRemoved")->text().contains("the login item"));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  done->grab().save(QStringLiteral(QUORVAN_VIEW_SHOTS "/settings-removal-done.png"));
}

}  // namespace
