// The moments grid scrolled from top to bottom over the power-user demo world (18,442
// moments), paging in 48 at a time as the face asks, every moment with a thumbnail the
// store already holds. Prints the frame time (scroll, paint, thumbnails decoded for the
// tiles in view) at p50/p95/max beside an empty window's repaint measured in the same
// run, and the most thumbnails asked for at once against the tiles on screen.
// Run offscreen: QT_QPA_PLATFORM=offscreen quorvan_bench_moments
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "FacesViews.h"
#include "FakeEditorStore.h"
#include "QuorvanEditor/SeededStore.h"
#include "QuorvanWidgets/TileGrid.h"

using namespace quorvan;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string thumbnail(int i) {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(i * 37 % 360, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 70);
  return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  editor::SeededStore seeded(editor::SeedWorld::powerUser);
  std::vector<editor::EditorMoment> all = seeded.moments();
  editor::testing::FakeEditorStore store;
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i].id = std::to_string(i + 1);
    all[i].framed = true;
    all[i].bundle.reset();
    store.tileMap[static_cast<std::int64_t>(i + 1)] = editor::EditorTileImage{thumbnail(static_cast<int>(i % 64))};
  }
  store.moments = static_cast<std::int64_t>(all.size());

  editor::EditorAsk ask;
  ask.kind = editor::EditorKind::moment;
  auto answerFor = [&](const editor::EditorAsk& a) {
    editor::EditorAnswer out;
    out.ask = a;
    out.state.kind = editor::EditorAnswerState::Case::settled;
    out.total = static_cast<std::int64_t>(all.size());
    auto from = std::min<std::size_t>(static_cast<std::size_t>(a.offset), all.size());
    auto to = std::min<std::size_t>(from + static_cast<std::size_t>(a.limit), all.size());
    out.moments.assign(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
    return out;
  };
  bool asked = false;
  faces::MomentsFaceView face(store, [&](const std::function<void(editor::EditorAsk&)>& change) {
    change(ask);
    asked = true;
  });
  face.resize(1200, 800);
  face.show();
  face.setAnswer(answerFor(ask));
  app.processEvents();

  QWidget empty;
  empty.resize(1200, 800);
  empty.show();
  app.processEvents();

  auto* grid = face.findChild<widgets::TileGrid*>("momentsGrid");
  std::vector<double> frames, baseline;
  std::size_t mostAsked = 0, mostOnScreen = 0;
  const int step = 160;
  for (int frame = 0; frame < 200000; ++frame) {
    auto t0 = Clock::now();
    auto* bar = grid->verticalScrollBar();
    bool atEnd = bar->value() >= bar->maximum();
    bar->setValue(bar->value() + step);
    if (asked) {
      asked = false;
      face.setAnswer(answerFor(ask));
    }
    app.processEvents();
    grid->viewport()->repaint();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!store.shownTiles.empty()) mostAsked = std::max(mostAsked, store.shownTiles.back().size());
    mostOnScreen = std::max(mostOnScreen, grid->onScreen().size());
    store.shownTiles.clear();

    auto b0 = Clock::now();
    empty.repaint();
    app.processEvents();
    baseline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b0).count());
    if (atEnd && face.model().loaded().size() >= all.size()) break;
  }
  std::printf("moments grid over %zu moments, %zu frames of %d px, %zu loaded at the end\n", all.size(), frames.size(),
              step, face.model().loaded().size());
  std::printf("frame ms        p50 %.2f  p95 %.2f  max %.2f   (goal p95 <= 16)\n", percentile(frames, 0.5),
              percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()));
  std::printf("empty window ms p50 %.2f  p95 %.2f  max %.2f   (baseline)\n", percentile(baseline, 0.5),
              percentile(baseline, 0.95), *std::max_element(baseline.begin(), baseline.end()));
  std::printf("thumbnails asked at once: at most %zu, tiles on screen at most %zu\n", mostAsked, mostOnScreen);
  std::fflush(stdout);
  return 0;
}
