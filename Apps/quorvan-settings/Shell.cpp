#include "Shell.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace quorvan::settings {

namespace {

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The Edit rows act on whatever has the keyboard focus, as the responder chain does.
void forwardToFocus(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

ShellPlan::Frame frameOf(const QWidget* window) {
  ShellPlan::Frame frame;
  if (window->isVisible()) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    if (outer != inner) {
      frame.title = inner.y() - outer.y();
      frame.border = inner.x() - outer.x();
    }
  }
  return frame;
}

void placeOnScreen(QWidget* window, int width, int height) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    window->resize(width, height);
    return;
  }
  const QRect a = screen->availableGeometry();
  const QSize least = window->minimumSize();
  const bool fixed = least == window->maximumSize();
  const auto at = ShellPlan::fit(width, height, {least.width(), least.height()}, {a.x(), a.y(), a.width(), a.height()},
                                 frameOf(window));
  if (fixed && (least.width() > at.width || least.height() > at.height)) {
    window->setFixedSize(at.width, at.height);
  } else if (least.width() > at.width || least.height() > at.height) {
    window->setMinimumSize(std::min(least.width(), at.width), std::min(least.height(), at.height));
  }
  if (window->screen() != screen) window->setScreen(screen);
  window->resize(at.width, at.height);
  window->move(at.x, at.y);
}

SettingsShell::SettingsShell(ShellHooks hooks) : hooks_(std::move(hooks)) {}

QWidget* SettingsShell::window(ShellPlan::Window w) const {
  auto it = windows_.find(w);
  return it == windows_.end() ? nullptr : it->second;
}

QMenuBar* SettingsShell::menuBar(QWidget* window) {
  if (!window || !window->layout()) return nullptr;
  return qobject_cast<QMenuBar*>(window->layout()->menuBar());
}

void SettingsShell::present(kit::WindowDoor::Pane pane, bool frontIt) {
  if (pane == kit::WindowDoor::Pane::onboarding) {
    if (hooks_.presentJourney) hooks_.presentJourney(frontIt);
    return;
  }
  present(ShellPlan::windowFor(pane));
  if (pane == kit::WindowDoor::Pane::recovery && hooks_.recoveryAsked) hooks_.recoveryAsked();
  if (pane == kit::WindowDoor::Pane::recordingControl && hooks_.recordingControlAsked) hooks_.recordingControlAsked();
}

void SettingsShell::present(ShellPlan::Window w) {
  QWidget* win = window(w);
  if (!win) win = make(w);
  front(win);
  if (w == ShellPlan::Window::settings && hooks_.settingsShown) hooks_.settingsShown();
}

QWidget* SettingsShell::make(ShellPlan::Window w) {
  const auto& look = ShellPlan::look(w);
  QWidget* win = nullptr;
  if (w == ShellPlan::Window::settings && hooks_.settingsWindow) {
    win = hooks_.settingsWindow();
  } else {
    auto made = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(made.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* root = nullptr;
    if (auto hook = hooks_.roots.find(w); hook != hooks_.roots.end() && hook->second) root = hook->second();
    if (!root) {
      auto* missing = new QLabel(QStringLiteral("This window is not in this build yet."));
      missing->setAlignment(Qt::AlignCenter);
      root = missing;
    }
    layout->addWidget(root);
    win = made.get();
    owned_[w] = std::move(made);
  }
  win->setWindowTitle(text(look.title));
  if (!look.identifier.empty()) win->setObjectName(text(look.identifier));
  installMenus(win, ShellPlan::editorSide(w));
  placeOnScreen(win, look.width, look.height);
  if (look.cascades) {
    std::vector<ShellPlan::Point> others;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != win && top->isVisible() && top->isWindow()) others.emplace_back(top->x(), top->y());
    }
    const auto stepped = ShellPlan::cascade({win->x(), win->y()}, others);
    if (QScreen* screen = win->screen()) {
      const QRect a = screen->availableGeometry();
      const auto at = ShellPlan::inside({stepped.first, stepped.second, win->width(), win->height()},
                                        {a.x(), a.y(), a.width(), a.height()}, frameOf(win));
      win->move(at.x, at.y);
    }
  }
  windows_[w] = win;
  return win;
}

void SettingsShell::front(QWidget* win) {
  if (win->isMinimized()) win->showNormal();
  win->show();
  win->raise();
  win->activateWindow();
}

void SettingsShell::installMenus(QWidget* win, bool editorSide) {
  if (!win->layout()) new QVBoxLayout(win);
  auto* bar = new QMenuBar(win);
  bar->setObjectName(QStringLiteral("mainMenu"));
  auto add = [this, bar](const ShellPlan::Menu& menuLook) {
    auto* menu = bar->addMenu(text(menuLook.title));
    menu->setObjectName(text(menuLook.title));
    for (const auto& item : menuLook.items) {
      if (item.separator()) {
        menu->addSeparator();
        continue;
      }
      auto* action = menu->addAction(text(item.title));
      action->setObjectName(text(item.action));
      if (!item.key.empty()) action->setShortcut(QKeySequence(text(item.key)));
      const std::string name = item.action;
      QObject::connect(action, &QAction::triggered, this, [this, name] { trigger(name); });
    }
    return menu;
  };
  const auto menus = ShellPlan::mainMenus();
  add(menus[0]);
  add(menus[1]);
  if (editorSide) {
    QMenu* world = add(ShellPlan::worldMenu());
    // The current world carries the check mark; the switcher is made on first need.
    for (QAction* action : world->actions()) {
      for (const auto& name : ShellPlan::worldActions) {
        if (action->objectName() == text(std::string(name))) action->setCheckable(true);
      }
    }
    QObject::connect(world, &QMenu::aboutToShow, this, [this, world] {
      const int current = hooks_.currentWorld ? hooks_.currentWorld() : -1;
      int index = 0;
      for (const auto& name : ShellPlan::worldActions) {
        if (auto* action = world->findChild<QAction*>(text(std::string(name)))) action->setChecked(index == current);
        ++index;
      }
    });
    // QMenu::addAction parents the action to the menu, so findChild reaches it above.
  }
  add(menus[2]);
  win->layout()->setMenuBar(bar);
}

void SettingsShell::trigger(const std::string& action) {
  using W = ShellPlan::Window;
  static const std::map<std::string, W> benches = {{"openWorkbench", W::workbench},
                                                   {"openControlsBench", W::controlsBench},
                                                   {"openFiltersBench", W::filtersBench},
                                                   {"openSearchBench", W::searchBench},
                                                   {"openRowsBench", W::rowsBench}};
  if (auto bench = benches.find(action); bench != benches.end()) {
    present(bench->second);
    return;
  }
  int index = 0;
  for (const auto& name : ShellPlan::worldActions) {
    if (action == name) {
      if (hooks_.switchWorld) hooks_.switchWorld(index);
      return;
    }
    ++index;
  }
  if (action == "resetWorld") {
    if (hooks_.resetWorld) hooks_.resetWorld();
  } else if (action == "quit") {
    QApplication::closeAllWindows();
    QApplication::quit();
  } else if (action == "about") {
    QMessageBox::about(QApplication::activeWindow(), text(ShellPlan::look(W::settings).title),
                       QStringLiteral("Quorvan keeps a private memory of your working day on this computer."));
  } else if (action == "close") {
    if (QWidget* active = QApplication::activeWindow()) active->close();
  } else if (action == "minimize") {
    if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
  } else if (action == "undo" || action == "redo" || action == "cut" || action == "copy" || action == "paste" ||
             action == "selectAll") {
    forwardToFocus(action.c_str());
  }
}

}  // namespace quorvan::settings
