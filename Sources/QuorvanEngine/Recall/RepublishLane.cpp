#include "QuorvanEngine/Recall/RepublishLane.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <variant>

namespace quorvan::engine {

namespace {

// Floored: the block of -1 is -1, so negative ids keep their order too.
std::int64_t blockOf(std::int64_t id, std::int64_t bits) { return id >= 0 ? id / bits : -((-id - 1) / bits) - 1; }

}  // namespace

bool DirtyKeys::insert(const TextKey& key) {
  if (const auto* m = std::get_if<TextKey::Meeting>(&key.value)) {
    if (!meetings_.insert(m->key).second) return false;
    ++size_;
    return true;
  }
  const auto id = *key.number();
  const auto b = blockOf(id, blockBits);
  const auto at = static_cast<std::size_t>(id - b * blockBits);
  auto& block = blocks(key.kind())[b];
  const auto bit = std::uint64_t{1} << (at % 64);
  if (block[at / 64] & bit) return false;
  block[at / 64] |= bit;
  ++size_;
  return true;
}

bool DirtyKeys::contains(const TextKey& key) const {
  if (const auto* m = std::get_if<TextKey::Meeting>(&key.value)) return meetings_.contains(m->key);
  const auto id = *key.number();
  const auto b = blockOf(id, blockBits);
  const auto& all = blocks(key.kind());
  auto it = all.find(b);
  if (it == all.end()) return false;
  const auto at = static_cast<std::size_t>(id - b * blockBits);
  return (it->second[at / 64] >> (at % 64)) & 1;
}

bool DirtyKeys::has(TextKind kind) const {
  return kind == TextKind::meeting ? !meetings_.empty() : !blocks(kind).empty();
}

void DirtyKeys::take(TextKind kind, std::size_t max, std::set<TextKey>& into) {
  if (kind == TextKind::meeting) {
    while (max > 0 && !meetings_.empty()) {
      into.insert(TextKey::meeting(std::move(meetings_.extract(meetings_.begin()).value())));
      --size_;
      --max;
    }
    return;
  }
  auto& all = blocks(kind);
  for (auto it = all.begin(); it != all.end() && max > 0;) {
    auto& block = it->second;
    for (std::size_t w = 0; w < block.size() && max > 0; ++w) {
      while (block[w] != 0 && max > 0) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(block[w]));
        block[w] &= block[w] - 1;
        const auto id = it->first * blockBits + static_cast<std::int64_t>(w * 64 + bit);
        into.insert(kind == TextKind::memory ? TextKey::memory(id) : TextKey::moment(id));
        --size_;
        --max;
      }
    }
    if (std::all_of(block.begin(), block.end(), [](std::uint64_t x) { return x == 0; })) {
      it = all.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<RepublishLane> RepublishLane::make(Schedule schedule) {
  return std::shared_ptr<RepublishLane>(new RepublishLane(std::move(schedule)));
}

void RepublishLane::setOnWake(std::function<void()> onWake) {
  std::lock_guard<std::mutex> guard(lock);
  onWake_ = std::move(onWake);
}

void RepublishLane::signal(const std::optional<TextKey>& key, TextKind kind, bool ready) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (key) dirty.insert(*key);
    due.insert(kind);
    if (!ready || wakeBooked) return;
    wakeBooked = true;
  }
  std::weak_ptr<RepublishLane> weak = weak_from_this();
  schedule_(0, [weak] {
    if (auto lane = weak.lock()) lane->wake();
  });
}

void RepublishLane::wake() {
  std::function<void()> run;
  {
    std::lock_guard<std::mutex> guard(lock);
    wakeBooked = false;
    run = onWake_;
  }
  if (run) run();
}

std::optional<RepublishLane::Work> RepublishLane::take(std::size_t maxKeys) {
  std::lock_guard<std::mutex> guard(lock);
  if (due.empty()) return std::nullopt;
  Work work;
  work.kinds = std::move(due);
  due.clear();
  for (auto kind : work.kinds) {
    dirty.take(kind, maxKeys - std::min(maxKeys, work.keys.size()), work.keys);
    if (dirty.has(kind)) due.insert(kind);  // taken by the next pass
  }
  work.leftOver = due;
  return work;
}

}  // namespace quorvan::engine
