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
  release();
  for (auto r : other) push_back(r);
  return *this;
}

BrowseRids::BrowseRids(BrowseRids&& other) noexcept
    : one_(std::exchange(other.one_, 0)), hi_(std::exchange(other.hi_, noneMark)) {}

BrowseRids& BrowseRids::operator=(BrowseRids&& other) noexcept {
  if (this == &other) return *this;
  release();
  one_ = std::exchange(other.one_, 0);
  hi_ = std::exchange(other.hi_, noneMark);
  return *this;
}

BrowseRids::~BrowseRids() { release(); }

void BrowseRids::release() {
  if (onHeap()) delete[] block();
  one_ = 0;
  hi_ = noneMark;
}

void BrowseRids::hold(std::int32_t* b) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(b));
  // An address whose top half is a mark would read as rows in place.
  if ((bits >> 32) >= noneMark) std::abort();
  one_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  hi_ = static_cast<std::uint32_t>(bits >> 32);
}

void BrowseRids::push_back(std::int64_t rid) {
  if (rid < std::numeric_limits<std::int32_t>::min() || rid > std::numeric_limits<std::int32_t>::max()) std::abort();
  const auto r = static_cast<std::int32_t>(rid);
  if (hi_ == noneMark) {
    one_ = r;
    hi_ = oneMark;
    return;
  }
  const auto n = size();
  if (n == std::numeric_limits<std::uint32_t>::max()) std::abort();
  if (n == 1 || std::has_single_bit(n)) {
    // Full: the places double (two when the one in place spills).
    auto* grown = new std::int32_t[headerInts + n * 2];
    std::copy(begin(), end(), grown + headerInts);
    grown[1] = 0;
    release();
    hold(grown);
  }
  auto* b = block();
  b[headerInts + n] = r;
  b[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(n + 1));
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
    if (rids.size() > 1) n += 16 + 8 + 4 * static_cast<std::int64_t>(std::bit_ceil(rids.size()));  // malloc's header, the count
  }
  return n;
}

}  // namespace quorvan::recall
