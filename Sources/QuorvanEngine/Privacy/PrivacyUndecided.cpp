#include "QuorvanEngine/Privacy/PrivacyUndecided.h"

#include <mutex>

namespace quorvan::engine {

namespace {

struct Ledger {
  std::mutex lock;  // guards all below
  PrivacyUndecided::Count count;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

}  // namespace

bool PrivacyUndecided::note(const std::string& app, const std::string& why) {
  auto& l = ledger();
  std::lock_guard guard(l.lock);
  const bool fresh = l.count.checks == 0 || l.count.lastApp != app || l.count.lastWhy != why;
  ++l.count.checks;
  l.count.lastApp = app;
  l.count.lastWhy = why;
  return fresh;
}

PrivacyUndecided::Count PrivacyUndecided::count() {
  auto& l = ledger();
  std::lock_guard guard(l.lock);
  return l.count;
}

std::string PrivacyUndecided::sentence() {
  const auto c = count();
  if (c.checks == 0) return "";
  return std::to_string(c.checks) + (c.checks == 1 ? " private-window check" : " private-window checks") +
         " could not decide, and the window was taken as private and not recorded (last: " + c.lastApp + ", " +
         c.lastWhy + ")";
}

void PrivacyUndecided::forget() {
  auto& l = ledger();
  std::lock_guard guard(l.lock);
  l.count = {};
}

}  // namespace quorvan::engine
