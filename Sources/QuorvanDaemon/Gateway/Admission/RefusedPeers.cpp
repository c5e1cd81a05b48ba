#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvan::daemon::RefusedPeers {

namespace {

struct Box {
  std::mutex lock;
  std::vector<std::pair<std::string, std::int64_t>> counts;  // guarded by lock: in the order first seen
  std::vector<std::string> passing;                           // guarded by lock: causes left out of health
};

Box& box() {
  static Box b;
  return b;
}

bool logged(std::int64_t n) {
  for (std::int64_t at = 1; at > 0 && at <= n; at *= 10)
    if (at == n) return true;
  return false;
}

}  // namespace

void note(const std::string& cause, const std::string& program, const std::string& told,
          const std::function<void(const std::string&)>& log, bool passing) {
  std::int64_t n = 0;
  {
    auto& b = box();
    std::lock_guard guard(b.lock);
    if (passing && std::find(b.passing.begin(), b.passing.end(), cause) == b.passing.end()) b.passing.push_back(cause);
    auto it = b.counts.begin();
    while (it != b.counts.end() && it->first != cause) ++it;
    if (it == b.counts.end()) it = b.counts.insert(it, {cause, 0});
    n = ++it->second;
  }
  if (!logged(n)) return;
  // Lower case: the door's own trace line is the one that reads "REFUSED peer ...".
  const std::string line = "quorvan: refused " + (program.empty() ? std::string("a program") : program) + " \u2014 " +
                           told + " (" + std::to_string(n) + " refused as " + cause + " since start)";
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

std::string sentence() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  std::int64_t all = 0;
  std::string each;
  for (const auto& [cause, n] : b.counts) {
    if (std::find(b.passing.begin(), b.passing.end(), cause) != b.passing.end()) continue;
    all += n;
    each += (each.empty() ? "" : ", ") + std::to_string(n) + " " + cause;
  }
  if (all == 0) return {};
  return "refused " + std::to_string(all) + " connection(s) since start: " + each;
}

std::int64_t count(const std::string& cause) {
  auto& b = box();
  std::lock_guard guard(b.lock);
  for (const auto& [c, n] : b.counts)
    if (c == cause) return n;
  return 0;
}

void reset() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  b.counts.clear();
  b.passing.clear();
}

}  // namespace quorvan::daemon::RefusedPeers
