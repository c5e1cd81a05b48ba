#include "QuorvanEngine/Privacy/PrivacyUndecided.h"

#include <chrono>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {
namespace {

struct UndecidedWindow {
  std::string app, why;
  double seen = 0;  // when the window was last checked and could not be judged
  std::list<std::int64_t>::iterator at;
};

struct UndecidedLedger {
  std::mutex lock;  // guards all below
  std::map<std::int64_t, UndecidedWindow> windows;
  std::list<std::int64_t> order;  // oldest note first
  std::function<double()> clock;

  double now() const {
    if (clock) return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void drop(std::map<std::int64_t, UndecidedWindow>::iterator it) {
    order.erase(it->second.at);
    windows.erase(it);
  }
  // Notes not renewed within the hold are no longer the present.
  void expire(double at) {
    for (auto it = windows.begin(); it != windows.end();) {
      auto next = std::next(it);
      if (at - it->second.seen > PrivacyUndecided::heldFor) drop(it);
      it = next;
    }
  }
};

UndecidedLedger& undecidedLedger() {
  static UndecidedLedger l;
  return l;
}

}  // namespace

void PrivacyUndecided::note(std::int64_t window, const std::string& app, const std::string& why) {
  auto& l = undecidedLedger();
  {
    std::lock_guard hold(l.lock);
    const double at = l.now();
    if (auto it = l.windows.find(window); it != l.windows.end()) {
      it->second.seen = at;
      // Renewed: the latest noted goes to the end, so the sentence names its reason.
      l.order.splice(l.order.end(), l.order, it->second.at);
      if (it->second.why == why && it->second.app == app) return;
      it->second.app = app;
      it->second.why = why;
    } else {
      l.order.push_back(window);
      l.windows.emplace(window, UndecidedWindow{app, why, at, std::prev(l.order.end())});
      while (l.windows.size() > kept) l.drop(l.windows.find(l.order.front()));
    }
  }
  Trace::log("privacy", [&] {
    return "browser window " + std::to_string(window) + " [" + app + "]: the private-window check failed (" + why +
           ") — the window is taken as private, not recorded";
  });
}

void PrivacyUndecided::decided(std::int64_t window) {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  if (auto it = l.windows.find(window); it != l.windows.end()) l.drop(it);
}

void PrivacyUndecided::keepOnly(const std::set<std::int64_t>& onScreen) {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  for (auto it = l.windows.begin(); it != l.windows.end();) {
    auto next = std::next(it);
    if (!onScreen.count(it->first)) l.drop(it);
    it = next;
  }
}

std::int64_t PrivacyUndecided::count() {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  l.expire(l.now());
  return static_cast<std::int64_t>(l.windows.size());
}

bool PrivacyUndecided::names(std::int64_t window) {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  l.expire(l.now());
  return l.windows.count(window) > 0;
}

std::string PrivacyUndecided::sentence() {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  l.expire(l.now());
  if (l.windows.empty()) return {};
  const auto n = l.windows.size();
  const UndecidedWindow& last = l.windows.at(l.order.back());
  return std::to_string(n) +
         (n == 1 ? " browser window is taken as private and not recorded: its private-window check could not decide ("
                 : " browser windows are taken as private and not recorded: their private-window check could not "
                   "decide (") +
         last.app + ": " + last.why + ")";
}

void PrivacyUndecided::useClock(std::function<double()> clock) {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  l.clock = std::move(clock);
}

void PrivacyUndecided::forget() {
  auto& l = undecidedLedger();
  std::lock_guard hold(l.lock);
  l.windows.clear();
  l.order.clear();
}

}  // namespace quorvan::engine
