// The memories list scrolled from top to bottom over 12, 3,000 and 12,000 memories of one
// type, paging in 12 cards at a time as the face asks, through the live store over a
// stand-in daemon that bounds its pages as the daemon does (at most maxPageRows rows a page,
// from the asked offset), answering at once as a warm daemon does. Prints the frame time of
// a scroll step (scroll, page in, paint) at p50/p95/max, the slowest step in the last tenth
// of the list, the time from the top to the last card on screen, and the pages the store
// asked for, beside the same steps over a list of 12 that never pages, measured first in
// the same run. The list must reach its last card whatever the page bound. Then memory_add
// to its card in the open list, at the top and at the end of the longest list, beside the
// list of 12.
// Run offscreen: QT_QPA_PLATFORM=offscreen quorvan_bench_memories [CARDS...]
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FacesViews.h"
#include "QuorvanEditor/EditorLiveStore.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"

using namespace quorvan;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A daemon's browse over n memories of one type, bounded as the daemon bounds a page.
class StandInDaemon final : public wire::QuorvanClient {
 public:
  explicit StandInDaemon(int n) {
    static const char* kCuisines[] = {"greek", "thai", "lebanese", "basque", "sichuan"};
    for (int i = 0; i < n; ++i) {
      wire::TextBrowseRow row;
      row.id = "m:" + std::to_string(i + 1);
      row.type = "recipe";
      row.title = "Recipe " + std::to_string(i + 1) + ": slow-braised beans with a long, wrapping title";
      row.filters = {{"cuisine", {engine::FilterValue::string(kCuisines[i % 5]).value}},
                     {"status", {engine::FilterValue::string(i % 3 ? "tried" : "queued").value}}};
      row.at = 1'780'000'000 - 3600.0 * i;
      row.scope = i % 2 ? "/home/kitchen" : "/home";
      rows_.push_back(std::move(row));
    }
  }
  wire::GatewayResponse send(const wire::GatewayRequest& request) override {
    // The window's load reads the scope board first: an empty board, as a new store's.
    if (const auto* notes = std::get_if<wire::NotesRequest>(&request.value);
        notes && std::holds_alternative<wire::NotesRequest::ScopeBoard>(notes->value))
      return wire::reply::ScopeBoard{{}};
    const auto* read = std::get_if<wire::ReadRequest>(&request.value);
    const auto* browse = read ? std::get_if<wire::ReadRequest::TextBrowse>(&read->value) : nullptr;
    if (!browse) return wire::GatewayResponse::failure("not a browse");
    const auto total = static_cast<std::int64_t>(rows_.size());
    const std::int64_t limit = std::clamp<std::int64_t>(browse->limit.value_or(50), 0, recall::BrowseIndex::maxPageRows);
    const std::int64_t offset = std::clamp<std::int64_t>(browse->offset, 0, recall::BrowseIndex::maxOffset);
    ++pages;
    widest = std::max(widest, limit);
    wire::TextBrowseAnswer b;
    b.ready = true;
    b.total = total;
    for (std::int64_t i = offset; i < std::min(total, offset + limit); ++i) b.rows.push_back(rows_[static_cast<std::size_t>(i)]);
    b.byType = {{"recipe", total}};
    b.byScope = {{"/home", total - total / 2}, {"/home/kitchen", total / 2}};
    b.order = "newest";
    b.generation = generation;
    return wire::reply::TextBrowse{{std::move(b)}};
  }
  // An agent's memory_add: one memory on top (newest first), the store's generation up.
  std::string file() {
    wire::TextBrowseRow row;
    row.id = "m:" + std::to_string(rows_.size() + 1);
    row.type = "recipe";
    row.title = "Filed while the list is open " + std::to_string(rows_.size() + 1);
    row.at = 1'790'000'000 + static_cast<double>(rows_.size());
    row.scope = "/home";
    rows_.insert(rows_.begin(), row);
    ++generation;
    return row.title;
  }
  std::int64_t generation = 1;
  std::int64_t pages = 0;
  std::int64_t widest = 0;

 private:
  std::vector<wire::TextBrowseRow> rows_;
};

// One list on screen and its scroll steps: each step moves the view down and lets the
// face page in, as a user's wheel does; each question the face writes goes through the
// live store, whose requests the stand-in answers at once.
struct ScrolledList {
  std::int64_t total;
  std::shared_ptr<StandInDaemon> daemon;
  kit::ManualMainQueue main;
  kit::ManualWork work;
  editor::EditorLiveStore store;
  editor::EditorAsk ask;
  bool asked = false;
  faces::MemoryFaceView face;
  QScrollBar* bar = nullptr;

  explicit ScrolledList(int n)
      : total(n), daemon(std::make_shared<StandInDaemon>(n)),
        store(daemon, main, work, [](const std::string&) {}, [](const std::string&) {}),
        face(store, [this](const std::function<void(editor::EditorAsk&)>& change) {
          change(ask);
          asked = true;
        }) {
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
    std::optional<editor::EditorAnswer> got;
    store.query(ask, [&got](editor::EditorAnswer a) { got = std::move(a); });
    main.runReady();
    while (work.runNext()) main.runReady();
    if (!got) return;
    face.setAsk(ask);
    face.setAnswer(std::move(*got));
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
  std::int64_t shown() { return face.list().visibleCount(); }
  // The window's part of memory_add to its card: the look at the store that finds it
  // moved, the face's read again (the store reads the top page over the rows it holds),
  // the list drawn, until the first card is the one filed. Milliseconds.
  double addToCard() {
    const std::string title = daemon->file();
    const auto t0 = Clock::now();
    store.watchStore();
    for (int i = 0; i < 50; ++i) {
      main.runReady();
      if (!work.runNext()) break;
    }
    main.runReady();
    answer();
    QApplication::processEvents();
    face.repaint();
    const auto first = face.cardsView()->model()->index(0, 0).data(Qt::DisplayRole).toString().toStdString();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return first == title ? ms : -1;
  }
  void load() {
    store.load();
    for (int i = 0; i < 200; ++i) {
      main.runReady();
      if (!work.runNext()) break;
    }
    main.runReady();
  }
  // The cards the list holds now (what scrolling has reached).
  std::int64_t cards() { return face.cardsView()->model()->rowCount(); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The list lengths to scroll, each from top to bottom: 12, 3,000 and 12,000 cards
  // unless named on the command line.
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(12, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {12, 3000, 12000};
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
  std::printf("daemon page bound  %lld rows\n", static_cast<long long>(recall::BrowseIndex::maxPageRows));
  bool reachedAll = true;
  for (const int n : sizes) {
    std::vector<double> frames, tail;
    int jumps = 0;  // steps after which the view stood higher than before: the list jumped back
    ScrolledList longList(n);
    const auto start = Clock::now();
    // A list that fits on screen holds its last card from the start.
    double reach = longList.atEnd() && longList.cards() >= longList.total ? 0.0 : -1.0;
    for (int i = 0; i < 1'000'000; ++i) {
      const bool done = longList.atEnd() && longList.cards() >= longList.total;
      const int before = longList.bar->value();
      frames.push_back(longList.step(px));
      if (longList.bar->value() < before) ++jumps;
      if (longList.shown() * 10 >= longList.total * 9) tail.push_back(frames.back());
      if (reach < 0 && longList.atEnd() && longList.cards() >= longList.total)
        reach = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (done) break;
      // A list that stops short of its count never reaches the end: stop once stuck.
      if (longList.atEnd() && i > 0 && frames.size() > 50 && longList.cards() == longList.shown() &&
          longList.cards() < longList.total && longList.bar->value() == before)
        break;
    }
    const bool reached = longList.cards() >= longList.total;
    reachedAll = reachedAll && reached;
    std::printf("memories list over %lld memories, %zu steps of %d px, %lld cards at the end%s, %d jumps back, "
                "%lld pages asked, widest %lld rows\n",
                static_cast<long long>(longList.total), frames.size(), px, static_cast<long long>(longList.cards()),
                reached ? "" : " (NOT THE LAST)", jumps, static_cast<long long>(longList.daemon->pages),
                static_cast<long long>(longList.daemon->widest));
    // A page scrolled in costs what its own rows cost, so a step at the end of a long
    // list costs what one in a short list does: 8 ms at any length.
    const double p95 = percentile(frames, 0.95);
    std::printf("frame ms (%5d)    p50 %.2f  p95 %.2f  max %.2f   last tenth max %.2f   (goal p95 <= 8, list of 12 "
                "%.2f: %s)\n",
                n, percentile(frames, 0.5), p95, *std::max_element(frames.begin(), frames.end()),
                tail.empty() ? 0.0 : *std::max_element(tail.begin(), tail.end()), percentile(baseline, 0.95),
                p95 <= 8 ? "met" : "MISSED");
    std::printf("last card (%5d)   reached in %.0f ms from the top\n", n, reach);
    std::fflush(stdout);
  }
  // memory_add to its card in the open list: the window looks at the store every
  // storeWatchEvery, so a memory waits up to one look, then the window's own work. At the
  // top and at the end of the longest list, beside the list of 12 in the same run; the
  // stand-in's own add is immediate, so memory_add alone is the real daemon's (printed
  // by scripts/e2e-memories-follow beside its add-to-card over the real daemon).
  const auto look = std::chrono::duration<double, std::milli>(editor::EditorStore::storeWatchEvery).count();
  bool cardsCame = true;
  const auto addFigure = [&](ScrolledList& list, const char* where) {
    std::vector<double> work;
    for (int i = 0; i < 20; ++i) {
      const double ms = list.addToCard();
      if (ms < 0) cardsCame = false;
      work.push_back(std::max(ms, 0.0));
    }
    const double worst = *std::max_element(work.begin(), work.end()) + look;
    std::printf("add-to-card (%5lld, %s)  window p50 %.2f  max %.2f ms; with a look every %.0f ms: mean %.0f, worst %.0f ms"
                "   (goal <= 1000: %s)\n",
                static_cast<long long>(list.total), where, percentile(work, 0.5),
                *std::max_element(work.begin(), work.end()), look, percentile(work, 0.5) + look / 2, worst,
                worst <= 1000 ? "met" : "MISSED");
  };
  {
    ScrolledList small(12);
    small.load();
    addFigure(small, "top   ");
  }
  {
    ScrolledList big(sizes.back());
    big.load();
    addFigure(big, "top   ");
    for (int i = 0; i < 1'000'000 && !(big.atEnd() && big.cards() >= big.total); ++i) big.step(px * 8);
    addFigure(big, "at end");
  }
  std::fflush(stdout);
  return reachedAll && cardsCame ? 0 : 1;
}
