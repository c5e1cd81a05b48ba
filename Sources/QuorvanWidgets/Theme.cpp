#include "QuorvanWidgets/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPalette>

namespace quorvan::widgets {

namespace {

class PaletteWatcher final : public QObject {
 public:
  explicit PaletteWatcher(Theme& theme) : QObject(qApp), theme_(theme) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) theme_.refresh();
    return false;
  }

 private:
  Theme& theme_;
};

}  // namespace

Theme::Theme() {
  if (qApp) qApp->installEventFilter(new PaletteWatcher(*this));
  dark_ = isDarkColour(QApplication::palette().color(QPalette::Window));
}

Theme& Theme::shared() {
  static Theme theme;
  return theme;
}

void Theme::refresh() {
  dark_ = isDarkColour(QApplication::palette().color(QPalette::Window));
  for (const auto& changed : listeners_) changed();
}

QColor Theme::ink() const { return dark_ ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1C, 0x1C, 0x1E); }

}  // namespace quorvan::widgets
