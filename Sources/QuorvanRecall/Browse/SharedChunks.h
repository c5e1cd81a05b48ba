// Copy-on-write containers for the browse directory: a copy shares every chunk (or
// shard) of the original and a write clones only the one it lands in. A publishing
// pass copies a kind's whole directory to apply a few hundred changed keys to it while
// readers keep the old one; with flat vectors and a map that copy was the size of the
// kind (a million rows: the slots, their codes and a heap node a key, old and new alive
// at once).
//
// ChunkedVector<T, Bits> holds its elements in fixed chunks of 2^Bits, each owned by a
// shared_ptr; ShardedMap<K, V> holds its entries in shards chosen by the key's hash,
// each a shared_ptr to a small sorted vector. A chunk or shard held by one container alone
// is written in place; one two containers share is cloned first by the one that writes.
// Neither is safe to write from two threads at once; a container no one writes may be
// read and copied from any number of threads (the reference counts are atomic).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvan::recall {

namespace CopyOnWrite {

// The chunk or shard `p` points at, for writing: a clone of it first when another container
// holds it too. A count of one means no other holder is left; the fence orders this
// writer after whatever the last other holder read before letting go.
template <class P>
P& owned(std::shared_ptr<P>& p) {
  if (p.use_count() != 1) {
    p = std::make_shared<P>(std::as_const(*p));
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *p;
}

}  // namespace CopyOnWrite

template <class T, std::size_t Bits>
class ChunkedVector {
 public:
  static constexpr std::size_t chunkSize = std::size_t{1} << Bits;
  using value_type = T;
  using size_type = std::size_t;
  // A chunk is allocated whole: the last one's unused elements are default values.
  using Chunk = std::array<T, chunkSize>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const ChunkedVector* v, std::size_t i) : v_(v), i_(i) {}
    reference operator*() const { return (*v_)[i_]; }
    pointer operator->() const { return &(*v_)[i_]; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const ChunkedVector* v_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  ChunkedVector() = default;
  template <class It>
  ChunkedVector(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return (*chunks_[i >> Bits])[i & (chunkSize - 1)]; }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Element i for writing; its chunk is cloned first when another container shares it.
  T& edit(std::size_t i) { return CopyOnWrite::owned(chunks_[i >> Bits])[i & (chunkSize - 1)]; }
  void push_back(T value) {
    if (size_ % chunkSize == 0) {
      chunks_.push_back(std::make_shared<Chunk>());
    }
    CopyOnWrite::owned(chunks_.back())[size_ % chunkSize] = std::move(value);
    ++size_;
  }
  void pop_back() {
    --size_;
    if (size_ % chunkSize == 0) {
      chunks_.pop_back();
    } else {
      CopyOnWrite::owned(chunks_.back())[size_ % chunkSize] = T{};
    }
  }
  void resize(std::size_t n) {
    while (size_ > n) pop_back();
    while (size_ < n) push_back(T{});
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

  // The elements from i to the end of i's chunk (or of the container), contiguous: a
  // loop over many elements reads them run by run instead of finding each one's chunk.
  std::span<const T> run(std::size_t i) const {
    const auto end = std::min(size_, (i | (chunkSize - 1)) + 1);
    return {chunks_[i >> Bits]->data() + (i & (chunkSize - 1)), end - i};
  }
  std::size_t chunkCount() const { return chunks_.size(); }
  // Whether chunk c is the same memory in both (the two share it).
  bool sharesChunk(const ChunkedVector& other, std::size_t c) const {
    return c < chunks_.size() && c < other.chunks_.size() && chunks_[c] == other.chunks_[c];
  }
  // What the chunks hold and their pointers, whether or not another container shares
  // them (each container counts all it references).
  std::int64_t chunkBytes() const {
    // A chunk and its counts are one allocation; the pointer to it is in chunks_.
    constexpr std::size_t perChunk = sizeof(Chunk) + 16 + sizeof(std::shared_ptr<Chunk>);
    return static_cast<std::int64_t>(chunks_.size() * perChunk);
  }

  friend bool operator==(const ChunkedVector& a, const ChunkedVector& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::vector<std::shared_ptr<Chunk>> chunks_;
  std::size_t size_ = 0;
};

// A map whose entries are spread over shards by the key's hash; iteration goes shard by
// shard (key order within a shard only). The shards double as the map grows, so a shard
// holds few keys at any size; a small map keeps few shards. A map that shares its
// shards with another puts off doubling them (see operator[]). A shard is a sorted
// vector, not a tree: a million keys are a million entries side by side, with no node,
// pointers or allocation of their own each, and a shard of a few dozen keys is as quick
// to search and to insert into.
template <class K, class V, class Hash = std::hash<K>>
class ShardedMap {
 public:
  using value_type = std::pair<K, V>;
  using Shard = std::vector<value_type>;
  static constexpr std::size_t keysPerShard = 64;
  static constexpr std::size_t maxShardBits = 15;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ShardedMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return (*m_->shards_[shard_])[at_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.shard_ == b.shard_ && a.at_ == b.at_;
    }

   private:
    friend class ShardedMap;
    const_iterator(const ShardedMap* m, std::size_t shard) : m_(m), shard_(shard) { settle(); }
    // Moves past the ends of shards to the next entry, or to the end.
    void settle() {
      while (shard_ < m_->shards_.size() && at_ >= m_->shards_[shard_]->size()) {
        ++shard_;
        at_ = 0;
      }
    }
    const ShardedMap* m_ = nullptr;
    std::size_t shard_ = 0;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  ShardedMap() = default;
  template <class It>
  ShardedMap(It first, It last) {
    for (; first != last; ++first) (*this)[first->first] = first->second;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, shards_.size()}; }

  const V* find(const K& key) const {
    if (shards_.empty()) return nullptr;
    const auto& shard = *shards_[shardOf(key)];
    auto it = lowerBound(shard, key);
    return it == shard.end() || key < it->first ? nullptr : &it->second;
  }
  bool contains(const K& key) const { return find(key) != nullptr; }
  const V& at(const K& key) const {
    if (const auto* v = find(key)) return *v;
    throw std::out_of_range("ShardedMap::at: no such key");
  }

  // The key's value for writing, a default one put in first when it has none; its
  // shard is cloned first when another map shares it.
  V& operator[](const K& key) {
    if (size_ + 1 > shards_.size() * keysPerShard && shardBits_ < maxShardBits && size_ + 1 >= growCheckAt_) {
      // Doubling shards another map shares copies every entry, old and new alive at
      // once: a map copied to take a few keys keeps its shards fuller instead, unless
      // they are far past their size (the map it was copied from is rebuilt long before).
      if (size_ + 1 > shards_.size() * keysPerShard * 4 || soleHolder()) {
        grow();
      } else {
        growCheckAt_ = size_ + 1 + shards_.size();  // asked again a shard's worth of keys later
      }
    }
    auto& shard = CopyOnWrite::owned(shards_[shardOf(key)]);
    auto it = lowerBound(shard, key);
    if (it == shard.end() || key < it->first) {
      it = shard.insert(it, value_type(key, V{}));
      ++size_;
    }
    return it->second;
  }
  // Takes the key's value out; none when it had none (and no shard is cloned).
  std::optional<V> take(const K& key) {
    if (!contains(key)) return std::nullopt;
    auto& shard = CopyOnWrite::owned(shards_[shardOf(key)]);
    auto it = lowerBound(shard, key);
    std::optional<V> out(std::move(it->second));
    shard.erase(it);
    --size_;
    return out;
  }
  void clear() {
    shards_.clear();
    shardBits_ = 0;
    size_ = 0;
    growCheckAt_ = 0;
  }

  std::size_t shardCount() const { return shards_.size(); }
  bool sharesShard(const ShardedMap& other, std::size_t s) const {
    return s < shards_.size() && s < other.shards_.size() && shards_[s] == other.shards_[s];
  }
  // The shards' own cost with their entries' places (what a value holds beyond its
  // own bytes the caller counts).
  std::int64_t shardBytes() const {
    std::size_t n = shards_.size() * (sizeof(Shard) + 16 + sizeof(std::shared_ptr<Shard>));
    for (const auto& s : shards_) n += s->capacity() * sizeof(value_type);
    return static_cast<std::int64_t>(n);
  }

 private:
  static auto lowerBound(const Shard& shard, const K& key) {
    return std::lower_bound(shard.begin(), shard.end(), key,
                            [](const value_type& e, const K& k) { return e.first < k; });
  }
  static auto lowerBound(Shard& shard, const K& key) {
    return std::lower_bound(shard.begin(), shard.end(), key,
                            [](const value_type& e, const K& k) { return e.first < k; });
  }
  std::size_t shardOf(const K& key) const {
    if (shardBits_ == 0) return 0;
    // Fibonacci hashing: the top bits of the product, so keys with hashes in sequence
    // (a store's ids) still spread over every shard.
    const auto mixed = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> (64 - shardBits_));
  }
  bool soleHolder() const {
    for (const auto& s : shards_) {
      if (s.use_count() != 1) return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
  // Twice the shards: shard s splits into 2s and 2s + 1 (the next bit of the hash), so
  // each half keeps its key order. Entries move without a copy when this map alone
  // holds their shard.
  void grow() {
    if (shards_.empty()) {
      shards_.push_back(std::make_shared<Shard>());
      return;
    }
    ++shardBits_;
    std::vector<std::shared_ptr<Shard>> next(shards_.size() * 2);
    for (auto& s : next) s = std::make_shared<Shard>();
    for (auto& old : shards_) {
      const bool sole = old.use_count() == 1;
      if (sole) std::atomic_thread_fence(std::memory_order_acquire);
      for (auto& e : *old) {
        auto& to = *next[shardOf(e.first)];
        if (sole) {
          to.push_back(std::move(e));
        } else {
          to.push_back(e);
        }
      }
      if (sole) Shard().swap(*old);
    }
    shards_ = std::move(next);
  }

  std::vector<std::shared_ptr<Shard>> shards_;
  std::size_t shardBits_ = 0;
  std::size_t size_ = 0;
  std::size_t growCheckAt_ = 0;
};

}  // namespace quorvan::recall
