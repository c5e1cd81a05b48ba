#include "QuorvanFoundations/IdBits.h"

#include <algorithm>
#include <limits>

namespace quorvan {

bool IdBits::isEmpty(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](std::uint64_t w) { return w == 0; });
}

bool IdBits::insert(std::int64_t id) {
  const auto b = blockOf(id);
  const auto at = static_cast<std::size_t>(id - b * blockBits);
  auto& block = blocks_[b];
  const auto bit = std::uint64_t{1} << (at % 64);
  if (block[at / 64] & bit) return false;
  block[at / 64] |= bit;
  ++size_;
  return true;
}

void IdBits::insert(const IdBits& other) {
  for (const auto& [b, theirs] : other.blocks_) {
    auto& ours = blocks_[b];
    for (std::size_t w = 0; w < ours.size(); ++w) {
      size_ += static_cast<std::size_t>(std::popcount(theirs[w] & ~ours[w]));
      ours[w] |= theirs[w];
    }
  }
}

bool IdBits::erase(std::int64_t id) {
  const auto b = blockOf(id);
  auto it = blocks_.find(b);
  if (it == blocks_.end()) return false;
  const auto at = static_cast<std::size_t>(id - b * blockBits);
  const auto bit = std::uint64_t{1} << (at % 64);
  if (!(it->second[at / 64] & bit)) return false;
  it->second[at / 64] &= ~bit;
  --size_;
  if (isEmpty(it->second)) blocks_.erase(it);
  return true;
}

bool IdBits::contains(std::int64_t id) const {
  const auto b = blockOf(id);
  auto it = blocks_.find(b);
  if (it == blocks_.end()) return false;
  const auto at = static_cast<std::size_t>(id - b * blockBits);
  return (it->second[at / 64] >> (at % 64)) & 1;
}

void IdBits::clear() {
  blocks_.clear();
  size_ = 0;
}

std::vector<std::int64_t> IdBits::list() const {
  std::vector<std::int64_t> out;
  out.reserve(size_);
  for (const auto& [b, block] : blocks_) {
    for (std::size_t w = 0; w < block.size(); ++w) {
      for (auto word = block[w]; word != 0; word &= word - 1) {
        out.push_back(b * blockBits + static_cast<std::int64_t>(w) * 64 + std::countr_zero(word));
      }
    }
  }
  return out;
}

std::vector<std::int64_t> IdBits::listAbove(std::int64_t floor) const {
  std::vector<std::int64_t> out;
  if (floor == std::numeric_limits<std::int64_t>::max()) return out;
  for (auto it = blocks_.lower_bound(blockOf(floor)); it != blocks_.end(); ++it) {
    const auto& [b, block] = *it;
    for (std::size_t w = 0; w < block.size(); ++w) {
      for (auto word = block[w]; word != 0; word &= word - 1) {
        const auto id = b * blockBits + static_cast<std::int64_t>(w) * 64 + std::countr_zero(word);
        if (id > floor) out.push_back(id);
      }
    }
  }
  return out;
}

std::vector<std::int64_t> IdBits::lastAtMost(std::int64_t ceiling, std::size_t max) const {
  std::vector<std::int64_t> out;
  for (auto it = blocks_.upper_bound(blockOf(ceiling)); it != blocks_.begin() && out.size() < max;) {
    --it;
    const auto& [b, block] = *it;
    for (std::size_t w = block.size(); w-- > 0 && out.size() < max;) {
      for (auto word = block[w]; word != 0 && out.size() < max;) {
        const int bit = 63 - std::countl_zero(word);
        word &= ~(std::uint64_t{1} << bit);
        const auto id = b * blockBits + static_cast<std::int64_t>(w) * 64 + bit;
        if (id <= ceiling) out.push_back(id);
      }
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace quorvan
