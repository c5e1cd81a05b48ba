// IdBits: a set of row ids, ascending, held as bits in blocks of 4,096 ids. The ids a
// store hands out come nearly in a row, so a million of them cost about 128 KiB where a
// std::set spends a tree node (48 bytes) on each.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace quorvan {

class IdBits {
 public:
  bool insert(std::int64_t id);
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  void insert(const IdBits& other);
  bool erase(std::int64_t id);
  bool contains(std::int64_t id) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  // Every id, ascending.
  std::vector<std::int64_t> list() const;
  // Every id above `floor`, ascending; reads only the blocks from `floor` on.
  std::vector<std::int64_t> listAbove(std::int64_t floor) const;
  // Up to `max` of the largest ids at or below `ceiling`, ascending; reads only as many
  // blocks down from `ceiling` as it takes.
  std::vector<std::int64_t> lastAtMost(std::int64_t ceiling, std::size_t max) const;
  // Takes out up to `max` of the smallest ids and hands each to `f`, ascending.
  template <class F>
  void takeFirst(std::size_t max, F&& f) {
    for (auto it = blocks_.begin(); it != blocks_.end() && max > 0;) {
      auto& block = it->second;
      for (std::size_t w = 0; w < block.size() && max > 0; ++w) {
        while (block[w] != 0 && max > 0) {
          const auto bit = static_cast<std::int64_t>(std::countr_zero(block[w]));
          block[w] &= block[w] - 1;
          --size_;
          --max;
          f(it->first * blockBits + static_cast<std::int64_t>(w) * 64 + bit);
        }
      }
      it = isEmpty(block) ? blocks_.erase(it) : std::next(it);
    }
  }

 private:
  static constexpr std::int64_t blockBits = 4096;
  using Block = std::array<std::uint64_t, blockBits / 64>;
  static bool isEmpty(const Block& b);
  static std::int64_t blockOf(std::int64_t id) { return id >= 0 ? id / blockBits : -(-(id + 1) / blockBits) - 1; }

  std::map<std::int64_t, Block> blocks_;  // by id / blockBits, floored
  std::size_t size_ = 0;
};

}  // namespace quorvan
