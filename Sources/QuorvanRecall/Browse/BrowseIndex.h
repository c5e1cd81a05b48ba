// BrowseIndex: builds one kind's browse index from its text rows (a compact in-memory
// BrowseDirectory plus the persisted rows and packed posting lists in a BrowseStore)
// and keeps both in step with changed keys. Static functions on the caller's thread;
// the caller serialises the builds and applies of one kind.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanRecall/Browse/BrowseStore.h"
#include "QuorvanRecall/Browse/BrowseValueCensus.h"

namespace quorvan::recall {

// Deliberate deviations for tests that prove the normal rules matter; the daemon
// always passes `none`.
enum class BrowseDrift {
  none,
  keepReplacedRows,
  censusFromPage,
  ignoreMinimumPrefix,
  pageInASecondRead,
  valueCensusSelfNarrowed
};

enum class BrowseOrder { relevance, newest, oldest };

namespace BrowseOrders {
std::string_view rawValue(BrowseOrder o);
std::optional<BrowseOrder> fromRawValue(std::string_view raw);
// With narrowing words a missing order is relevance; without, only oldest stays.
BrowseOrder defaulting(std::optional<BrowseOrder> order, bool narrowing);
}  // namespace BrowseOrders

namespace BrowseIndex {

inline constexpr std::size_t minimumPrefix = 2;

// The answer of one browse query over one kind.
struct KindAnswer {
  std::int64_t total = 0;
  std::map<std::string, std::int64_t> byType;
  std::map<std::string, std::int64_t> byScope;
  std::vector<BrowseFilterCount> byFilter;
  std::int64_t valuesSkipped = 0;
  std::vector<std::int64_t> page;
  std::vector<BrowseRowRecord> rows;
  std::map<std::int64_t, double> pageScoreByRid;
  std::int64_t owners = 0;
  std::int64_t generation = 0;
  std::int64_t rangesRead = 0;
  std::int64_t termsRead = 0;
  std::int64_t storeReads = 0;
};

using Picks = std::map<std::string, std::vector<FilterValue>>;
using Score = std::function<double(const std::string& rowId)>;

// The prefixes a query text narrows by: its tokens of at least minimumPrefix bytes.
std::vector<std::string> needles(const std::string& term, BrowseDrift drift = BrowseDrift::none);
// A short prefix that many words share (from minimumPrefix up to unionPrefixMax bytes,
// met by unionWords words or more) also keeps the union of their base lists, as one
// list under unionTerm(prefix): a two-letter prefix meets thousands of words, whose
// lists together run to megabytes, while their union holds at most a bit a row. The
// union's term starts with a control byte, which no word holds, so no word's range
// meets it. Delta postings are never in a union: those are read by their words.
inline constexpr std::size_t unionPrefixMax = 3;
inline constexpr std::size_t unionWords = 64;
// The term a prefix's union is kept under; none for a prefix too short or too long
// to have one.
std::optional<std::string> unionTerm(const std::string& prefix);
// A page holds at most maxPageRows rows and starts at most maxOffset rows in; a
// larger limit or offset (whoever sent it) is clamped to them, so their sum never
// overflows.
inline constexpr std::int64_t maxPageRows = 1000;
inline constexpr std::int64_t maxOffset = std::int64_t{1} << 40;

// Matches, counts and pages one kind against its directory, reading the store once;
// throws BrowseStale when the store has moved past the directory.
KindAnswer query(const std::string& term, TextKind kind, const BrowseDirectory& directory, BrowseStore& store,
                 const std::optional<std::string>& type, const std::vector<std::string>& scopes, const Picks& filters,
                 std::int64_t limit, std::int64_t offset, BrowseDrift drift, BrowseOrder order,
                 const Score& score = nullptr, bool distinctOwners = false);

const std::set<TextKind>& defaultMaintainedKinds();

// How many rows a rebuild's word lists hold between them while it makes one batch of
// them (4 bytes a row); the lists go to the store a batch at a time. Each batch reads
// every row's word numbers once more: at a million moments, about 35 batches of this
// size made the browse bench's full build about a quarter slower (24 to 30 s) than
// batches four times the size, and hold 4 MiB, not 16, beside the published directory.
inline constexpr std::uint64_t listBatchRows = std::uint64_t{1} << 20;
BrowseDirectory build(const TextRowSource& source, TextKind kind, BrowseStore& store, bool republished,
                      std::uint64_t batchRows = listBatchRows);
// Answers the updated directory; the given one is untouched. The rvalue form reuses
// the caller's directory instead of copying it (a copy shares the rows' chunks, so it
// costs their pointers, a few per thousand rows).
BrowseDirectory apply(const std::map<TextKey, std::vector<TextRow>>& changed, const std::vector<TextKey>& keys,
                      TextKind kind, const BrowseDirectory& to, BrowseStore& store,
                      BrowseDrift drift = BrowseDrift::none);
BrowseDirectory apply(const std::map<TextKey, std::vector<TextRow>>& changed, const std::vector<TextKey>& keys,
                      TextKind kind, BrowseDirectory&& to, BrowseStore& store, BrowseDrift drift = BrowseDrift::none);

// Ascending rids as gaps in varints, or as a bitmap when that is smaller (a word on
// most rows): the bytes 0x80 0x00 (never the start of packed gaps, which write a
// zero as one byte), a varint w, then bit i of byte j marking rid 64 w + 8 j + i.
// Rids out of order are a programming error.
inline constexpr std::uint8_t bitmapMark[2] = {0x80, 0x00};
Bytes pack(const std::vector<std::int64_t>& rids);
std::optional<std::vector<std::int64_t>> unpack(std::span<const std::uint8_t> bytes);

std::string filterKey(const NoteFilters& filters);
bool bagMatches(const NoteFilters& bag, const std::map<std::string, std::vector<FilterValue>>& picks);
// Newer first, then the smaller id.
bool displayOrder(const std::pair<double, std::string_view>& a, const std::pair<double, std::string_view>& b);
// The smallest text above every text that starts with `prefix`; none for "".
std::optional<std::string> upperBound(const std::string& prefix);

}  // namespace BrowseIndex
}  // namespace quorvan::recall
