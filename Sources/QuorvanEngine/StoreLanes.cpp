#include "QuorvanEngine/StoreLanes.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvan::engine::StoreLanes {

namespace {

// A lane's text is kept short: an engine error can carry a whole statement.
constexpr std::size_t whyCap = 200;

struct Box {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> failing;  // guarded by lock: lane, why
  bool repair = false;                                         // guarded by lock
};

Box& box() {
  static Box b;
  return b;
}

std::string shortened(const std::string& why) {
  // The statement an engine error quotes is no news to the user.
  auto cut = why.find(" - while executing");
  std::string out = why.substr(0, cut);
  if (out.size() > whyCap) {
    out.resize(whyCap);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    out += "…";
  }
  return out;
}

}  // namespace

bool readsAsDamage(const std::string& engineText) {
  for (const char* sign : {"malformed", "no such table", "SQL logic error", "vtable constructor failed", "corrupt"})
    if (engineText.find(sign) != std::string::npos) return true;
  return false;
}

void failed(const std::string& lane, const std::string& why) {
  auto& b = box();
  std::lock_guard guard(b.lock);
  if (readsAsDamage(why)) b.repair = true;
  auto it = std::find_if(b.failing.begin(), b.failing.end(), [&](const auto& l) { return l.first == lane; });
  if (it == b.failing.end()) b.failing.emplace_back(lane, shortened(why));
  else it->second = shortened(why);
}

void succeeded(const std::string& lane) {
  auto& b = box();
  std::lock_guard guard(b.lock);
  b.failing.erase(std::remove_if(b.failing.begin(), b.failing.end(), [&](const auto& l) { return l.first == lane; }),
                  b.failing.end());
}

std::optional<std::string> failing() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  if (b.failing.empty()) return std::nullopt;
  std::string out;
  for (const auto& [lane, why] : b.failing) out += (out.empty() ? "" : "; ") + lane + " (" + why + ")";
  return out;
}

void repairOwed() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  b.repair = true;
}

bool takeRepairOwed() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  return std::exchange(b.repair, false);
}

void repaired() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  b.failing.erase(std::remove_if(b.failing.begin(), b.failing.end(), [](const auto& l) { return readsAsDamage(l.second); }),
                  b.failing.end());
}

void reset() {
  auto& b = box();
  std::lock_guard guard(b.lock);
  b.failing.clear();
  b.repair = false;
}

}  // namespace quorvan::engine::StoreLanes
