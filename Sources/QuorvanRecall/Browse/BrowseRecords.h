// The records that cross the browse store contract, the in-memory directory of one
// kind's browse index, and the BrowseStale error of a reader whose directory the
// store has moved past. Plain values; a directory is copied, never shared mutably.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuorvanFoundations/Error.h"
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

// A range's packed posting lists, in term order, kept end to end in one buffer; each
// list reads as a span of that buffer.
class BrowseLists {
 public:
  using List = std::span<const std::uint8_t>;
  class Iterator {
   public:
    Iterator(const BrowseLists* lists, std::size_t at) : lists_(lists), at_(at) {}
    List operator*() const { return (*lists_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const BrowseLists* lists_;
    std::size_t at_;
  };

  void add(List list) {
    bytes_.insert(bytes_.end(), list.begin(), list.end());
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  List operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return List(bytes_.data() + from, ends_[i] - from);
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, ends_.size()}; }

 private:
  Bytes bytes_;
  std::vector<std::size_t> ends_;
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

struct BrowseSlot {
  double at = 0;
  std::string id;
  std::int32_t type = -1;
  std::int32_t scope = -1;
  std::int32_t filters = -1;
  bool live = true;
};

// What a query counts a row by, packed: a slot is 56 bytes, and a common word
// visits most rows of a kind, so its counts read these instead (a fraction of the
// memory traffic).
struct BrowseCodes {
  std::int32_t type = -1;
  std::int32_t scope = -1;
  std::int32_t filters = -1;
  std::int32_t live = 1;
  friend bool operator==(const BrowseCodes&, const BrowseCodes&) = default;
};

struct BrowseDirectory {
  static constexpr std::int64_t compactionFloor = 4096;

  std::int64_t generation = 0;
  std::vector<BrowseSlot> slots;
  // One per slot, the same codes and liveness, kept by build and apply; a directory
  // made without them (by hand) is read from its slots instead.
  std::vector<BrowseCodes> codes;
  std::int64_t baseCount = 0;
  std::vector<std::int32_t> deltaOrder;
  std::vector<std::string> types;
  std::vector<std::string> scopes;
  std::map<std::string, std::int32_t> typeCode;
  std::map<std::string, std::int32_t> scopeCode;
  std::vector<NoteFilters> filterBags;
  std::map<std::string, std::int32_t> filterCode;
  std::map<TextKey, std::vector<std::int64_t>> ridsOfKey;
  std::int64_t liveCount = 0;
  std::int64_t deadCount = 0;

  std::int64_t deltaCount() const { return static_cast<std::int64_t>(slots.size()) - baseCount; }
  const std::string& type(std::int32_t code) const;
  const std::string& scope(std::int32_t code) const;
  const NoteFilters& filters(std::int32_t code) const;
  bool needsCompaction() const;
  std::int64_t residentBytes() const;
};

}  // namespace quorvan::recall
