#include "QuorvanRecall/Browse/BrowseIndex.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace quorvan::recall::BrowseIndex {

namespace {

std::int32_t intern(const std::string& text, std::vector<std::string>& list, std::map<std::string, std::int32_t>& codes) {
  if (text.empty()) return -1;
  if (auto it = codes.find(text); it != codes.end()) return it->second;
  if (list.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) std::abort();
  const auto code = static_cast<std::int32_t>(list.size());
  list.push_back(text);
  codes.emplace(text, code);
  return code;
}

std::int32_t internBag(const NoteFilters& bag, BrowseDirectory& d) {
  if (bag.empty()) return -1;
  auto key = filterKey(bag);
  if (auto it = d.filterCode.find(key); it != d.filterCode.end()) return it->second;
  // A bag's code shares its word with the row's liveness (BrowseCodes): 30 bits of it.
  if (d.filterBags.size() >= (std::size_t{1} << 30)) std::abort();
  const auto code = static_cast<std::int32_t>(d.filterBags.size());
  d.filterBags.push_back(bag);
  d.filterCode.emplace(std::move(key), code);
  return code;
}

BrowseRowRecord record(std::int64_t rid, const TextRow& r) {
  return {rid, r.id, r.type, r.scope, r.title, r.text, r.at, r.parent, r.filters};
}

BrowseRowRecord record(std::int64_t rid, TextRow&& r) {
  return {rid,    std::move(r.id), std::move(r.type),   std::move(r.scope),  std::move(r.title),
          std::move(r.text), r.at,     std::move(r.parent), std::move(r.filters)};
}

// The row's codes, its type, scope and filters interned into the directory.
BrowseCodes codesOf(BrowseDirectory& d, const std::string& type, const std::string& scope, const NoteFilters& filters) {
  return {intern(type, d.types, d.typeCode), intern(scope, d.scopes, d.scopeCode), internBag(filters, d), 1};
}

// Appends the row's slot and answers its rid.
std::int64_t addSlot(BrowseDirectory& d, const TextRow& r) {
  const auto rid = static_cast<std::int64_t>(d.slots.size());
  d.codes.push_back(codesOf(d, r.type, r.scope, r.filters));
  d.slots.push_back({r.at.seconds, r.id});
  return rid;
}

std::string kindName(TextKind k) { return std::string(engine::TextKinds::rawValue(k)); }

std::string number(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 3 -> 3.0 (inf/nan stay as they are)
  // to_chars writes 1e+16 as "1e+16" already.
  return s;
}

// One term's rows, ascending, beside the term: the lists a rebuild gathers, in term order.
using TermRows = std::pair<std::string_view, std::span<const std::uint32_t>>;

// The unions of every short prefix's lists that unionWords words or more share, as
// term blobs handed to `emit`. The words are in order, so the words of a prefix are
// next to each other.
void addUnions(const std::vector<TermRows>& postings, std::size_t rows, const std::function<void(BrowseTermBlob)>& emit) {
  std::vector<std::uint64_t> bits((rows + 63) / 64);
  std::vector<std::int64_t> rids;
  for (auto length = minimumPrefix; length <= unionPrefixMax; ++length) {
    for (auto it = postings.begin(); it != postings.end();) {
      const auto& first = it->first;
      if (first.size() < length) {
        ++it;
        continue;
      }
      const std::string_view prefix(first.data(), length);
      auto end = it;
      std::size_t words = 0;
      for (; end != postings.end() && end->first.starts_with(prefix); ++end) ++words;
      // A prefix that ends inside a character is no query's word: it needs no union.
      const bool wholeCharacters = first.size() == length || (static_cast<unsigned char>(first[length]) & 0xC0) != 0x80;
      if (words >= unionWords && wholeCharacters) {
        std::fill(bits.begin(), bits.end(), 0);
        for (auto j = it; j != end; ++j) {
          for (auto rid : j->second) bits[rid / 64] |= std::uint64_t{1} << (rid % 64);
        }
        rids.clear();
        for (std::size_t w = 0; w < bits.size(); ++w) {
          for (auto b = bits[w]; b != 0; b &= b - 1) {
            rids.push_back(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
          }
        }
        emit({*unionTerm(std::string(prefix)), static_cast<std::int64_t>(rids.size()), pack(rids)});
      }
      it = end;
    }
  }
}

// The distinct words a rebuild meets, each kept once: its bytes in blocks that never
// move (the word is a view of its block), its number in order of first meeting, and
// how many rows hold it. A word as a string of its own cost a heap block apiece on
// top of its map node, and a large kind has millions of distinct words.
class Vocabulary {
 public:
  std::uint32_t id(std::string_view word) {
    if (auto it = ids_.find(word); it != ids_.end()) return it->second;
    if (words_.size() >= std::numeric_limits<std::uint32_t>::max()) std::abort();
    const auto id = static_cast<std::uint32_t>(words_.size());
    const auto kept = keep(word);
    ids_.emplace(kept, id);
    words_.push_back(kept);
    rows_.push_back(0);
    return id;
  }
  void countRow(std::uint32_t id) { ++rows_[id]; }
  std::size_t size() const { return words_.size(); }
  std::string_view word(std::uint32_t id) const { return words_[id]; }
  std::uint32_t rows(std::uint32_t id) const { return rows_[id]; }

 private:
  static constexpr std::size_t blockSize = std::size_t{1} << 20;

  std::string_view keep(std::string_view word) {
    if (word.empty()) return {};
    char* into = nullptr;
    if (word.size() > blockSize / 4) {
      blocks_.push_back(std::make_unique<char[]>(word.size()));
      into = blocks_.back().get();
    } else {
      if (!current_ || blockSize - used_ < word.size()) {
        blocks_.push_back(std::make_unique<char[]>(blockSize));
        current_ = blocks_.back().get();
        used_ = 0;
      }
      into = current_ + used_;
      used_ += word.size();
    }
    std::memcpy(into, word.data(), word.size());
    return {into, word.size()};
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* current_ = nullptr;
  std::size_t used_ = 0;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string_view> words_;
  std::vector<std::uint32_t> rows_;
};

// How much a rebuild hands the store at a time: rows (a moment's is its title, a
// memory's its text), and term lists up to a count or a size, whichever comes first
// (a short prefix's union can be a bit a row).
constexpr std::size_t stageRows = 4096;
constexpr std::size_t stageTerms = 4096;
constexpr std::size_t stageTermBytes = std::size_t{4} << 20;

}  // namespace

std::optional<std::string> unionTerm(const std::string& prefix) {
  if (prefix.size() < minimumPrefix || prefix.size() > unionPrefixMax) return std::nullopt;
  return '\x01' + prefix;
}

const std::set<TextKind>& defaultMaintainedKinds() {
  static const std::set<TextKind> kinds{TextKind::memory, TextKind::moment, TextKind::meeting};
  return kinds;
}

BrowseDirectory build(const TextRowSource& source, TextKind kind, BrowseStore& store, bool republished,
                      std::uint64_t batchRows) {
  // A rebuild reads the kind twice, so that it never holds the kind's records beside
  // the directory it replaces. The first read keeps of each row only its time, key and
  // id, and its distinct words as numbers into one vocabulary of the kind, packed as
  // gaps. Those give every row its place in display order, and the word lists, made a
  // batch of words at a time, go to the store before the new directory is built. The
  // second read hands the store each row's record in pieces and gives the row its
  // codes; a row it no longer finds (gone since the first read) stays dead, and one it
  // finds anew is left to the change that brought it, which the next pass applies.
  // Held whole beside the published directory, a million moments' records and the
  // directory built from them took it past 300 MB resident.
  // A row's key and its place in display order. A memory's or a moment's key is its
  // number; a meeting's is where its key is in `meetingKeys` (a key's rows come
  // together).
  struct Entry {
    double at = 0;
    std::int64_t key = 0;
    BrowseId id;
  };
  BrowseReadRows<Entry> entries;
  std::vector<std::string> meetingKeys;
  BrowseLists rowTerms;  // row i's word numbers, ascending, as varint gaps
  auto vocabulary = std::make_unique<Vocabulary>();
  {
    std::vector<std::uint32_t> ids;
    Bytes gaps;
    source.rows(kind, [&](const TextKey& key, const std::vector<TextRow>& rows) {
      std::int64_t number = 0;
      if (const auto n = key.number()) {
        number = *n;
      } else {
        meetingKeys.push_back(std::get<TextKey::Meeting>(key.value).key);
        number = static_cast<std::int64_t>(meetingKeys.size()) - 1;
      }
      for (const auto& r : TextRows::browseFold(rows, kind)) {
        ids.clear();
        for (const auto& w : r.words) ids.push_back(vocabulary->id(w));
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        gaps.clear();
        std::uint32_t previous = 0;
        for (auto id : ids) {
          Varint::encode(id - previous, gaps);
          previous = id;
          vocabulary->countRow(id);
        }
        rowTerms.add(gaps);
        entries.add({r.at.seconds, number, BrowseId(r.id)});
      }
    });
  }
  const auto rows = entries.size();
  if (rows >= std::numeric_limits<std::uint32_t>::max()) std::abort();
  std::vector<std::uint32_t> order(rows);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto& x = entries.value(a);
    const auto& y = entries.value(b);
    return displayOrder({x.at, x.id.view()}, {y.at, y.id.view()});
  });
  const auto name = kindName(kind);
  store.browseStageBegin(name);
  std::vector<BrowseTermBlob> terms;
  std::size_t termBytes = 0;
  const auto hand = [&](BrowseTermBlob blob) {
    termBytes += blob.rows.size() + blob.term.size();
    terms.push_back(std::move(blob));
    if (terms.size() >= stageTerms || termBytes >= stageTermBytes) {
      store.browseStage(name, {}, terms);
      terms.clear();
      termBytes = 0;
    }
  };
  {
    // Every word's rows, ascending, a batch of words at a time: the words in order, cut
    // only where their first minimumPrefix bytes change (so each prefix's union meets
    // all of its words in one batch), into batches of about batchRows rows between
    // them. A batch's lists are filled from every row's word numbers into one flat
    // array and go to the store before the next batch is made. The lists of the whole
    // kind at once were 4 bytes a word of every row, the largest thing a rebuild held.
    const auto& words = *vocabulary;
    std::vector<std::uint32_t> byWord(words.size());
    std::iota(byWord.begin(), byWord.end(), 0u);
    std::sort(byWord.begin(), byWord.end(),
              [&](std::uint32_t a, std::uint32_t b) { return words.word(a) < words.word(b); });
    const auto head = [&](std::size_t i) { return words.word(byWord[i]).substr(0, minimumPrefix); };
    constexpr std::uint32_t notInBatch = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> place(words.size(), notInBatch);  // a word's place in its batch
    std::vector<std::uint64_t> from, next;
    std::vector<std::uint32_t> flat;
    std::vector<TermRows> sortedTerms;
    std::vector<std::int64_t> rids;
    for (std::size_t first = 0; first < byWord.size();) {
      std::size_t last = first;
      std::uint64_t postings = 0;
      while (last < byWord.size()) {
        std::size_t runEnd = last;
        std::uint64_t runPostings = 0;
        for (; runEnd < byWord.size() && (runEnd == last || head(runEnd) == head(last)); ++runEnd) {
          runPostings += words.rows(byWord[runEnd]);
        }
        if (last > first && postings + runPostings > batchRows) break;
        postings += runPostings;
        last = runEnd;
      }
      from.assign(last - first + 1, 0);
      for (std::size_t i = first; i < last; ++i) {
        place[byWord[i]] = static_cast<std::uint32_t>(i - first);
        from[i - first + 1] = from[i - first] + words.rows(byWord[i]);
      }
      flat.resize(postings);
      next.assign(from.begin(), from.end() - 1);
      for (std::uint32_t rid = 0; rid < order.size(); ++rid) {
        const auto list = rowTerms[order[rid]];
        std::ptrdiff_t at = 0;
        std::uint64_t id = 0;
        while (auto gap = Varint::decode(list, at)) {
          id += static_cast<std::uint64_t>(*gap);
          if (const auto p = place[id]; p != notInBatch) flat[next[p]++] = rid;
        }
      }
      sortedTerms.clear();
      for (std::size_t i = first; i < last; ++i) {
        const auto w = byWord[i];
        sortedTerms.emplace_back(words.word(w),
                                 std::span<const std::uint32_t>(flat.data() + from[i - first], words.rows(w)));
        place[w] = notInBatch;
      }
      for (const auto& [term, list] : sortedTerms) {
        rids.assign(list.begin(), list.end());
        hand({std::string(term), static_cast<std::int64_t>(rids.size()), pack(rids)});
      }
      addUnions(sortedTerms, rows, hand);
      first = last;
    }
  }
  if (!terms.empty()) store.browseStage(name, {}, terms);
  std::vector<BrowseTermBlob>().swap(terms);
  rowTerms = BrowseLists();
  vocabulary.reset();
  const auto keyOf = [&](const Entry& e) {
    switch (kind) {
      case TextKind::memory: return TextKey::memory(e.key);
      case TextKind::moment: return TextKey::moment(e.key);
      default: return TextKey::meeting(meetingKeys[static_cast<std::size_t>(e.key)]);
    }
  };
  // The directory in display order, each entry let go with its run of rows as the
  // directory grows in their place. A row is dead until the second read finds it.
  BrowseDirectory d;
  BrowseCodes unread;
  unread.live = 0;
  for (auto i : order) {
    auto& e = entries.value(i);
    const auto rid = static_cast<std::int64_t>(d.slots.size());
    d.ridsOfKey[keyOf(e)].push_back(rid);
    d.slots.push_back({e.at, std::move(e.id)});
    d.codes.push_back(unread);
    entries.done(i);
  }
  entries = {};
  std::vector<std::uint32_t>().swap(order);
  std::vector<std::string>().swap(meetingKeys);
  d.baseCount = static_cast<std::int64_t>(rows);
  {
    std::vector<BrowseRowRecord> records;
    records.reserve(std::min(stageRows, rows));
    std::unordered_map<std::string_view, std::int64_t> ridOfId;  // a key's rows, when it has many
    source.rows(kind, [&](const TextKey& key, const std::vector<TextRow>& keyRows) {
      const auto* rids = d.ridsOfKey.find(key);
      if (!rids) return;
      // A meeting of many lines is looked up by a map of its ids, a few rows by scanning.
      const bool mapped = rids->size() > 16;
      if (mapped) {
        ridOfId.clear();
        for (auto rid : *rids) ridOfId.try_emplace(d.slots[static_cast<std::size_t>(rid)].id.view(), rid);
      }
      const auto ridOf = [&](std::string_view id) -> std::optional<std::int64_t> {
        if (mapped) {
          const auto it = ridOfId.find(id);
          return it == ridOfId.end() ? std::nullopt : std::optional(it->second);
        }
        for (auto rid : *rids) {
          if (d.slots[static_cast<std::size_t>(rid)].id.view() == id) return rid;
        }
        return std::nullopt;
      };
      for (auto& r : TextRows::browseFold(keyRows, kind)) {
        const auto rid = ridOf(r.id);
        if (!rid || d.codes[static_cast<std::size_t>(*rid)].live) continue;
        d.codes.edit(static_cast<std::size_t>(*rid)) = codesOf(d, r.type, r.scope, r.filters);
        ++d.liveCount;
        records.push_back(record(*rid, std::move(r)));
        if (records.size() == stageRows) {
          store.browseStage(name, records, {});
          records.clear();
        }
      }
    });
    if (!records.empty()) store.browseStage(name, records, {});
  }
  d.deadCount = d.baseCount - d.liveCount;
  {
    std::vector<BrowseCodes> sorted;
    sorted.reserve(static_cast<std::size_t>(d.liveCount));
    for (const auto& c : d.codes) {
      if (c.live) sorted.push_back(c);
    }
    const auto key = [](const BrowseCodes& c) { return std::tuple(c.type, c.scope, c.filters); };
    std::sort(sorted.begin(), sorted.end(), [&](const BrowseCodes& a, const BrowseCodes& b) { return key(a) < key(b); });
    for (const auto& c : sorted) {
      if (d.baseCensus.empty() || std::tuple(d.baseCensus.back().type, d.baseCensus.back().scope,
                                             d.baseCensus.back().filters) != key(c)) {
        d.baseCensus.push_back({c.type, c.scope, c.filters, 0});
      }
      ++d.baseCensus.back().rows;
    }
  }
  d.generation = store.browsePromote(name);
  // A first build (at a load) leaves nothing of an index before it beside its own.
  if (!republished) store.browseRetire(name);
  return d;
}

BrowseDirectory apply(const std::map<TextKey, std::vector<TextRow>>& changed, const std::vector<TextKey>& keys,
                      TextKind kind, const BrowseDirectory& to, BrowseStore& store, BrowseDrift drift) {
  if (std::none_of(keys.begin(), keys.end(), [&](const TextKey& k) { return k.kind() == kind; })) return to;
  return apply(changed, keys, kind, BrowseDirectory(to), store, drift);
}

BrowseDirectory apply(const std::map<TextKey, std::vector<TextRow>>& changed, const std::vector<TextKey>& keys,
                      TextKind kind, BrowseDirectory&& to, BrowseStore& store, BrowseDrift drift) {
  // The moved-in directory is lost when the store fails: callers of this form keep
  // their own copy to fall back on.
  BrowseDirectory d = std::move(to);
  std::vector<std::int64_t> dead;
  const auto firstAdded = static_cast<std::int64_t>(d.slots.size());
  for (const auto& key : keys) {
    if (key.kind() != kind) continue;
    auto rids = d.ridsOfKey.take(key);
    if (!rids) continue;
    if (drift == BrowseDrift::keepReplacedRows) continue;
    for (auto rid : *rids) {
      if (rid < 0 || static_cast<std::size_t>(rid) >= d.slots.size()) std::abort();
      const auto at = static_cast<std::size_t>(rid);
      // Read before written: a row already dead leaves its chunk shared.
      if (!d.codes[at].live) continue;
      if (rid < d.baseCount && !d.baseCensus.empty()) d.forgetFromCensus(d.codes[at]);
      d.codes.edit(at).live = 0;
      --d.liveCount;
      ++d.deadCount;
      dead.push_back(rid);
    }
  }
  std::vector<TextKey> ordered;
  for (const auto& key : keys) {
    if (key.kind() == kind) ordered.push_back(key);
  }
  std::sort(ordered.begin(), ordered.end());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  std::vector<BrowseRowRecord> records;
  // Folded rows stay alive until their postings are copied out.
  std::vector<std::vector<TextRow>> folded;
  std::vector<std::pair<std::string_view, std::int64_t>> pairs;
  folded.reserve(ordered.size());
  for (const auto& key : ordered) {
    auto it = changed.find(key);
    if (it == changed.end() || it->second.empty()) continue;
    BrowseRids rids;
    folded.push_back(TextRows::browseFold(it->second, kind));
    for (const auto& row : folded.back()) {
      const auto rid = addSlot(d, row);
      if (rid > std::numeric_limits<std::int32_t>::max()) std::abort();
      ++d.liveCount;
      records.push_back(record(rid, row));
      for (const auto& w : row.words) pairs.emplace_back(w, rid);
      rids.push_back(rid);
    }
    d.ridsOfKey[key] = std::move(rids);
  }
  // Once per term and row, in the store's key order: each posting lands beside the one
  // before it, so the b-tree pages an apply touches are visited once each, not at random.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<BrowsePosting> postings;
  postings.reserve(pairs.size());
  for (const auto& [term, rid] : pairs) postings.push_back({std::string(term), rid});
  if (!records.empty() || !dead.empty()) d.generation = store.browseAppend(kindName(kind), records, postings, dead);
  // The delta's display order is kept, not made again: the rows this apply put out of
  // use leave it and the rows it added, sorted among themselves, are merged in. Sorting
  // the whole delta on every apply cost each one the delta's size, and a migrated store's
  // backlog grows the delta to the size of the base before it is rebuilt.
  const auto before = [&](std::int32_t a, std::int32_t b) {
    const auto& x = d.slots[static_cast<std::size_t>(a)];
    const auto& y = d.slots[static_cast<std::size_t>(b)];
    if (displayOrder({x.at, x.id}, {y.at, y.id})) return true;
    if (displayOrder({y.at, y.id}, {x.at, x.id})) return false;
    return a < b;
  };
  if (std::any_of(dead.begin(), dead.end(), [&](std::int64_t rid) { return rid >= d.baseCount; }))
    std::erase_if(d.deltaOrder, [&](std::int32_t rid) { return !d.codes[static_cast<std::size_t>(rid)].live; });
  std::vector<std::int32_t> added;
  for (auto rid = std::max(firstAdded, d.baseCount); rid < static_cast<std::int64_t>(d.slots.size()); ++rid)
    added.push_back(static_cast<std::int32_t>(rid));
  if (!added.empty()) {
    std::sort(added.begin(), added.end(), before);
    std::vector<std::int32_t> merged;
    merged.reserve(d.deltaOrder.size() + added.size());
    std::merge(d.deltaOrder.begin(), d.deltaOrder.end(), added.begin(), added.end(), std::back_inserter(merged),
               before);
    d.deltaOrder = std::move(merged);
  }
  return d;
}

Bytes pack(const std::vector<std::int64_t>& rids) {
  Bytes out;
  std::int64_t previous = 0;
  bool first = true;
  for (auto rid : rids) {
    if (!first && rid <= previous) std::abort();
    Varint::encode(rid - previous, out);
    previous = rid;
    first = false;
  }
  if (rids.empty()) return out;
  // A word on most rows: a bit a row is a fraction of a byte a gap, and it is read
  // by whole words instead of gap by gap.
  const std::int64_t word = rids.front() / 64;
  const auto from = word * 64;
  const auto span = static_cast<std::size_t>((rids.back() - from) / 8 + 1);
  Bytes bitmap(std::begin(bitmapMark), std::end(bitmapMark));
  Varint::encode(word, bitmap);
  if (bitmap.size() + span >= out.size()) return out;
  const auto head = bitmap.size();
  bitmap.resize(head + span, 0);
  for (auto rid : rids) {
    const auto bit = static_cast<std::size_t>(rid - from);
    bitmap[head + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return bitmap;
}

std::optional<std::vector<std::int64_t>> unpack(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == bitmapMark[0] && bytes[1] == bitmapMark[1]) {
    std::ptrdiff_t at = 2;
    const auto word = Varint::decode(bytes, at);
    const auto bits = 8 * static_cast<std::int64_t>(bytes.size() - static_cast<std::size_t>(at));
    if (!word || *word > (std::numeric_limits<std::int64_t>::max() - bits) / 64) return std::nullopt;
    std::vector<std::int64_t> out;
    for (std::int64_t bit = 0; bit < bits; ++bit) {
      if (bytes[static_cast<std::size_t>(at + bit / 8)] & (1u << (bit % 8))) out.push_back(*word * 64 + bit);
    }
    return out;
  }
  auto gaps = Varint::decodeAll(bytes);
  if (!gaps) return std::nullopt;
  std::int64_t sum = 0;
  for (auto& g : *gaps) {
    if (g > std::numeric_limits<std::int64_t>::max() - sum) return std::nullopt;  // would overflow: damaged
    sum += g;
    g = sum;
  }
  return gaps;
}

std::string filterKey(const NoteFilters& filters) {
  std::string out;
  bool first = true;
  for (const auto& [k, v] : filters) {  // std::map: keys ascending by bytes
    if (!first) out += '\x01';
    first = false;
    out += k;
    if (const auto* s = v.stringValue()) {
      out += "=s:" + *s;
    } else if (const auto* n = v.numberValue()) {
      out += "=n:" + number(*n);
    } else {
      out += std::string("=b:") + (*v.boolValue() ? "true" : "false");
    }
  }
  return out;
}

bool bagMatches(const NoteFilters& bag, const std::map<std::string, std::vector<FilterValue>>& picks) {
  for (const auto& [key, accepted] : picks) {
    if (accepted.empty()) continue;
    auto it = bag.find(key);
    if (it == bag.end()) return false;
    if (std::find(accepted.begin(), accepted.end(), it->second) == accepted.end()) return false;
  }
  return true;
}

bool displayOrder(const std::pair<double, std::string_view>& a, const std::pair<double, std::string_view>& b) {
  if (a.first != b.first) return a.first > b.first;
  return a.second < b.second;
}

std::optional<std::string> upperBound(const std::string& prefix) {
  std::string s = prefix;
  while (!s.empty() && static_cast<unsigned char>(s.back()) == 0xFF) s.pop_back();
  if (s.empty()) return std::nullopt;
  s.back() = static_cast<char>(static_cast<unsigned char>(s.back()) + 1);
  return s;
}

}  // namespace quorvan::recall::BrowseIndex
