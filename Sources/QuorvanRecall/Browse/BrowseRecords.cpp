#include "QuorvanRecall/Browse/BrowseRecords.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>

namespace quorvan::recall {

BrowseStale::BrowseStale(std::string k, std::int64_t e, std::int64_t f)
    : quorvan::Error("the browse index of " + k + " is at generation " + std::to_string(f) +
                     " while this reader holds generation " + std::to_string(e)),
      kind(std::move(k)),
      expected(e),
      found(f) {}

namespace {

template <class T>
const T& at(const std::vector<T>& list, std::int32_t code) {
  if (static_cast<std::size_t>(code) >= list.size()) std::abort();
  return list[static_cast<std::size_t>(code)];
}

}  // namespace

const std::string& BrowseDirectory::type(std::int32_t code) const {
  static const std::string empty;
  return code < 0 ? empty : at(types, code);
}

const std::string& BrowseDirectory::scope(std::int32_t code) const {
  static const std::string empty;
  return code < 0 ? empty : at(scopes, code);
}

const NoteFilters& BrowseDirectory::filters(std::int32_t code) const {
  static const NoteFilters empty;
  return code < 0 ? empty : at(filterBags, code);
}

bool BrowseDirectory::needsCompaction(bool backlogged) const {
  return deltaCount() + deadCount >= std::max(compactionFloor, backlogged ? baseCount : baseCount / 8);
}

void BrowseDirectory::forgetFromCensus(const BrowseCodes& c) {
  const auto key = [](const BrowseCodeCount& e) { return std::tuple(e.type, e.scope, e.filters); };
  const BrowseCodeCount probe{c.type, c.scope, c.filters, 0};
  auto it = std::lower_bound(baseCensus.begin(), baseCensus.end(), probe,
                             [&](const BrowseCodeCount& a, const BrowseCodeCount& b) { return key(a) < key(b); });
  // A row the census never held is a programming error: its sums would go wrong.
  if (it == baseCensus.end() || key(*it) != key(probe) || it->rows <= 0) std::abort();
  --it->rows;
}

BrowseRids::BrowseRids(std::initializer_list<std::int64_t> rids) {
  for (auto r : rids) push_back(r);
}

BrowseRids::BrowseRids(const BrowseRids& other) { *this = other; }

BrowseRids& BrowseRids::operator=(const BrowseRids& other) {
  if (this == &other) return *this;
  many_.reset();
  size_ = 0;
  for (auto r : other) push_back(r);
  return *this;
}

BrowseRids::BrowseRids(BrowseRids&& other) noexcept
    : size_(std::exchange(other.size_, 0)), one_(other.one_), many_(std::move(other.many_)) {}

BrowseRids& BrowseRids::operator=(BrowseRids&& other) noexcept {
  if (this == &other) return *this;
  size_ = std::exchange(other.size_, 0);
  one_ = other.one_;
  many_ = std::move(other.many_);
  return *this;
}

void BrowseRids::push_back(std::int64_t rid) {
  if (rid < std::numeric_limits<std::int32_t>::min() || rid > std::numeric_limits<std::int32_t>::max()) std::abort();
  const auto r = static_cast<std::int32_t>(rid);
  if (size_ == 0) {
    one_ = r;
  } else if (size_ == 1 || std::has_single_bit(size_)) {
    // Full: the places double (two when the one inline spills).
    auto grown = std::make_unique<std::int32_t[]>(std::size_t{size_} * 2);
    std::copy(begin(), end(), grown.get());
    many_ = std::move(grown);
    many_[size_] = r;
  } else {
    many_[size_] = r;
  }
  ++size_;
}

std::optional<std::int64_t> BrowseKeyRids::number(const TextKey& key) const {
  if (kind_ && key.kind() != *kind_) return std::nullopt;
  if (const auto n = key.number()) return n;
  auto it = meetingNumbers_.find(std::get<TextKey::Meeting>(key.value).key);
  if (it == meetingNumbers_.end()) return std::nullopt;
  return it->second;
}

TextKey BrowseKeyRids::keyOf(std::int64_t number) const {
  switch (kind_.value_or(TextKind::memory)) {
    case TextKind::memory: return TextKey::memory(number);
    case TextKind::moment: return TextKey::moment(number);
    case TextKind::meeting: break;
  }
  return TextKey::meeting(meetings_.at(static_cast<std::size_t>(number)));
}

const BrowseRids* BrowseKeyRids::find(const TextKey& key) const {
  const auto n = number(key);
  return n ? map_.find(*n) : nullptr;
}

const BrowseRids& BrowseKeyRids::at(const TextKey& key) const {
  if (const auto* rids = find(key)) return *rids;
  throw std::out_of_range("BrowseKeyRids::at: no such key");
}

BrowseRids& BrowseKeyRids::operator[](const TextKey& key) {
  if (!kind_) kind_ = key.kind();
  if (key.kind() != *kind_) std::abort();
  auto n = number(key);
  if (!n) {
    const auto& name = std::get<TextKey::Meeting>(key.value).key;
    n = static_cast<std::int64_t>(meetings_.size());
    meetings_.push_back(name);
    meetingNumbers_.emplace(name, *n);
  }
  return map_[*n];
}

std::optional<BrowseRids> BrowseKeyRids::take(const TextKey& key) {
  const auto n = number(key);
  if (!n) return std::nullopt;
  return map_.take(*n);
}

std::int64_t BrowseKeyRids::shardBytes() const {
  std::int64_t n = map_.shardBytes() + static_cast<std::int64_t>(meetings_.capacity() * sizeof(std::string));
  for (const auto& m : meetings_) {
    n += 64;  // its node in meetingNumbers_
    if (m.size() >= 16) n += 2 * (static_cast<std::int64_t>(m.size()) + 32);  // on the heap twice
  }
  return n;
}

std::int64_t BrowseDirectory::residentBytes() const {
  std::int64_t n = slots.chunkBytes() + codes.chunkBytes() + ridsOfKey.shardBytes() +
                   4 * static_cast<std::int64_t>(deltaOrder.size()) + 24 * static_cast<std::int64_t>(baseCensus.size());
  for (const auto& s : slots) {
    if (const auto heap = s.id.heapBytes()) n += static_cast<std::int64_t>(heap) + 16;  // with malloc's header
  }
  for (const auto& t : types) n += static_cast<std::int64_t>(t.size()) + 48;
  for (const auto& t : scopes) n += static_cast<std::int64_t>(t.size()) + 48;
  for (const auto& bag : filterBags) {
    for (const auto& [k, v] : bag) n += static_cast<std::int64_t>(k.size()) + 65;
  }
  for (const auto& [k, rids] : ridsOfKey) {
    if (rids.size() > 1) n += 16 + 4 * static_cast<std::int64_t>(std::bit_ceil(rids.size()));
  }
  return n;
}

}  // namespace quorvan::recall
