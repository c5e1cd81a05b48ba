// The design benches' windows: how long each takes from nothing to a painted window at
// its first size (root built, shown, laid out and painted into an image), beside an
// empty window measured the same way in the same run. The first opening of each is
// reported apart from the later ones (fonts, icon drawings and styles warm up there).
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/quorvan_bench_windows [rounds]
//   scripts/test-desktop build/release/bench/quorvan_bench_windows    (a real X server)
// Goal: every bench open and painted within 300 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "BenchWindows.h"

namespace {

struct Window {
  QString name;
  QSize size;
  std::function<QWidget*()> make;
};

double openAndPaint(const Window& w) {
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QWidget> root(w.make());
  root->resize(w.size);
  root->show();
  QApplication::processEvents();
  // Painting the whole window into an image is the frame the window server would get.
  QImage frame(w.size, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&frame);
  root->render(&painter);
  painter.end();
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  root->hide();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // The baseline is an empty window of the largest bench's size, opened the same way.
  std::vector<Window> windows = {{"empty window (baseline)", {1200, 940}, [] { return new QWidget; }}};
  for (const auto& b : quorvan::settings::benchWindows()) windows.push_back({b.title, b.size, b.makeRoot});
  std::printf("platform %s, %d rounds after the first opening; goal: open and painted <= 300 ms\n",
              qPrintable(QApplication::platformName()), rounds);
  std::printf("%-26s %10s %10s %10s %8s\n", "window", "first ms", "median ms", "max ms", "goal");
  int failed = 0;
  for (const auto& w : windows) {
    const double first = openAndPaint(w);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(openAndPaint(w));
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double worst = std::max(first, times.back());
    const bool ok = worst <= 300.0;
    if (!ok) ++failed;
    std::printf("%-26s %10.1f %10.1f %10.1f %8s\n", qPrintable(w.name), first, median, worst, ok ? "met" : "MISSED");
  }
  std::printf("%d passed, %d failed\n", static_cast<int>(windows.size()) - failed, failed);
  return failed == 0 ? 0 : 1;
}
