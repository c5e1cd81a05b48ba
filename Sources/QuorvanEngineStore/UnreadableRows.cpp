#include "QuorvanEngineStore/UnreadableRows.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "QuorvanEngine/Trace.h"

namespace quorvan::store {

namespace {

struct Ledger {
  std::mutex lock;
  std::set<std::string> rows;
  std::set<std::string> standIns;  // bounded by `kept` too
  bool full = false;
  std::string lastRow, lastWhy;
};

Ledger& ledger() {
  static Ledger l;
  return l;
}

}  // namespace

void UnreadableRows::note(const std::string& row, const std::string& why) {
  auto& l = ledger();
  bool fresh = false;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.rows.count(row)) return;
    if (l.rows.size() < kept) {
      l.rows.insert(row);
      fresh = true;
    } else {
      l.full = true;
    }
    l.lastRow = row;
    l.lastWhy = why;
  }
  if (fresh) engine::Trace::log("store", [&] { return "skipped unreadable row " + row + ": " + why; });
}

UnreadableRows::Count UnreadableRows::count() {
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  return {static_cast<std::int64_t>(l.rows.size()), l.full, l.lastRow, l.lastWhy};
}

void UnreadableRows::settleTable(const std::string& table, const std::vector<std::string>& unreadable) {
  const std::string prefix = table + ":";
  const auto stillThere = [&](const std::string& row) {
    return std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& u) {
      return u == row || (u.size() > row.size() + 1 && u.compare(0, row.size(), row) == 0 && u[row.size()] == ':');
    });
  };
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  for (auto it = l.rows.lower_bound(prefix); it != l.rows.end() && it->compare(0, prefix.size(), prefix) == 0;) {
    if (stillThere(*it)) {
      ++it;
      continue;
    }
    if (l.lastRow == *it) {
      l.lastRow.clear();
      l.lastWhy.clear();
    }
    it = l.rows.erase(it);
  }
}

void UnreadableRows::noteStandIn(const std::string& value, const std::string& why) {
  auto& l = ledger();
  {
    std::lock_guard<std::mutex> hold(l.lock);
    if (l.standIns.count(value) || l.standIns.size() >= kept) return;
    l.standIns.insert(value);
  }
  engine::Trace::log("store", [&] { return "stood in for unreadable " + value + ": " + why; });
}

std::int64_t UnreadableRows::standIns() {
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  return static_cast<std::int64_t>(l.standIns.size());
}

namespace {

// The values stood in for: how many, and the first.
std::string standInSentence() {
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  if (l.standIns.empty()) return {};
  const auto n = l.standIns.size();
  return std::to_string(n) +
         (n == 1 ? " stored value does not read and is shown from what stands in for it ("
                 : " stored values do not read and are shown from what stands in for them (") +
         *l.standIns.begin() +
         (n > 1 ? " and " + std::to_string(n - 1) + " more" : "") + ")";
}

std::string leftOutSentence() {
  const auto c = UnreadableRows::count();
  if (c.rows == 0) return {};
  // Every kind of row is named (its first row, and how many more of that kind): one
  // kind's rows never hide another's.
  std::map<std::string, std::pair<std::string, std::int64_t>> byKind;
  {
    auto& l = ledger();
    std::lock_guard<std::mutex> hold(l.lock);
    for (const auto& row : l.rows) {
      auto& [first, n] = byKind[row.substr(0, row.find(':'))];
      if (n++ == 0) first = row;
    }
  }
  std::string named;
  for (const auto& [kind, seen] : byKind)
    named += (named.empty() ? "" : "; ") + seen.first + (seen.second > 1 ? " and " + std::to_string(seen.second - 1) + " more" : "");
  const std::string n = (c.full ? "at least " : "") + std::to_string(c.rows);
  return n + (c.rows == 1 ? " stored row could not be read and is left out (" : " stored rows could not be read and are left out (") +
         named + ")";
}

}  // namespace

std::string UnreadableRows::sentence() {
  const auto left = leftOutSentence(), stood = standInSentence();
  if (left.empty() || stood.empty()) return left + stood;
  return left + "; " + stood;
}

void UnreadableRows::forget() {
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  l.rows.clear();
  l.standIns.clear();
  l.full = false;
  l.lastRow.clear();
  l.lastWhy.clear();
}

}  // namespace quorvan::store
