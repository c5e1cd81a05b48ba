// The records that cross the browse store contract, the in-memory directory of one
// kind's browse index, and the BrowseStale error of a reader whose directory the
// store has moved past. Plain values; a directory is copied, never shared mutably (a
// copy shares the chunks of its rows with the original until either writes one).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanFoundations/Error.h"
#include "QuorvanRecall/Browse/SharedChunks.h"
#include "QuorvanRecall/Browse/Varint.h"
#include "QuorvanRecall/Text/TextRow.h"

namespace quorvan::recall {

struct BrowseRowRecord {
  std::int64_t rid = 0;
  std::string id;
  std::string type;
  std::string scope;
  std::string title;
  std::string text;
  Instant at;
  std::optional<std::string> parent;
  NoteFilters filters;
  friend bool operator==(const BrowseRowRecord&, const BrowseRowRecord&) = default;
};

struct BrowseTermBlob {
  std::string term;
  std::int64_t n = 0;
  Bytes rows;  // packed rids, kept byte for byte
  friend bool operator==(const BrowseTermBlob&, const BrowseTermBlob&) = default;
};

struct BrowsePosting {
  std::string term;
  std::int64_t rid = 0;
  friend bool operator==(const BrowsePosting&, const BrowsePosting&) = default;
};

// Byte lists: a range's packed posting lists in term order, and those a rebuild holds
// for every row of a kind (its records and its words). They are copied into a few
// shared blocks of up to 64 KiB (a longer list gets a block of its own), each after its
// length as a varint; a list is a pointer into its block, 8 bytes where a span was 16.
// A buffer apiece cost more in the allocator than the lists, and one growing buffer
// would copy them again as it grew. Blocks never move and copies share them, so a list
// stays valid as long as any copy of the lists lives.
class BrowseLists {
 public:
  using List = std::span<const std::uint8_t>;
  static constexpr std::size_t blockSize = 64 * 1024;

  BrowseLists() = default;
  // A copy or a moved-from object never writes into a block it shares: its next
  // small list starts a block of its own.
  BrowseLists(const BrowseLists& other) : blocks_(other.blocks_), lists_(other.lists_) {}
  BrowseLists(BrowseLists&& other) noexcept
      : blocks_(std::move(other.blocks_)), lists_(std::move(other.lists_)), current_(other.current_),
        currentSize_(other.currentSize_), used_(other.used_) {
    other.current_ = nullptr;
  }
  BrowseLists& operator=(BrowseLists other) noexcept {
    blocks_ = std::move(other.blocks_);
    lists_ = std::move(other.lists_);
    current_ = other.current_;
    currentSize_ = other.currentSize_;
    used_ = other.used_;
    other.current_ = nullptr;
    return *this;
  }

  void add(List list) {
    if (list.empty()) {
      lists_.push_back(nullptr);
      return;
    }
    std::uint8_t head[10];
    std::size_t headSize = 0;
    for (auto n = list.size(); ; n >>= 7) {
      head[headSize++] = static_cast<std::uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
      if (n < 0x80) break;
    }
    const auto need = headSize + list.size();
    std::uint8_t* into = nullptr;
    if (need > blockSize) {
      blocks_.push_back(std::make_shared_for_overwrite<std::uint8_t[]>(need));
      into = blocks_.back().get();
    } else {
      if (!current_ || currentSize_ - used_ < need) {
        // Blocks start at 4 KiB and double up to 64 KiB: a small kind's few lists would
        // cost more in a fresh 64 KiB block than they save.
        currentSize_ = std::min(blockSize, std::max<std::size_t>(currentSize_ ? currentSize_ * 2 : 4096, need));
        blocks_.push_back(std::make_shared_for_overwrite<std::uint8_t[]>(currentSize_));
        current_ = blocks_.back().get();
        used_ = 0;
      }
      into = current_ + used_;
      used_ += need;
    }
    std::memcpy(into, head, headSize);
    std::memcpy(into + headSize, list.data(), list.size());
    lists_.push_back(into);
  }
  std::size_t size() const { return lists_.size(); }
  bool empty() const { return lists_.empty(); }
  List operator[](std::size_t i) const { return read(lists_[i]); }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = List;
    using difference_type = std::ptrdiff_t;
    using reference = List;
    using pointer = void;
    const_iterator() = default;
    List operator*() const { return read(*at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++at_;
      return t;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class BrowseLists;
    explicit const_iterator(const std::uint8_t* const* at) : at_(at) {}
    const std::uint8_t* const* at_ = nullptr;
  };
  const_iterator begin() const { return const_iterator(lists_.data()); }
  const_iterator end() const { return const_iterator(lists_.data() + lists_.size()); }

 private:
  static List read(const std::uint8_t* at) {
    if (at == nullptr) return {};
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto b = *at++;
      n |= static_cast<std::size_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return {at, n};
  }

  std::vector<std::shared_ptr<std::uint8_t[]>> blocks_;
  std::vector<const std::uint8_t*> lists_;
  std::uint8_t* current_ = nullptr;  // the block small lists go into, used_ of its currentSize_ bytes taken
  std::size_t currentSize_ = 0;
  std::size_t used_ = 0;
};

// What a rebuild holds of each row it has read until the row has its place in the new
// directory: a small value (its time, key and id), in read order, in runs of `runRows`
// rows. A run is let go once every row of it is done. Rows are read in about id order
// and placed in display order, newest first; over a kind whose times grow with its ids
// (a store's moments) the two orders are each other's reverse, so the runs go one by
// one while the new directory grows in their place, and the two are not held whole at
// once. Rows placed in another order keep their runs until the last of each is done,
// as a single list would.
template <typename Value>
class BrowseReadRows {
 public:
  static constexpr std::size_t runRows = 4096;

  void add(Value value) {
    if (runs_.empty() || runs_.back().values.size() == runRows) {
      runs_.emplace_back();
      runs_.back().values.reserve(runRows);
    }
    auto& run = runs_.back();
    run.values.push_back(std::move(value));
    ++run.left;
    ++size_;
    ++held_;
  }
  std::size_t size() const { return size_; }
  // Row i's value; valid until row i is done.
  const Value& value(std::size_t i) const { return runs_[i / runRows].values[i % runRows]; }
  Value& value(std::size_t i) { return runs_[i / runRows].values[i % runRows]; }
  // Row i is placed; each row is done once.
  void done(std::size_t i) {
    auto& run = runs_[i / runRows];
    if (--run.left == 0) {
      held_ -= run.values.size();
      run = Run();
    }
  }
  // How many rows' runs are still held.
  std::size_t held() const { return held_; }

 private:
  struct Run {
    std::vector<Value> values;
    std::size_t left = 0;
  };
  std::vector<Run> runs_;
  std::size_t size_ = 0;
  std::size_t held_ = 0;
};

struct BrowseRange {
  std::int64_t generation = 0;
  BrowseLists base;
  std::vector<std::int64_t> delta;
  std::int64_t terms = 0;
  std::int64_t storedN = 0;
};

struct BrowseCounted {
  std::int64_t generation = 0;
  std::vector<BrowseRange> ranges;
  std::vector<BrowseRowRecord> rows;
};

struct BrowseFetched {
  std::int64_t generation = 0;
  std::vector<BrowseRowRecord> rows;
};

// The store's generation for `kind` is `found` while the reader's directory holds
// `expected`.
struct BrowseStale : quorvan::Error {
  std::string kind;
  std::int64_t expected = 0;
  std::int64_t found = 0;
  BrowseStale(std::string k, std::int64_t e, std::int64_t f);
  friend bool operator==(const BrowseStale& a, const BrowseStale& b) {
    return a.kind == b.kind && a.expected == b.expected && a.found == b.found;
  }
};

// A row's id in one 8-byte word: up to 7 bytes in place (a moment's id is its number,
// a memory's "m:" and its number), a longer one (a meeting line's) on the heap, its
// length before its bytes. A std::string is 32 bytes, and a directory holds one id a
// row, twice while a rebuild builds its successor beside it. The word's lowest bit
// tells the two apart: a heap block is aligned, so its address has it clear; an id in
// place sets it, with its length in the rest of the first byte.
class BrowseId {
 public:
  BrowseId() { word_[0] = inlineTag; }
  BrowseId(std::string_view text) { assign(text); }                        // NOLINT: ids convert freely
  BrowseId(const char* text) : BrowseId(std::string_view(text)) {}         // NOLINT
  BrowseId(const std::string& text) : BrowseId(std::string_view(text)) {}  // NOLINT
  BrowseId(const BrowseId& other) { assign(other.view()); }
  BrowseId& operator=(const BrowseId& other) {
    if (this != &other) {
      BrowseId copy(other);
      swap(copy);
    }
    return *this;
  }
  BrowseId(BrowseId&& other) noexcept {
    std::memcpy(word_, other.word_, sizeof word_);
    other.word_[0] = inlineTag;
  }
  BrowseId& operator=(BrowseId&& other) noexcept {
    BrowseId taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~BrowseId() {
    if (!inPlace()) ::operator delete(block(), std::align_val_t{blockAlign});
  }

  std::string_view view() const {
    if (inPlace()) return {word_ + 1, static_cast<std::size_t>(static_cast<unsigned char>(word_[0]) >> 1)};
    const char* b = block();
    std::uint32_t n = 0;
    std::memcpy(&n, b, sizeof n);
    return {b + sizeof n, n};
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  // What it holds beyond its own 8 bytes.
  std::size_t heapBytes() const { return inPlace() ? 0 : sizeof(std::uint32_t) + view().size(); }
  friend bool operator==(const BrowseId& a, const BrowseId& b) { return a.view() == b.view(); }
  friend bool operator==(const BrowseId& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const BrowseId& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const BrowseId& a, const std::string& b) { return a.view() == std::string_view(b); }

 private:
  static_assert(std::endian::native == std::endian::little, "the tag bit is the first byte's lowest");
  static constexpr std::size_t inPlaceMax = 7;
  static constexpr char inlineTag = 1;
  static constexpr std::size_t blockAlign = 8;
  bool inPlace() const { return (word_[0] & 1) != 0; }
  char* block() const {
    char* p = nullptr;
    std::memcpy(&p, word_, sizeof p);
    return p;
  }
  void assign(std::string_view text) {
    if (text.size() <= inPlaceMax) {
      word_[0] = static_cast<char>(inlineTag | (text.size() << 1));
      std::memcpy(word_ + 1, text.data(), text.size());
      return;
    }
    // An id past 4 GiB is a programming error: ids are keys and line numbers.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) std::abort();
    const auto n = static_cast<std::uint32_t>(text.size());
    auto* p = static_cast<char*>(::operator new(sizeof n + text.size(), std::align_val_t{blockAlign}));
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, text.data(), text.size());
    std::memcpy(word_, &p, sizeof p);
  }
  void swap(BrowseId& other) noexcept {
    char t[sizeof word_];
    std::memcpy(t, word_, sizeof t);
    std::memcpy(word_, other.word_, sizeof t);
    std::memcpy(other.word_, t, sizeof t);
  }

  char word_[sizeof(char*)];
};
static_assert(sizeof(BrowseId) == 8 && sizeof(char*) == 8);

// A row's place in display order and its id. What it is counted and filtered by, and
// whether it is live, are its codes (one per slot, at the same rid).
struct BrowseSlot {
  double at = 0;
  BrowseId id;
};

// What a query counts a row by, packed apart from the slots: a common word visits most
// rows of a kind, so its counts read 12 bytes a row and not the row's id. A kind never
// holds 2^30 filter bags (one a row at most), so liveness shares the bags' word.
struct BrowseCodes {
  std::int32_t type = -1;
  std::int32_t scope = -1;
  std::int32_t filters : 31 = -1;
  std::uint32_t live : 1 = 1;
  friend bool operator==(const BrowseCodes&, const BrowseCodes&) = default;
};
static_assert(sizeof(BrowseCodes) == 12);

// How many live base rows carry one combination of codes.
struct BrowseCodeCount {
  std::int32_t type = -1;
  std::int32_t scope = -1;
  std::int32_t filters = -1;
  std::int64_t rows = 0;
  friend bool operator==(const BrowseCodeCount&, const BrowseCodeCount&) = default;
};

// A key's rows, in 8 bytes. Nearly every key has one, so one is held in place and a
// key costs its entry alone; a key with more holds them on the heap (its count, then
// as many places as the smallest power of two that fits them), the block's address
// in the two halves. A user-space address never has its top 32 bits all set, so
// those values mark the rows held in place.
class BrowseRids {
 public:
  BrowseRids() = default;
  BrowseRids(std::initializer_list<std::int64_t> rids);
  BrowseRids(const BrowseRids& other);
  BrowseRids& operator=(const BrowseRids& other);
  BrowseRids(BrowseRids&& other) noexcept;
  BrowseRids& operator=(BrowseRids&& other) noexcept;
  ~BrowseRids();

  std::size_t size() const {
    if (hi_ == noneMark) return 0;
    if (hi_ == oneMark) return 1;
    return static_cast<std::uint32_t>(block()[0]);
  }
  bool empty() const { return hi_ == noneMark; }
  const std::int32_t* begin() const { return onHeap() ? block() + headerInts : &one_; }
  const std::int32_t* end() const { return begin() + size(); }
  std::int32_t front() const { return *begin(); }
  // A rid past the 32-bit range is a programming error: a kind never holds that many rows.
  void push_back(std::int64_t rid);
  std::vector<std::int64_t> list() const { return {begin(), end()}; }
  explicit operator std::vector<std::int64_t>() const { return list(); }
  friend bool operator==(const BrowseRids& a, const BrowseRids& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::uint32_t noneMark = 0xFFFFFFFEu;
  static constexpr std::uint32_t oneMark = 0xFFFFFFFFu;
  static constexpr std::size_t headerInts = 2;  // the count, and a pad that keeps the block's rows 8-aligned
  bool onHeap() const { return hi_ < noneMark; }
  std::int32_t* block() const {
    const auto bits = (static_cast<std::uint64_t>(hi_) << 32) | static_cast<std::uint32_t>(one_);
    return reinterpret_cast<std::int32_t*>(static_cast<std::uintptr_t>(bits));
  }
  void hold(std::int32_t* block);
  void release();

  std::int32_t one_ = 0;        // the one row; the low half of the block's address
  std::uint32_t hi_ = noneMark;  // the marks; the high half of the block's address
};
static_assert(sizeof(BrowseRids) == 8 && sizeof(std::uintptr_t) == 8);

// A directory's keys and each key's rows. A directory holds one kind, and a memory's or
// a moment's key is its number, so the map is keyed by numbers: a meeting's number is
// its place in a short list of meeting keys beside the map (a few a day, kept until the
// kind is rebuilt). An entry is 16 bytes where a TextKey beside its rows was 56.
class BrowseKeyRids {
 public:
  using Map = ShardedMap<std::int64_t, BrowseRids>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<TextKey, BrowseRids>;
    using difference_type = std::ptrdiff_t;
    using reference = std::pair<TextKey, const BrowseRids&>;
    using pointer = void;

    const_iterator() = default;
    reference operator*() const { return {owner_->keyOf(it_->first), it_->second}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++it_;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }

   private:
    friend class BrowseKeyRids;
    const_iterator(const BrowseKeyRids* owner, Map::const_iterator it) : owner_(owner), it_(it) {}
    const BrowseKeyRids* owner_ = nullptr;
    Map::const_iterator it_;
  };
  using iterator = const_iterator;

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return {this, map_.begin()}; }
  const_iterator end() const { return {this, map_.end()}; }
  const BrowseRids* find(const TextKey& key) const;
  bool contains(const TextKey& key) const { return find(key) != nullptr; }
  const BrowseRids& at(const TextKey& key) const;
  // The key's rows for writing, none put in first when it has none. A key of another
  // kind than the ones before it is a programming error.
  BrowseRids& operator[](const TextKey& key);
  std::optional<BrowseRids> take(const TextKey& key);

  std::size_t shardCount() const { return map_.shardCount(); }
  bool sharesShard(const BrowseKeyRids& other, std::size_t s) const { return map_.sharesShard(other.map_, s); }
  // The shards and the meeting keys (what a key's rows hold beyond their entry the
  // caller counts).
  std::int64_t shardBytes() const;

 private:
  // The key's number here; none for a key of another kind or a meeting never put in.
  std::optional<std::int64_t> number(const TextKey& key) const;
  TextKey keyOf(std::int64_t number) const;

  std::optional<TextKind> kind_;
  Map map_;
  std::vector<std::string> meetings_;
  std::map<std::string, std::int64_t, std::less<>> meetingNumbers_;
};

struct BrowseDirectory {
  static constexpr std::int64_t compactionFloor = 4096;
  // A pass copies the published directory and applies its keys to the copy, while
  // readers keep the old one: the rows, their codes and the keys are held in shared
  // chunks and shards, so the copy costs their pointers and the apply clones only those
  // its rows and keys fall in. The chunks are small because a backlog's keys land
  // anywhere in the kind: a few hundred of them meet a few hundred chunks.
  using Slots = ChunkedVector<BrowseSlot, 6>;
  using Codes = ChunkedVector<BrowseCodes, 8>;
  using RidsOfKey = BrowseKeyRids;

  std::int64_t generation = 0;
  Slots slots;
  // One per slot: its type, scope, filters and liveness.
  Codes codes;
  // The live base rows by their codes, sorted by (type, scope, filters), kept by build
  // and apply beside `codes`: a query whose words meet most base rows counts the rows
  // they miss and takes those from these sums.
  std::vector<BrowseCodeCount> baseCensus;
  std::int64_t baseCount = 0;
  std::vector<std::int32_t> deltaOrder;
  std::vector<std::string> types;
  std::vector<std::string> scopes;
  std::map<std::string, std::int32_t> typeCode;
  std::map<std::string, std::int32_t> scopeCode;
  std::vector<NoteFilters> filterBags;
  std::map<std::string, std::int32_t> filterCode;
  RidsOfKey ridsOfKey;
  std::int64_t liveCount = 0;
  std::int64_t deadCount = 0;

  std::int64_t deltaCount() const { return static_cast<std::int64_t>(slots.size()) - baseCount; }
  const std::string& type(std::int32_t code) const;
  const std::string& scope(std::int32_t code) const;
  const NoteFilters& filters(std::int32_t code) const;
  // Whether the delta and the dead rows are enough to rebuild the kind for: an eighth of
  // its base. While a backlog of changes is still coming (`backlogged`), not before they
  // are as many as the base: each rebuild reads the whole kind, and a backlog that
  // replaces every row would otherwise rebuild it every eighth of the way.
  bool needsCompaction(bool backlogged = false) const;
  // Takes one live base row out of baseCensus (when its row is replaced or removed).
  void forgetFromCensus(const BrowseCodes& c);
  // Every chunk and shard the directory references counts, shared with another
  // directory or not.
  std::int64_t residentBytes() const;
};

}  // namespace quorvan::recall
