// The browse query of BrowseIndex: word matches by prefix over packed base lists and
// delta postings, one walk in display order for counts and pages.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>

#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Browse/Varint.h"

namespace quorvan::recall {

std::string_view BrowseOrders::rawValue(BrowseOrder o) {
  switch (o) {
    case BrowseOrder::relevance: return "relevance";
    case BrowseOrder::newest: return "newest";
    case BrowseOrder::oldest: return "oldest";
  }
  return "";
}

std::optional<BrowseOrder> BrowseOrders::fromRawValue(std::string_view raw) {
  for (auto o : {BrowseOrder::relevance, BrowseOrder::newest, BrowseOrder::oldest}) {
    if (rawValue(o) == raw) return o;
  }
  return std::nullopt;
}

BrowseOrder BrowseOrders::defaulting(std::optional<BrowseOrder> order, bool narrowing) {
  if (narrowing) return order.value_or(BrowseOrder::relevance);
  return order == BrowseOrder::oldest ? BrowseOrder::oldest : BrowseOrder::newest;
}

namespace BrowseIndex {

std::vector<std::string> needles(const std::string& term, BrowseDrift drift) {
  auto tokens = engine::KeywordCorpus::tokenize(term);
  if (drift == BrowseDrift::ignoreMinimumPrefix) return tokens;
  std::erase_if(tokens, [](const std::string& t) { return t.size() < minimumPrefix; });
  return tokens;
}

namespace {

struct Scored {
  std::int64_t rid;
  std::string_view id;  // the slot's, which outlives the query
  double at;
  double score;
};

bool scoredBefore(const Scored& a, const Scored& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.at != b.at) return a.at > b.at;
  return a.id < b.id;
}

// A bitmap list ORed into `bits` a word at a time; false when its start is damaged.
bool markBitmapInto(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& bits, std::size_t base) {
  std::ptrdiff_t at = 2;
  const auto first = Varint::decode(bytes, at);
  if (!first) return false;
  const std::uint8_t* data = bytes.data() + at;
  const std::size_t n = bytes.size() - static_cast<std::size_t>(at);
  std::size_t w = static_cast<std::uint64_t>(*first) < bits.size() ? static_cast<std::size_t>(*first) : bits.size();
  for (std::size_t j = 0; j < n && w < bits.size(); j += 8, ++w) {
    std::uint64_t word = 0;
    if (j + 8 <= n) {
      std::memcpy(&word, data + j, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    } else {
      for (std::size_t k = 0; j + k < n; ++k) word |= std::uint64_t{data[j + k]} << (8 * k);
    }
    bits[w] |= word;
  }
  // Rids at or past `base` are not base rows.
  if (base % 64 != 0 && !bits.empty()) bits.back() &= (std::uint64_t{1} << (base % 64)) - 1;
  return true;
}

// Decodes a packed list straight into `bits` (rids at or past `base` are not base
// rows and are left out); false for a damaged list, whose bits may then be half set.
// No rid buffer: a common word's lists hold millions of rids, and writing them out
// and reading them back would cost more than setting their bits.
bool markInto(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& bits, std::size_t base) {
  if (bytes.size() >= 2 && bytes[0] == BrowseIndex::bitmapMark[0] && bytes[1] == BrowseIndex::bitmapMark[1]) {
    return markBitmapInto(bytes, bits, base);
  }
  std::int64_t sum = 0;
  std::ptrdiff_t at = 0;
  const auto size = static_cast<std::ptrdiff_t>(bytes.size());
  const std::uint8_t* data = bytes.data();
  constexpr std::uint64_t highBits = 0x8080808080808080ULL;
  // Eight one-byte gaps read at once: a busy list is mostly such runs. They keep the
  // sum inside the base rows as long as it starts 8 x 127 below their end, so neither
  // the overflow nor the range test is needed for them.
  const auto fastEnd = base > 8 * 127 ? static_cast<std::int64_t>(base - 8 * 127) : 0;
  while (at < size) {
    if (at + 8 <= size && sum < fastEnd) {
      std::uint64_t eight;
      std::memcpy(&eight, data + at, 8);
      if ((eight & highBits) == 0) {
        for (int k = 0; k < 8; ++k) {
          sum += data[at + k];
          const auto i = static_cast<std::size_t>(sum);
          bits[i / 64] |= std::uint64_t{1} << (i % 64);
        }
        at += 8;
        continue;
      }
    }
    // Most gaps fit one or two bytes: read those here, the rest through the codec,
    // which checks every bound.
    const std::uint8_t b = data[at];
    std::int64_t gap = 0;
    if (b < 0x80) {
      gap = b;
      ++at;
    } else if (at + 1 < size && data[at + 1] < 0x80) {
      gap = (b & 0x7F) | (static_cast<std::int64_t>(data[at + 1]) << 7);
      at += 2;
    } else if (const auto long_ = Varint::decode(bytes, at)) {
      gap = *long_;
    } else {
      return false;
    }
    if (gap > std::numeric_limits<std::int64_t>::max() - sum) return false;
    sum += gap;
    if (sum >= 0 && static_cast<std::uint64_t>(sum) < base) {
      const auto i = static_cast<std::size_t>(sum);
      bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  return true;
}

std::string owner(std::string_view id) {
  return std::string(id.substr(0, id.rfind('#')));
}

// The rows a query's words meet: base rids as bits (a million rows fit in the cache),
// live delta rids in display order.
struct Hits {
  std::vector<std::uint64_t> base;
  std::vector<std::int64_t> delta;
};

Hits matchRanges(const BrowseDirectory& d, const std::vector<BrowseRange>& ranges, const BrowseDirectory::Codes& codes) {
  const auto base = static_cast<std::size_t>(d.baseCount);
  const auto slotCount = static_cast<std::int64_t>(d.slots.size());
  const std::size_t words = (base + 63) / 64;
  Hits h;
  h.base.assign(words, 0);
  std::vector<std::int64_t> delta;
  if (ranges.empty()) {
    for (std::size_t rid = 0; rid < base; ++rid) h.base[rid / 64] |= std::uint64_t{1} << (rid % 64);
    for (auto rid : d.deltaOrder) delta.push_back(rid);
  } else {
    // The bits met by the current range, and by every range so far; the packed lists
    // set their bits as they are decoded.
    std::vector<std::uint64_t> current(words, 0);
    std::vector<std::int64_t> met, both;
    bool first = true;
    for (const auto& r : ranges) {
      // A damaged list is skipped whole: the range is marked again without it (and
      // without any found damaged before).
      std::vector<char> damaged(r.base.size(), 0);
      for (bool again = true; again;) {
        again = false;
        std::fill(current.begin(), current.end(), 0);
        for (std::size_t i = 0; i < r.base.size() && !again; ++i) {
          if (!damaged[i] && !markInto(r.base[i], current, base)) {
            damaged[i] = 1;
            again = true;
          }
        }
      }
      met.clear();
      for (auto rid : r.delta) {
        if (rid >= d.baseCount && rid < slotCount) met.push_back(rid);
      }
      std::sort(met.begin(), met.end());
      met.erase(std::unique(met.begin(), met.end()), met.end());
      if (first) {
        delta.swap(met);
      } else {
        both.clear();
        std::set_intersection(delta.begin(), delta.end(), met.begin(), met.end(), std::back_inserter(both));
        delta.swap(both);
      }
      bool any = false;
      for (std::size_t w = 0; w < words; ++w) {
        h.base[w] = first ? current[w] : h.base[w] & current[w];
        any = any || h.base[w] != 0;
      }
      first = false;
      if (delta.empty() && !any) break;
    }
    std::sort(delta.begin(), delta.end(), [&](std::int64_t x, std::int64_t y) {
      const auto& p = d.slots[static_cast<std::size_t>(x)];
      const auto& q = d.slots[static_cast<std::size_t>(y)];
      return displayOrder({p.at, p.id}, {q.at, q.id});
    });
  }
  // Dead base rows stay among the bits (the count and the page skip them as they
  // read each row's codes); the few delta rows are judged here.
  for (auto rid : delta) {
    if (codes[static_cast<std::size_t>(rid)].live) h.delta.push_back(rid);
  }
  return h;
}

// Calls `visit` on every hit in display order (newest first), or in the reverse of
// it, until it answers false. Base rids are in display order already; the few delta
// rows are merged in.
template <class Visit>
void walkInOrder(const BrowseDirectory& d, const Hits& h, bool reverse, Visit&& visit) {
  auto before = [&](std::int64_t baseRid, std::int64_t deltaRid) {
    const auto& p = d.slots[static_cast<std::size_t>(baseRid)];
    const auto& q = d.slots[static_cast<std::size_t>(deltaRid)];
    return displayOrder({p.at, p.id}, {q.at, q.id});
  };
  const std::size_t words = h.base.size();
  if (!reverse) {
    std::size_t di = 0;
    for (std::size_t w = 0; w < words; ++w) {
      for (auto bits = h.base[w]; bits != 0; bits &= bits - 1) {
        const auto rid = static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        while (di < h.delta.size() && !before(rid, h.delta[di])) {
          if (!visit(h.delta[di++])) return;
        }
        if (!visit(rid)) return;
      }
    }
    while (di < h.delta.size()) {
      if (!visit(h.delta[di++])) return;
    }
    return;
  }
  // Backwards a base row goes first unless it comes strictly before the delta row.
  std::size_t dn = h.delta.size();
  for (std::size_t w = words; w-- > 0;) {
    for (auto bits = h.base[w]; bits != 0;) {
      const int top = 63 - std::countl_zero(bits);
      bits &= ~(std::uint64_t{1} << top);
      const auto rid = static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(top));
      while (dn > 0 && before(rid, h.delta[dn - 1])) {
        if (!visit(h.delta[--dn])) return;
      }
      if (!visit(rid)) return;
    }
  }
  while (dn > 0) {
    if (!visit(h.delta[--dn])) return;
  }
}

// Calls visit(rid, codes[rid]) on every set bit of words 0 .. count-1 of bitsOf, in
// order. A large kind's codes are far past the cache and each hit's is a miss of its
// own, so the codes of the hits a few words ahead are asked for while these are
// visited. A word's 64 rows lie in one chunk of codes: the chunk is found once a word.
template <class BitsOf, class Visit>
void forEachHit(std::size_t count, BitsOf bitsOf, const BrowseDirectory::Codes& codes, Visit&& visit) {
  static_assert(BrowseDirectory::Codes::chunkSize % 64 == 0);
  constexpr std::size_t ahead = 8;
  for (std::size_t w = 0; w < count; ++w) {
    if (w + ahead < count) {
      if (auto bits = bitsOf(w + ahead); bits != 0) {
        const BrowseCodes* run = codes.run((w + ahead) * 64).data();
        for (; bits != 0; bits &= bits - 1) __builtin_prefetch(run + std::countr_zero(bits));
      }
    }
    if (auto bits = bitsOf(w); bits != 0) {
      const BrowseCodes* run = codes.run(w * 64).data();
      for (; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
        visit(w * 64 + bit, run[bit]);
      }
    }
  }
}

// The page step: match, count and page against the directory; answers the page rids.
// Counts do not depend on order, so they are taken over the packed codes in rid order;
// only the page (and a relevance order's scores) walk the hits in display order.
std::vector<std::int64_t> pageStep(KindAnswer& a, const std::string& kindName, const BrowseDirectory& d,
                                   std::int64_t generation, const std::vector<BrowseRange>& ranges,
                                   const std::optional<std::string>& type, const std::vector<std::string>& scopes,
                                   const Picks& filters, std::int64_t limit, std::int64_t offset, BrowseDrift drift,
                                   BrowseOrder order, const Score& score, bool distinctOwners) {
  if (generation != d.generation) throw BrowseStale(kindName, d.generation, generation);
  a.generation = generation;
  a.rangesRead = static_cast<std::int64_t>(ranges.size());
  for (const auto& r : ranges) a.termsRead += r.terms;

  if (d.codes.size() != d.slots.size()) std::abort();  // every slot has its codes
  const BrowseDirectory::Codes& codes = d.codes;
  const Hits hits = matchRanges(d, ranges, codes);

  // Each type and scope is judged once, not once per hit; counts go by code and
  // become the answer's maps at the end (code -1, no type or scope, is slot 0).
  std::vector<char> typeOK(d.types.size() + 1), scopeOK(d.scopes.size() + 1);
  for (std::size_t c = 0; c < typeOK.size(); ++c) {
    const auto& text = d.type(static_cast<std::int32_t>(c) - 1);
    typeOK[c] = !type || text == *type;
  }
  for (std::size_t c = 0; c < scopeOK.size(); ++c) {
    const auto& text = d.scope(static_cast<std::int32_t>(c) - 1);
    bool ok = scopes.empty();
    for (const auto& s : scopes) {
      if (engine::KindFilter::inScope(text, s)) {
        ok = true;
        break;
      }
    }
    scopeOK[c] = ok;
  }
  std::vector<std::int64_t> typeCount(typeOK.size(), 0), scopeCount(scopeOK.size(), 0);
  // Slot 0 of the bags is "no bag": it fits only when nothing is picked.
  std::vector<char> bagOK(d.filterBags.size() + 1, 1);
  if (!filters.empty()) {
    bagOK[0] = 0;
    for (std::size_t i = 0; i < d.filterBags.size(); ++i) bagOK[i + 1] = bagMatches(d.filterBags[i], filters);
  }
  std::vector<std::int64_t> tally(d.filterBags.size() + 1, 0);
  limit = std::clamp<std::int64_t>(limit, 0, maxPageRows);
  offset = std::clamp<std::int64_t>(offset, 0, maxOffset);
  const std::int64_t window = limit >= 1 ? limit + offset : 0;  // both clamped: no overflow

  std::set<std::string> owners;
  // Counts one hit; true when it passes every facet.
  auto count = [&](std::int64_t rid) {
    const auto& c = codes[static_cast<std::size_t>(rid)];
    if (!c.live) return false;
    const auto typeCode = static_cast<std::size_t>(c.type + 1);
    const auto scopeCode = static_cast<std::size_t>(c.scope + 1);
    const auto bagCode = static_cast<std::size_t>(c.filters + 1);
    const bool typeFits = typeOK[typeCode];
    const bool scopeFits = scopeOK[scopeCode];
    const bool filterOK = bagOK[bagCode];
    if (scopeFits && filterOK) ++typeCount[typeCode];
    if (typeFits && filterOK) ++scopeCount[scopeCode];
    if (typeFits && scopeFits) ++tally[bagCode];
    if (!(typeFits && scopeFits && filterOK)) return false;
    ++a.total;
    if (distinctOwners) owners.insert(owner(d.slots[static_cast<std::size_t>(rid)].id));
    return true;
  };
  auto fits = [&](std::int64_t rid) {
    const auto& c = codes[static_cast<std::size_t>(rid)];
    return c.live && typeOK[static_cast<std::size_t>(c.type + 1)] && scopeOK[static_cast<std::size_t>(c.scope + 1)] &&
           bagOK[static_cast<std::size_t>(c.filters + 1)];
  };
  // The first `window` fitting hits in display order make the page.
  std::int64_t skippedHits = 0;
  auto pageHit = [&](std::int64_t rid) {
    if (skippedHits < offset) {
      ++skippedHits;
    } else if (static_cast<std::int64_t>(a.page.size()) < limit) {
      a.page.push_back(rid);
    }
  };

  std::vector<Scored> scored;
  std::vector<std::int64_t> walked;  // an oldest-first page's fitting hits, in display order
  double best = 0, lowest = std::numeric_limits<double>::infinity();
  const bool useScores = order == BrowseOrder::relevance && score && window > 0;
  if (drift == BrowseDrift::censusFromPage || useScores) {
    // One walk in display order: the census of the first rows only, or every fitting
    // hit scored in the order ties are settled by.
    walkInOrder(d, hits, false, [&](std::int64_t rid) {
      if (drift == BrowseDrift::censusFromPage && a.total >= limit) return false;
      if (!count(rid)) return true;
      pageHit(rid);
      if (order == BrowseOrder::oldest && window > 0) walked.push_back(rid);
      if (useScores) {
        const auto& slot = d.slots[static_cast<std::size_t>(rid)];
        Scored s{rid, slot.id, slot.at, score(slot.id.str())};
        best = std::max(best, s.score);
        lowest = std::min(lowest, s.score);
        if (static_cast<std::int64_t>(scored.size()) == window && !scoredBefore(s, scored.back())) return true;
        scored.insert(std::upper_bound(scored.begin(), scored.end(), s, scoredBefore), s);
        if (static_cast<std::int64_t>(scored.size()) > window) scored.pop_back();
      }
      return true;
    });
  } else {
    // The same counts as `count`, without branches on the facets and with the total
    // kept in a register: a common word meets most of a million rows.
    std::int64_t total = 0;
    const auto tallyHit = [&](std::size_t rid, const BrowseCodes& c) {
      if (!c.live) return;
      const auto typeCode = static_cast<std::size_t>(c.type + 1);
      const auto scopeCode = static_cast<std::size_t>(c.scope + 1);
      const auto bagCode = static_cast<std::size_t>(c.filters + 1);
      const bool typeFits = typeOK[typeCode] != 0, scopeFits = scopeOK[scopeCode] != 0, filterOK = bagOK[bagCode] != 0;
      typeCount[typeCode] += scopeFits & filterOK;
      scopeCount[scopeCode] += typeFits & filterOK;
      tally[bagCode] += typeFits & scopeFits;
      const bool hit = typeFits & scopeFits & filterOK;
      total += hit;
      if (distinctOwners && hit) owners.insert(owner(d.slots[rid].id));
    };
    // A common word meets most base rows: then the sums of all live base rows, less
    // the rows it misses, are the same counts for fewer rows read.
    const auto baseRows = static_cast<std::size_t>(d.baseCount);
    bool viaCensus = false;
    if (!distinctOwners && !d.baseCensus.empty()) {
      std::size_t met = 0;
      for (const auto w : hits.base) met += static_cast<std::size_t>(std::popcount(w));
      viaCensus = baseRows - met + d.baseCensus.size() < met;
    }
    if (viaCensus) {
      const auto add = [&](std::int32_t typeAt, std::int32_t scopeAt, std::int32_t bag, std::int64_t n) {
        const auto typeCode = static_cast<std::size_t>(typeAt + 1);
        const auto scopeCode = static_cast<std::size_t>(scopeAt + 1);
        const auto bagCode = static_cast<std::size_t>(bag + 1);
        const bool typeFits = typeOK[typeCode] != 0, scopeFits = scopeOK[scopeCode] != 0, filterOK = bagOK[bagCode] != 0;
        if (scopeFits && filterOK) typeCount[typeCode] += n;
        if (typeFits && filterOK) scopeCount[scopeCode] += n;
        if (typeFits && scopeFits) tally[bagCode] += n;
        if (typeFits && scopeFits && filterOK) total += n;
      };
      for (const auto& e : d.baseCensus) {
        if (e.rows > 0) add(e.type, e.scope, e.filters, e.rows);
      }
      const auto missed = [&](std::size_t w) {
        auto bits = ~hits.base[w];
        if (w + 1 == hits.base.size() && baseRows % 64 != 0) bits &= (std::uint64_t{1} << (baseRows % 64)) - 1;
        return bits;
      };
      forEachHit(hits.base.size(), missed, codes, [&](std::size_t, const BrowseCodes& c) {
        if (c.live) add(c.type, c.scope, c.filters, -1);
      });
    } else {
      forEachHit(hits.base.size(), [&](std::size_t w) { return hits.base[w]; }, codes, tallyHit);
    }
    for (auto rid : hits.delta) tallyHit(static_cast<std::size_t>(rid), codes[static_cast<std::size_t>(rid)]);
    a.total += total;
    // The count says how many hits fit: the walk ends at the last of them (at once when
    // none does), not at the end of hits that facets shut out.
    const auto more = [&] {
      const auto seen = skippedHits + static_cast<std::int64_t>(a.page.size());
      return static_cast<std::int64_t>(a.page.size()) < limit && seen < a.total;
    };
    if (window > 0 && a.total > 0) {
      // The oldest first: the same walk backwards, `offset` fitting hits skipped.
      walkInOrder(d, hits, order == BrowseOrder::oldest, [&](std::int64_t rid) {
        if (!fits(rid)) return true;
        pageHit(rid);
        return more();
      });
    }
  }

  for (std::size_t c = 0; c < typeCount.size(); ++c) {
    if (typeCount[c] > 0) a.byType[d.type(static_cast<std::int32_t>(c) - 1)] += typeCount[c];
  }
  for (std::size_t c = 0; c < scopeCount.size(); ++c) {
    if (scopeCount[c] > 0) a.byScope[d.scope(static_cast<std::int32_t>(c) - 1)] += scopeCount[c];
  }
  a.owners = distinctOwners ? static_cast<std::int64_t>(owners.size()) : 0;
  tally.erase(tally.begin());  // the rows with no bag are in no bag's census
  a.byFilter = BrowseValueCensus::panel(tally, d.filterBags, filters, drift == BrowseDrift::valueCensusSelfNarrowed,
                                        a.valuesSkipped);
  if (!walked.empty()) {
    a.page.clear();
    std::int64_t skip = offset;
    for (auto it = walked.rbegin(); it != walked.rend() && static_cast<std::int64_t>(a.page.size()) < limit; ++it) {
      if (skip > 0) {
        --skip;
        continue;
      }
      a.page.push_back(*it);
    }
  } else if (order == BrowseOrder::oldest && (drift == BrowseDrift::censusFromPage || useScores)) {
    a.page.clear();
  } else if (useScores && best > 0 && lowest < best) {
    a.page.clear();
    for (std::size_t i = static_cast<std::size_t>(offset);
         i < scored.size() && static_cast<std::int64_t>(a.page.size()) < limit; ++i) {
      a.page.push_back(scored[i].rid);
      a.pageScoreByRid[scored[i].rid] = scored[i].score / best;
    }
  }
  return a.page;
}

}  // namespace

KindAnswer query(const std::string& term, TextKind kind, const BrowseDirectory& directory, BrowseStore& store,
                 const std::optional<std::string>& type, const std::vector<std::string>& scopes, const Picks& filters,
                 std::int64_t limit, std::int64_t offset, BrowseDrift drift, BrowseOrder order, const Score& score,
                 bool distinctOwners) {
  KindAnswer a;
  const auto prefixes = needles(term, drift);
  const std::string name(engine::TextKinds::rawValue(kind));
  auto step = [&](std::int64_t g, const std::vector<BrowseRange>& ranges) {
    return pageStep(a, name, directory, g, ranges, type, scopes, filters, limit, offset, drift, order, score,
                    distinctOwners);
  };
  if (drift != BrowseDrift::pageInASecondRead) {
    auto counted = store.browseCounted(name, prefixes, step);
    a.storeReads = 1;
    a.rows = std::move(counted.rows);
    return a;
  }
  std::vector<BrowseRange> ranges;
  std::int64_t g = 0;
  for (const auto& p : prefixes) {
    ranges.push_back(store.browseRange(name, p));
    ++a.storeReads;
  }
  if (ranges.empty()) {
    g = store.browseFetch(name, {}).generation;
    ++a.storeReads;
  } else {
    g = ranges.front().generation;
  }
  const auto page = step(g, ranges);
  auto fetched = store.browseFetch(name, page);
  ++a.storeReads;
  if (fetched.generation != directory.generation) throw BrowseStale(name, directory.generation, fetched.generation);
  a.rows = std::move(fetched.rows);
  return a;
}

}  // namespace BrowseIndex
}  // namespace quorvan::recall
