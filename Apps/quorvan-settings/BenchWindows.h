// The five design bench windows as the World menu offers them: each item's title (also
// the window's title), the window's first content size, and the root that is its whole
// content, built with no arguments. The shell's presenters make each window once per
// run and keep it (closing only hides it), so a bench's state lasts until the app quits.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace quorvan::settings {

struct BenchWindow {
  QString title;
  QSize size;
  std::function<QWidget*()> makeRoot;
};

// In the World menu's order: Workbench, Controls Bench, Filters Bench, Search Bench, Rows Bench.
const std::vector<BenchWindow>& benchWindows();

}  // namespace quorvan::settings
