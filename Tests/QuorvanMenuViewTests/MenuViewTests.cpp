// The menu's views, offscreen: for each daemon state the tray menu's visible rows, in
// order, with the names assistive technology reads, and the icon's text. One picture
// of the menu is saved for review (QUORVAN_VIEW_SHOTS, in the build tree).
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>

#include "MenuView.h"
#include "QuorvanWire/ClientInstance.h"

namespace {

using namespace quorvan;
using wire::GatewayResponse;

class FakeDoor final : public menu::MenuDoor {
 public:
  HealthReading reading{GatewayResponse::text("healthy"), std::nullopt};
  std::optional<bool> warranted = false;
  std::vector<std::string> asked;
  HealthReading health() override { return reading; }
  HealthReading pulse() override { return reading; }
  std::optional<std::string> daemonBuild() override { return "7"; }
  std::optional<bool> journeyWarranted() override { return warranted; }
  GatewayResponse frontState() override { return wire::reply::FrontState{{wire::FrontRecording::full}}; }
  std::optional<std::string> postponedSentence() override { return std::nullopt; }
  std::optional<kit::LocalModelsProgress> modelsProgress() override { return std::nullopt; }
  GatewayResponse control(const wire::ControlRequest& r) override {
    asked.emplace_back(r.verb());
    return wire::reply::Ok{};
  }
  void note(const std::string&) override {}
  void log(const std::string&) override {}
  void subscribe(std::function<void(wire::FrontRecording)>) override {}
  void ensureSubscribed() override {}
};

struct Rig {
  std::shared_ptr<kit::ManualMainQueue> main = std::make_shared<kit::ManualMainQueue>();
  std::shared_ptr<kit::ManualWork> work = std::make_shared<kit::ManualWork>();
  std::shared_ptr<FakeDoor> door = std::make_shared<FakeDoor>();
  std::unique_ptr<menu::MenuModel> model;
  std::unique_ptr<menu::MenuView> view;
  int quits = 0;

  explicit Rig(bool confirm = true) {
    menu::MenuModel::Seams s;
    s.main = main;
    s.work = work;
    s.door = door;
    s.terminate = [this] { ++quits; };
    s.version = "0.1.0";
    s.build = "7";
    s.startingFor = std::chrono::milliseconds(0);  // the launch's time to start the daemon is not about these views
    model = std::make_unique<menu::MenuModel>(s);
    view = std::make_unique<menu::MenuView>(*model, [confirm] { return confirm; });
    model->onChange([this] { view->render(); });
  }
  void settle() {
    while (work->runAll() + main->runReady() > 0) {
    }
  }
  // The names a screen reader gets for the rows a user can see.
  // Read from the open menu, as a screen reader meets it.
  QStringList accessibleRows() const {
    QStringList names;
    view->menu()->popup(QPoint(0, 0));
    QTest::qWait(1);
    QAccessibleInterface* menuFace = QAccessible::queryAccessibleInterface(view->menu());
    if (!menuFace) return names;
    for (int i = 0; i < menuFace->childCount(); ++i) {
      QAccessibleInterface* row = menuFace->child(i);
      if (!row || row->state().invisible || row->role() == QAccessible::Separator) continue;
      names << row->text(QAccessible::Name);
    }
    view->menu()->hide();
    return names;
  }
  QStringList visibleTitles() const {
    QStringList titles;
    for (QAction* a : view->menu()->actions()) {
      if (a->isVisible() && !a->isSeparator()) titles << a->text();
    }
    return titles;
  }
};

const QString header = QStringLiteral("Quorvan (v0.1.0 \u00b7 build 7)");

}  // namespace

class MenuViewTests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // As when a screen reader is running: the widgets build their accessible faces.
  void initTestCase() { QAccessible::setActive(true); }

  void rowsAndAccessibleNamesPerState_data() {
    QTest::addColumn<QString>("health");
    QTest::addColumn<bool>("absent");
    QTest::addColumn<bool>("warranted");
    QTest::addColumn<QStringList>("rows");
    const QString down = QStringLiteral("Quorvan isn't running \u2014 start it to access your memory.");
    const QStringList tail{"Stats", "Settings", QStringLiteral("Check for Update\u2026"), "Quit"};
    QTest::newRow("recording") << "healthy" << false << false
                               << (QStringList{header, "Recording", QStringLiteral("\u2022 Pause 15 minutes"),
                                               QStringLiteral("\u2022 Pause 1 hour"), QStringLiteral("\u2022 Stop")} +
                                   tail);
    // Paused: the state row says what the pause keeps out, over the row that ends it.
    QTest::newRow("paused until 9:30")
        << "unhealthy: recording paused (resumes 9:30)" << false << false
        << (QStringList{header, QStringLiteral("Paused until 9:30 \u2014 nothing is recorded, your agents' lines included"),
                        "Resume Recording (auto 9:30)"} +
            tail);
    QTest::newRow("stopped") << QStringLiteral("unhealthy: recording stopped (by you \u2014 start it from the menu bar)")
                             << false << false
                             << (QStringList{header,
                                             QStringLiteral("Stopped \u2014 nothing is recorded, your agents' lines included"),
                                             "Start Recording"} +
                                 tail);
    // Down: nothing to pause or stop, for no one would hear it; a row that starts it.
    QTest::newRow("daemon down") << "" << true << false << (QStringList{header, down, "Start Quorvan"} + tail);
    QTest::newRow("setup mode") << "" << true << true
                                << QStringList{header, QStringLiteral("Finish setting up Quorvan\u2026"), down,
                                               "Start Quorvan", "Quit"};
  }

  void rowsAndAccessibleNamesPerState() {
    QFETCH(QString, health);
    QFETCH(bool, absent);
    QFETCH(bool, warranted);
    QFETCH(QStringList, rows);
    Rig rig;
    if (absent) {
      rig.door->reading = {GatewayResponse::failure("gone"), kit::DoorFault::absent};
    } else {
      rig.door->reading = {GatewayResponse::text(health.toStdString()), std::nullopt};
    }
    rig.door->warranted = warranted;
    rig.model->start();
    rig.settle();
    QCOMPARE(rig.visibleTitles(), rows);
    QCOMPARE(rig.accessibleRows(), rows);
    // Only the rows that do something can be chosen; the status does (it opens where its
    // state is acted on), so a walk with the arrow keys reaches it.
    QVERIFY(!rig.view->action(menu::RowId::header)->isEnabled());
    QCOMPARE(rig.view->action(menu::RowId::status)->isEnabled(), rig.view->action(menu::RowId::status)->isVisible());
    QVERIFY(rig.view->action(menu::RowId::quit)->isEnabled());
  }

  void clickingPauseThenResumeReachesTheDaemon() {
    Rig rig;
    rig.model->start();
    rig.settle();
    rig.door->reading = {GatewayResponse::text("unhealthy: recording stopped (by you \u2014 start it from the menu bar)"),
                         std::nullopt};
    rig.view->action(menu::RowId::stop)->trigger();
    rig.settle();
    QVERIFY(rig.view->action(menu::RowId::resume)->isVisible());
    QVERIFY(!rig.view->action(menu::RowId::stop)->isVisible());
    rig.door->reading = {GatewayResponse::text("healthy"), std::nullopt};
    rig.view->action(menu::RowId::resume)->trigger();
    rig.settle();
    QCOMPARE(rig.door->asked, (std::vector<std::string>{"pause", "resume"}));
    QVERIFY(rig.view->action(menu::RowId::stop)->isVisible());
  }

  void quitOnlyAfterTheUserConfirms() {
    for (bool confirm : {false, true}) {
      Rig rig(confirm);
      rig.view->action(menu::RowId::quit)->trigger();
      // The question comes once the row's action has returned.
      QCOMPARE(rig.quits, 0);
      QCOMPARE(rig.door->asked, std::vector<std::string>{});
      QCoreApplication::processEvents();
      rig.settle();
      QCOMPARE(rig.quits, confirm ? 1 : 0);
      QCOMPARE(rig.door->asked, confirm ? std::vector<std::string>{"shutdown"} : std::vector<std::string>{});
    }
  }

  void trayIconTellsItsState() {
    Rig rig;
    rig.door->reading = {GatewayResponse::failure("gone"), kit::DoorFault::absent};
    menu::TrayView tray(*rig.model, *rig.view);
    rig.model->onChange([&] {
      rig.view->render();
      tray.render();
    });
    rig.model->start();
    rig.settle();
    QCOMPARE(tray.tray()->toolTip(), QStringLiteral("Quorvan \u2014 not running"));
    QVERIFY(!tray.tray()->icon().isNull());
    QCOMPARE(tray.tray()->contextMenu(), rig.view->menu());
  }

  // The Stats, Settings and Check for Update rows carry their symbols from the icon set,
  // dimmed to half the ink; the other rows carry none or their painted red glyphs.
  void windowRowsCarryDimmedSymbols() {
    Rig rig;
    rig.model->start();
    rig.settle();
    for (const char* title : {"Stats", "Settings", "Check for Update\u2026"}) {
      QAction* row = nullptr;
      for (QAction* a : rig.view->menu()->actions()) {
        if (a->text() == QString::fromUtf8(title)) row = a;
      }
      QVERIFY2(row, title);
      QVERIFY2(!row->icon().isNull(), title);
      const QImage image = row->icon().pixmap(QSize(13, 13), 2.0).toImage();
      int inked = 0;
      int strongest = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          const int alpha = qAlpha(image.pixel(x, y));
          if (alpha > 0) ++inked;
          strongest = std::max(strongest, alpha);
        }
      }
      QVERIFY2(inked > 10, title);
      // Half opacity: no pixel is drawn stronger than half the ink.
      QVERIFY2(strongest <= 130, title);
    }
    for (QAction* a : rig.view->menu()->actions()) {
      if (a->text() == QStringLiteral("Quit")) QVERIFY(a->icon().isNull());
    }
  }

  void grabTheMenuForReview() {
    Rig rig;
    rig.model->start();
    rig.settle();
    rig.view->menu()->adjustSize();
    const QPixmap shot = rig.view->menu()->grab();
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() > 100 && shot.height() > 100);
    const QString dir = QStringLiteral(QUORVAN_VIEW_SHOTS);
    QDir().mkpath(dir);
    QVERIFY(shot.save(dir + "/menu-recording.png"));
  }
};

QTEST_MAIN(MenuViewTests)
#include "MenuViewTests.moc"
