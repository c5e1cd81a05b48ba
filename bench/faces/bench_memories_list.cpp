// The memories list scrolled from top to bottom over 750, 3,000 and 6,000 memories of one type,
// paging in 12 cards at a time as the face asks (the root answers each longer question at
// once, as a warm store does). Prints the frame time of a scroll step (scroll, page in,
// paint) at p50/p95/max, and the slowest step in the last tenth of the list, beside the
// same steps over a list of 12 that never pages, measured first in the same run: a list that
// builds only its new page costs about the same at card 3,000 as at card 12.
// Run offscreen: QT_QPA_PLATFORM=offscreen quorvan_bench_memories [CARDS...]
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FacesViews.h"
#include "FakeEditorStore.h"

using namespace quorvan;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::vector<editor::EditorMemoryHit> memories(int n) {
  static const char* kCuisines[] = {"greek", "thai", "lebanese", "basque", "sichuan"};
  std::vector<editor::EditorMemoryHit> out;
  for (int i = 0; i < n; ++i) {
    editor::EditorMemoryHit h;
    h.memory.id = "m:" + std::to_string(i + 1);
    h.memory.type = "recipe";
    h.memory.title = "Recipe " + std::to_string(i + 1) + ": slow-braised beans with a long, wrapping title";
    h.memory.filters = {{"cuisine", kCuisines[i % 5]}, {"status", i % 3 ? "tried" : "queued"}};
    h.memory.day = engine::Instant(1'780'000'000 - 3600.0 * i);
    h.scopeID = i % 2 ? "/home/kitchen" : "/home";
    out.push_back(std::move(h));
  }
  return out;
}

// One list on screen and its scroll steps: each step moves the view down and lets the
// face page in, as a user's wheel does.
struct ScrolledList {
  std::vector<editor::EditorMemoryHit> all;
  editor::testing::FakeEditorStore store;
  editor::EditorAsk ask;
  bool asked = false;
  faces::MemoryFaceView face;
  QScrollBar* bar = nullptr;

  explicit ScrolledList(int n)
      : all(memories(n)), face(store, [this](const std::function<void(editor::EditorAsk&)>& change) {
          change(ask);
          asked = true;
        }) {
    store.typeCounts = {{"recipe", n, {}}};
    face.resize(1000, 800);
    face.show();
    face.setAsk(ask);
    face.openType("recipe");
    face.setAsk(ask);
    answer();
    QApplication::processEvents();
    bar = face.cardsView()->verticalScrollBar();
  }
  void answer() {
    editor::EditorAnswer a;
    a.ask = ask;
    a.state.kind = editor::EditorAnswerState::Case::settled;
    a.total = a.sliceTotal = static_cast<std::int64_t>(all.size());
    const auto to = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(ask.limit, 0)), all.size());
    a.rows.assign(all.begin(), all.begin() + static_cast<long>(to));
    a.scopeCounts = {{"/home", a.total / 2, {}}, {"/home/kitchen", a.total - a.total / 2, {}}};
    a.filterKeyCounts = {{"cuisine", a.total, {}}, {"status", a.total, {}}};
    face.setAsk(ask);
    face.setAnswer(std::move(a));
  }
  bool atEnd() const { return bar->value() >= bar->maximum(); }
  double step(int px) {
    const auto t0 = Clock::now();
    bar->setValue(bar->value() + px);
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      if (!asked) continue;
      asked = false;
      answer();
    }
    QApplication::processEvents();
    face.repaint();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  std::size_t shown() { return static_cast<std::size_t>(face.list().visibleCount()); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The list lengths to scroll, each from top to bottom: 750, 3,000 and 6,000 cards
  // unless named on the command line.
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(12, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {750, 3000, 6000};
  const int px = 120;
  std::vector<double> baseline;
  {
    // The list of 12 first, alone on screen: its few cards scrolled back and forth, the
    // work of a step with nothing to page in.
    ScrolledList shortList(12);
    for (int i = 0; i < 400; ++i) {
      if (shortList.atEnd()) shortList.bar->setValue(0);
      baseline.push_back(shortList.step(px));
    }
  }
  QApplication::processEvents();
  std::printf("list of 12 ms      p50 %.2f  p95 %.2f  max %.2f   (baseline)\n", percentile(baseline, 0.5),
              percentile(baseline, 0.95), *std::max_element(baseline.begin(), baseline.end()));
  for (const int n : sizes) {
    std::vector<double> frames, tail;
    int jumps = 0;  // steps after which the view stood higher than before: the list jumped back
    ScrolledList longList(n);
    for (int i = 0; i < 1'000'000; ++i) {
      const bool done = longList.atEnd() && longList.shown() >= longList.all.size();
      const int before = longList.bar->value();
      frames.push_back(longList.step(px));
      if (longList.bar->value() < before) ++jumps;
      if (longList.shown() * 10 >= longList.all.size() * 9) tail.push_back(frames.back());
      if (done) break;
    }
    std::printf("memories list over %zu memories, %zu steps of %d px, %zu cards at the end, %d jumps back\n",
                longList.all.size(), frames.size(), px, longList.shown(), jumps);
    std::printf("frame ms (%5d)    p50 %.2f  p95 %.2f  max %.2f   last tenth max %.2f   (goal p95 <= 16)\n", n,
                percentile(frames, 0.5), percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()),
                tail.empty() ? 0.0 : *std::max_element(tail.begin(), tail.end()));
    std::fflush(stdout);
  }
  return 0;
}
