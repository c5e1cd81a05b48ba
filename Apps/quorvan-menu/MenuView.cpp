#include "MenuView.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QString>
#include <QVariant>
#include <QSystemTrayIcon>

#include "QuorvanWidgets/PebbleIcon.h"
#include "QuorvanWidgets/Theme.h"

namespace quorvan::menu {

namespace {

QIcon glyphIcon(RowGlyph glyph) {
  switch (glyph) {
    case RowGlyph::recDot: return widgets::MenuGlyph::recDot();
    case RowGlyph::pausedRing: return widgets::MenuGlyph::pausedRing();
    default:
      if (const auto symbol = MenuRows::symbol(glyph)) return widgets::MenuGlyph::dimmed(*symbol, widgets::Theme::shared().ink());
      return {};
  }
}

}  // namespace

MenuView::MenuView(MenuModel& model, std::function<bool()> confirmQuit)
    : model_(model), confirmQuit_(std::move(confirmQuit)), menu_(std::make_unique<QMenu>()) {
  menu_->setObjectName("quorvanMenu");
  for (const auto& row : model_.rows()) {
    QAction* action = row.id == RowId::separator ? menu_->addSeparator() : menu_->addAction(QString());
    actions_.emplace_back(row.id, action);
    if (row.id != RowId::separator) {
      const RowId id = row.id;
      QObject::connect(action, &QAction::triggered, menu_.get(), [this, id] { trigger(id); });
    }
  }
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] {
    model_.menuWillOpen();
    if (willOpen_) willOpen_();
    model_.setMenuOpen(true);
  });
  QObject::connect(menu_.get(), &QMenu::aboutToHide, menu_.get(), [this] { model_.setMenuOpen(false); });
  render();
}

MenuView::~MenuView() = default;

QAction* MenuView::action(RowId id) const {
  for (const auto& [rowId, action] : actions_) {
    if (rowId == id) return action;
  }
  return nullptr;
}

void MenuView::render() {
  const auto rows = model_.rows();
  for (std::size_t i = 0; i < rows.size() && i < actions_.size(); ++i) {
    const auto& row = rows[i];
    QAction* action = actions_[i].second;
    action->setVisible(row.visible);
    if (row.id == RowId::separator) continue;
    const QString title = QString::fromStdString(row.title);
    if (action->text() != title) action->setText(title);
    action->setEnabled(row.enabled);
    // A new picture on every refresh would resend the row over the tray's bus; it is
    // set again only when the glyph or the panel's ink changed.
    const QString glyphKey = QStringLiteral("%1/%2").arg(static_cast<int>(row.glyph)).arg(
        widgets::Theme::shared().ink().name(QColor::HexArgb));
    if (action->property("glyphKey").toString() != glyphKey) {
      action->setProperty("glyphKey", glyphKey);
      action->setIcon(glyphIcon(row.glyph));
    }
  }
  keepOnScreen();
}

void MenuView::keepOnScreen() {
  // Titles change while the menu is open (the refresh it started answers): a menu
  // that grew past the screen's edge moves back inside it.
  if (!menu_->isVisible()) return;
  menu_->adjustSize();
  QScreen* screen = QApplication::screenAt(menu_->geometry().center());
  if (!screen) screen = QApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  QRect at = menu_->geometry();
  if (at.right() > room.right()) at.moveRight(room.right());
  if (at.bottom() > room.bottom()) at.moveBottom(room.bottom());
  if (at.left() < room.left()) at.moveLeft(room.left());
  if (at.top() < room.top()) at.moveTop(room.top());
  if (at != menu_->geometry()) menu_->setGeometry(at);
}

bool confirmQuit() {
  QDialog box;
  box.setObjectName("quorvanQuitDialog");
  box.setWindowTitle(QApplication::applicationName());
  auto* outer = new QVBoxLayout(&box);
  outer->setContentsMargins(24, 22, 24, 18);
  outer->setSpacing(18);
  auto* row = new QHBoxLayout;
  row->setSpacing(18);
  auto* mark = new QLabel(&box);
  mark->setPixmap(widgets::PebbleIcon::trailIcon(true, widgets::Theme::shared().ink()).pixmap(56, 56));
  mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  mark->setAccessibleName(QStringLiteral("Quorvan"));
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Quit Quorvan?"), &box);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.15);
  title->setFont(bold);
  words->addWidget(title);
  auto* text = new QLabel(
      QStringLiteral("Recording stops. MCP stops. Settings closes. Icon leaves menu. Existing memories stay safe."),
      &box);
  text->setWordWrap(true);
  text->setMinimumWidth(280);
  text->setMaximumWidth(320);
  words->addWidget(text);
  row->addLayout(words, 1);
  outer->addLayout(row);
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  QPushButton* quit = buttons->addButton(QStringLiteral("Quit"), QDialogButtonBox::AcceptRole);
  quit->setDefault(true);
  (void)cancel;
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  outer->addWidget(buttons);
  box.setWindowIcon(widgets::PebbleIcon::trailIcon(true, widgets::Theme::shared().ink()));
  box.raise();
  box.activateWindow();
  return box.exec() == QDialog::Accepted;
}

void MenuView::trigger(RowId id) {
  switch (id) {
    case RowId::setup: model_.openOnboarding(); break;
    case RowId::status:
    case RowId::statusMore1:
    case RowId::statusMore2:
    case RowId::statusMore3:
    case RowId::statusMore4:
    case RowId::statusMore5:
    case RowId::statusMore6:
    case RowId::statusMore7:
    case RowId::statusMore8:
    case RowId::statusMore9: model_.openStatus(); break;
    case RowId::startDaemon: model_.startDaemon(); break;
    case RowId::pause15: model_.pauseQuarter(); break;
    case RowId::pause60: model_.pauseHour(); break;
    case RowId::stop: model_.pauseForever(); break;
    case RowId::resume: model_.resumeNow(); break;
    case RowId::stats: model_.openStats(); break;
    case RowId::settings: model_.openSettings(); break;
    case RowId::recovery: model_.openRecovery(); break;
    case RowId::checkUpdate: model_.checkForUpdate(); break;
    case RowId::update: model_.installUpdateNow(); break;
    case RowId::migrateNow: model_.migrateNow(); break;
    case RowId::usePrevious: model_.usePreviousVersion(); break;
    case RowId::showReport: model_.showMigrationReport(); break;
    case RowId::quit:
      // The question is asked once the row's action has returned: whoever pressed it (a
      // screen reader, the panel's menu over the bus) is not kept waiting on a dialog.
      QTimer::singleShot(0, menu_.get(), [this] {
        if (!confirmQuit_ || confirmQuit_()) model_.quitAll();
      });
      break;
    default: break;
  }
}

TrayView::TrayView(MenuModel& model, MenuView& menu)
    : model_(model), menu_(menu), tray_(std::make_unique<QSystemTrayIcon>()) {
  tray_->setContextMenu(menu_.menu());
  // An XEmbed tray sends a left click as activation only: open the menu there too.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu_.menu()->popup(QCursor::pos());
                   });
  widgets::Theme::shared().onChange([this] { render(); });
  render();
}

TrayView::~TrayView() = default;

void TrayView::render() {
  const auto icon = model_.icon();
  const QColor ink = widgets::Theme::shared().ink();
  tray_->setIcon(icon.look == wire::IconTrail::alert ? widgets::PebbleIcon::alertIcon(ink)
                                                     : widgets::PebbleIcon::trailIcon(icon.look == wire::IconTrail::solid, ink));
  tray_->setToolTip(QString::fromStdString(icon.accessibleName));
}

}  // namespace quorvan::menu
