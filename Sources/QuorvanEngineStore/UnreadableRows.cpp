#include "QuorvanEngineStore/UnreadableRows.h"

#include <map>
#include <mutex>
#include <set>

#include "QuorvanEngine/Trace.h"

namespace quorvan::store {

namespace {

struct Ledger {
  std::mutex lock;
  std::set<std::string> rows;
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

std::string UnreadableRows::sentence() {
  const auto c = count();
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

void UnreadableRows::forget() {
  auto& l = ledger();
  std::lock_guard<std::mutex> hold(l.lock);
  l.rows.clear();
  l.full = false;
  l.lastRow.clear();
  l.lastWhy.clear();
}

}  // namespace quorvan::store
