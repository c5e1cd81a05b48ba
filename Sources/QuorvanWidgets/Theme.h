// Theme: the apps' colours and the two facts every painted control asks: is the
// palette dark (its window colour's lightness), and should motion be reduced (our own
// switch; tests force it). Follows the application's palette changes.
#pragma once

#include <QColor>
#include <functional>
#include <vector>

namespace quorvan::widgets {

class Theme {
 public:
  // The one theme of the process; installs its palette watcher on first use (after
  // the QApplication exists).
  static Theme& shared();

  bool isDark() const { return dark_; }
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce) { reduceMotion_ = reduce; }

  // Text and symbols on the panel and in menus.
  QColor ink() const;
  // The red of the recording dot and the paused ring: kept in both palettes.
  static QColor recordRed() { return QColor(0xE5, 0x39, 0x35); }

  // Called after each palette change, on the GUI thread.
  void onChange(std::function<void()> changed) { listeners_.push_back(std::move(changed)); }
  // Reads the palette again (the watcher calls this).
  void refresh();

  // Lightness of a colour below which a palette counts as dark.
  static bool isDarkColour(const QColor& window) { return window.lightnessF() < 0.5; }

 private:
  Theme();
  bool dark_ = false;
  bool reduceMotion_ = false;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace quorvan::widgets
