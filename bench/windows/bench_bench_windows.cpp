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
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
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
  // The World menu is reached from a running app whose window already shows text: warm
  // the process the same way (platform plugin, fonts in the weights the benches use) so
  // the first bench measured does not pay for the whole app's start alone.
  openAndPaint({"warm-up", {400, 200}, [] {
                  auto* w = new QWidget;
                  auto* box = new QVBoxLayout(w);
                  for (const auto weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold, QFont::Light}) {
                    auto* l = new QLabel("Warm-up text 0123456789", w);
                    QFont f = l->font();
                    f.setWeight(weight);
                    l->setFont(f);
                    box->addWidget(l);
                  }
                  auto* mono = new QLabel("/work/mono", w);
                  mono->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
                  box->addWidget(mono);
                  return w;
                }});
  std::printf("platform %s, %d rounds after the first opening; goal: open and painted <= 300 ms\n",
              qPrintable(QApplication::platformName()), rounds);
  std::printf("%-16s %11s %10s %9s %18s %6s\n", "window", "first ms", "median ms", "max ms",
              "empty window ms", "goal");
  int failed = 0;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const auto& b : quorvan::settings::benchWindows()) {
    // The baseline: an empty window of the same size, opened and painted the same way,
    // in turns with the bench so both see the same machine.
    const Window bench{b.title, b.size, b.makeRoot};
    const Window empty{"empty", b.size, [] { return new QWidget; }};
    const double first = openAndPaint(bench);
    std::vector<double> times, baseline;
    for (int i = 0; i < rounds; ++i) {
      baseline.push_back(openAndPaint(empty));
      times.push_back(openAndPaint(bench));
    }
    const double worst = std::max(first, *std::max_element(times.begin(), times.end()));
    const bool ok = worst <= 300.0;
    if (!ok) ++failed;
    std::printf("%-16s %11.1f %10.1f %9.1f %18.1f %6s\n", qPrintable(bench.name), first, median(times), worst,
                median(baseline), ok ? "met" : "MISSED");
  }
  const int total = static_cast<int>(quorvan::settings::benchWindows().size());
  std::printf("%d passed, %d failed\n", total - failed, failed);
  return failed == 0 ? 0 : 1;
}
