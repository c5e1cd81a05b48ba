#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>

#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"

namespace quorvan::recall {
namespace {

using Rids = std::vector<std::int64_t>;

TEST(Varint, EncodesDecodesAndRefusesDamage) {
  EXPECT_EQ(BrowseIndex::pack({3, 7, 300}), (Bytes{0x03, 0x04, 0xA5, 0x02}));
  EXPECT_EQ(BrowseIndex::pack({0}), (Bytes{0x00}));
  EXPECT_EQ(BrowseIndex::unpack({}), Rids{});
  EXPECT_EQ(BrowseIndex::unpack(Bytes{0x03, 0x04, 0xA5, 0x02}), (Rids{3, 7, 300}));
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(Varint::encoded(max).size(), 9u);
  struct Case {
    Bytes bytes;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {{0x7F}, 127},
      {{0x80, 0x01}, 128},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, max},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, std::nullopt},  // past 2^63 - 1
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0},            // over-long but in range
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},  // eleventh byte
      {{0x80}, std::nullopt},  // cut short
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::ptrdiff_t at = 0;
    EXPECT_EQ(Varint::decode(c.bytes, at), c.value);
    EXPECT_EQ(at, c.value ? static_cast<std::ptrdiff_t>(c.bytes.size()) : 0);
  }
  EXPECT_FALSE(BrowseIndex::unpack(Bytes{0x80}));
  // A list on most rows of its stretch packs as a bitmap, whichever is smaller.
  Rids dense, denseThenFar;
  for (std::int64_t rid = 130; rid < 330; ++rid) dense.push_back(rid);
  for (std::int64_t rid = 0; rid < 100; ++rid) denseThenFar.push_back(rid);
  denseThenFar.push_back(5000);
  struct Packed {
    Rids rids;
    bool bitmap;
  };
  for (const auto& c : {Packed{dense, true}, Packed{denseThenFar, false}, Packed{{3, 7, 300}, false},
                        Packed{{63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81}, true}}) {
    const auto bytes = BrowseIndex::pack(c.rids);
    EXPECT_EQ(bytes.size() >= 2 && bytes[0] == 0x80 && bytes[1] == 0x00, c.bitmap) << c.rids.size();
    EXPECT_EQ(BrowseIndex::unpack(bytes), c.rids) << c.rids.size();
  }
  EXPECT_EQ(BrowseIndex::pack(dense).size(), 3u + 26u);  // mark, word 2, rids 130..329 as bits 2..201
  EXPECT_FALSE(BrowseIndex::unpack(Bytes{0x80, 0x00, 0x80}));  // its first word cut short
  EXPECT_FALSE(BrowseIndex::unpack(Bytes{0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}));
  for (std::int64_t v : std::vector<std::int64_t>{0, 1, 127, 128, 16383, 16384, std::int64_t{1} << 40, max}) {
    std::ptrdiff_t at = 0;
    EXPECT_EQ(Varint::decode(Varint::encoded(v), at), v);
  }
}

TEST(BrowseIndex, FilterKeysMatchingOrderAndBounds) {
  using F = FilterValue;
  EXPECT_EQ(BrowseIndex::filterKey({}), "");
  EXPECT_EQ(BrowseIndex::filterKey({{"a", F::string("1")}}), "a=s:1");
  EXPECT_EQ(BrowseIndex::filterKey({{"a", F::number(1)}}), "a=n:1.0");
  EXPECT_EQ(BrowseIndex::filterKey({{"b", F::boolean(true)}, {"a", F::number(0.1)}}), "a=n:0.1\x01" "b=b:true");
  EXPECT_EQ(BrowseIndex::filterKey({{"x", F::number(1e16)}}), "x=n:1e+16");

  const NoteFilters bag{{"status", F::string("open")}, {"n", F::number(2)}};
  EXPECT_TRUE(BrowseIndex::bagMatches(bag, {}));
  EXPECT_TRUE(BrowseIndex::bagMatches({}, {{"status", {}}}));
  EXPECT_FALSE(BrowseIndex::bagMatches({}, {{"status", {F::string("open")}}}));
  EXPECT_TRUE(BrowseIndex::bagMatches(bag, {{"status", {F::string("done"), F::string("open")}}}));
  EXPECT_TRUE(BrowseIndex::bagMatches(bag, {{"n", {F::number(2.0)}}}));
  EXPECT_FALSE(BrowseIndex::bagMatches(bag, {{"n", {F::string("2")}}}));

  EXPECT_TRUE(BrowseIndex::displayOrder({2, "b"}, {1, "a"}));
  EXPECT_TRUE(BrowseIndex::displayOrder({1, "a"}, {1, "b"}));
  EXPECT_FALSE(BrowseIndex::displayOrder({1, "a"}, {1, "a"}));

  EXPECT_EQ(BrowseIndex::upperBound("ab"), "ac");
  EXPECT_EQ(BrowseIndex::upperBound("a\xFF"), "b");
  EXPECT_EQ(BrowseIndex::upperBound(""), std::nullopt);
}

// A directory's keys as numbers: a meeting's key keeps its number after its rows are
// taken and comes back to it, keys read back as the keys put in, and a key of another
// kind (the same number, or a meeting never put in) is not there.
TEST(BrowseKeyRids, KeysOfEachKindComeBackAsPutIn) {
  BrowseKeyRids meetings;
  meetings[TextKey::meeting("zoom:b")].push_back(0);
  meetings[TextKey::meeting("zoom:a")].push_back(1);
  meetings[TextKey::meeting("zoom:a")].push_back(2);
  EXPECT_EQ(meetings.size(), 2u);
  EXPECT_EQ(meetings.at(TextKey::meeting("zoom:a")).list(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(meetings.contains(TextKey::meeting("zoom:c")));
  EXPECT_FALSE(meetings.contains(TextKey::memory(0)));  // zoom:b's number, another kind
  EXPECT_FALSE(meetings.take(TextKey::memory(0)));
  EXPECT_EQ(meetings.take(TextKey::meeting("zoom:b"))->list(), (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(meetings.contains(TextKey::meeting("zoom:b")));
  EXPECT_FALSE(meetings.take(TextKey::meeting("zoom:b")));
  meetings[TextKey::meeting("zoom:b")].push_back(3);
  const std::map<TextKey, std::vector<std::int64_t>> back(meetings.begin(), meetings.end());
  EXPECT_EQ(back, (std::map<TextKey, std::vector<std::int64_t>>{{TextKey::meeting("zoom:a"), {1, 2}},
                                                                {TextKey::meeting("zoom:b"), {3}}}));

  BrowseKeyRids moments;
  for (std::int64_t id : {-3, 0, 7, 1'000'000'007}) moments[TextKey::moment(id)].push_back(id == -3 ? 0 : 1);
  EXPECT_TRUE(moments.contains(TextKey::moment(-3)));
  EXPECT_FALSE(moments.contains(TextKey::memory(7)));
  EXPECT_FALSE(moments.contains(TextKey::meeting("7")));
  std::set<TextKey> keys;
  for (const auto& [key, rids] : moments) keys.insert(key);
  EXPECT_EQ(keys, (std::set<TextKey>{TextKey::moment(-3), TextKey::moment(0), TextKey::moment(7),
                                     TextKey::moment(1'000'000'007)}));
}

TEST(BrowseId, HoldsAnyIdInPlaceOrOnTheHeapThroughCopiesAndMoves) {
  const std::string nul("a\0b", 3);
  for (const std::string& text : {std::string(), std::string("7"), std::string("9999999"), std::string("m:12345"),
                                 std::string("10000000"), std::string("m:123456"), std::string(16, 'y'),
                                 std::string("meeting-key-of-a-call#98765"), nul, std::string(4000, 'z')}) {
    BrowseId id(text);
    EXPECT_EQ(id.view(), text);
    EXPECT_EQ(id.heapBytes(), text.size() > 7 ? 4 + text.size() : 0u) << text.size();
    BrowseId copied(id);
    BrowseId assigned("other, longer than fifteen");
    assigned = id;
    const BrowseId& same = assigned;
    assigned = same;  // self-assignment keeps it
    BrowseId moved(std::move(copied));
    BrowseId moveAssigned;
    moveAssigned = std::move(moved);
    for (const auto* each : {&id, &assigned, &moveAssigned}) EXPECT_EQ(each->view(), text) << text.size();
    EXPECT_EQ(copied.view(), "");  // NOLINT: a moved-from id is empty
    id = BrowseId("short");  // the old heap text is let go
    EXPECT_EQ(id, "short");
  }
}

TEST(BrowseCodes, ABagsCodeAndTheRowsLivenessShareOneWordWithoutTouchingEachOther) {
  for (const std::int32_t bag : {-1, 0, 1, (1 << 30) - 1}) {
    for (const std::uint32_t live : {0u, 1u}) {
      BrowseCodes c{7, -1, bag, live};
      EXPECT_EQ(c.filters, bag);
      EXPECT_EQ(c.live, live);
      c.live = 1 - live;  // a death (or a revival) leaves the bag as it was
      EXPECT_EQ(c.filters, bag);
      c.filters = -1;
      EXPECT_EQ(c.live, 1 - live);
      EXPECT_EQ(c.type, 7);
    }
  }
}

TEST(BrowseDirectory, CompactionThresholdAndResidentBytes) {
  BrowseDirectory d;
  EXPECT_EQ(d.residentBytes(), 0);
  EXPECT_EQ(d.type(-1), "");
  EXPECT_TRUE(d.filters(-1).empty());
  d.slots.push_back({0, "1234567"});
  // The first slot costs its whole chunk (allocated at once) and the chunk's pointer
  // and counts; its id fits in place.
  const auto chunk = static_cast<std::int64_t>(sizeof(BrowseDirectory::Slots::Chunk)) + 32;
  EXPECT_EQ(d.residentBytes(), chunk);
  d.slots.push_back({0, "12345678"});
  EXPECT_EQ(d.residentBytes(), chunk + 4 + 8 + 16);  // a longer id is on the heap, with malloc's header
  struct Case {
    std::int64_t base, delta, dead;
    bool backlogged;
    bool compact;
  };
  for (const auto& c : {Case{40000, 4999, 0, false, false}, Case{40000, 4999, 1, false, true},
                        Case{100, 4095, 0, false, false}, Case{100, 4000, 96, false, true},
                        Case{1000, 4095, 0, false, false},
                        // While a backlog is coming: not at an eighth, at the whole base; the floor holds.
                        Case{40000, 4999, 1, true, false}, Case{40000, 20000, 19999, true, false},
                        Case{40000, 20000, 20000, true, true}, Case{100, 4000, 96, true, true},
                        Case{100, 4000, 95, true, false}}) {
    BrowseDirectory x;
    x.slots.resize(static_cast<std::size_t>(c.base + c.delta));
    x.baseCount = c.base;
    x.deadCount = c.dead;
    EXPECT_EQ(x.needsCompaction(c.backlogged), c.compact) << c.base << " " << c.delta << " " << c.dead << " " << c.backlogged;
  }
}

// Lists of every size read back as added, across a length's one- and two-byte varint,
// a block's end and a list too long for a shared block, from the lists and from a copy
// that outlives them.
TEST(BrowseLists, EveryListReadsBackAsAdded) {
  std::vector<Bytes> lists;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{4093},
                        BrowseLists::blockSize - 2, BrowseLists::blockSize, BrowseLists::blockSize + 1,
                        std::size_t{200'000}, std::size_t{0}, std::size_t{3}}) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + n);
    lists.push_back(std::move(b));
  }
  std::optional<BrowseLists> copy;
  {
    BrowseLists l;
    for (const auto& b : lists) l.add(b);
    copy = l;
    l.add(Bytes{9, 9});  // written after the copy: the copy does not see it
    ASSERT_EQ(l.size(), lists.size() + 1);
  }
  ASSERT_EQ(copy->size(), lists.size());
  std::size_t i = 0;
  for (const auto list : *copy) {
    EXPECT_EQ(Bytes(list.begin(), list.end()), lists[i]) << i;
    EXPECT_EQ(Bytes((*copy)[i].begin(), (*copy)[i].end()), lists[i]) << i;
    ++i;
  }
}

// A rebuild's read rows: each reads back as added until it is done, and a run is let
// go once all of its rows are. Placed newest first over rows read oldest first (a
// store's moments), the runs go one by one; in an order that finishes no run early,
// all stay held until the end, and nothing read is lost either way.
TEST(BrowseReadRows, ARunGoesOnceAllOfItsRowsHaveGone) {
  using Rows = BrowseReadRows<std::int64_t>;
  const std::size_t n = 3 * Rows::runRows + 5;
  struct Case {
    std::string what;
    std::function<std::vector<std::size_t>()> order;
    // After a quarter, a half and three quarters of the rows are done, how many rows'
    // runs are held at most.
    std::vector<std::size_t> heldAtMost;
  };
  const auto inReadOrder = [&] {
    std::vector<std::size_t> o(n);
    std::iota(o.begin(), o.end(), 0u);
    return o;
  };
  const std::vector<std::size_t> aRunAtATime{n - n / 4 + Rows::runRows, n - n / 2 + Rows::runRows,
                                             n - 3 * (n / 4) + Rows::runRows};
  const std::vector<Case> cases = {
      {"newest first over rows read oldest first",
       [&] {
         auto o = inReadOrder();
         std::reverse(o.begin(), o.end());
         return o;
       },
       aRunAtATime},
      {"in read order", inReadOrder, aRunAtATime},
      {"every run's first row last",
       [&] {
         std::vector<std::size_t> o, last;
         for (std::size_t i = 0; i < n; ++i) (i % Rows::runRows == 0 ? last : o).push_back(i);
         o.insert(o.end(), last.begin(), last.end());
         return o;
       },
       {n, n, n}},
  };
  for (const auto& c : cases) {
    Rows rows;
    for (std::size_t i = 0; i < n; ++i) rows.add(static_cast<std::int64_t>(i) * 10);
    ASSERT_EQ(rows.size(), n);
    EXPECT_EQ(rows.held(), n) << c.what;
    const auto order = c.order();
    for (std::size_t k = 0; k < order.size(); ++k) {
      const auto i = order[k];
      ASSERT_EQ(rows.value(i), static_cast<std::int64_t>(i) * 10) << c.what << " " << i;
      rows.done(i);
      for (std::size_t q = 1; q <= 3; ++q) {
        if (k + 1 == q * (n / 4)) {
          EXPECT_LE(rows.held(), c.heldAtMost[q - 1]) << c.what << " after " << k + 1;
        }
      }
    }
    EXPECT_EQ(rows.held(), 0u) << c.what;
    EXPECT_EQ(rows.size(), n) << c.what;
  }
}

// The container a directory's rows live in: a copy shares every chunk, and a write
// clones only the chunk it lands in, so the copy it was made from reads as before.
TEST(ChunkedVector, ACopySharesChunksAndAWriteClonesOnlyItsOwn) {
  using V = ChunkedVector<int, 2>;  // chunks of 4
  const auto filled = [](int n) {
    V v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
  };
  const auto values = [](const V& v) { return std::vector<int>(v.begin(), v.end()); };
  struct Case {
    std::string what;
    int size;
    std::function<void(V&)> write;
    std::vector<int> after;         // the copy's elements after the write
    std::vector<bool> stillShared;  // chunk by chunk, the original's and the copy's
  };
  const std::vector<Case> cases{
      {"no write", 10, [](V&) {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {true, true, true}},
      {"a write in the middle chunk", 10, [](V& v) { v.edit(5) = 50; }, {0, 1, 2, 3, 4, 50, 6, 7, 8, 9},
       {true, false, true}},
      {"a push_back into the shared last chunk", 10, [](V& v) { v.push_back(10); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {true, true, false}},
      {"a write to the shared last chunk", 10, [](V& v) { v.edit(9) = 90; }, {0, 1, 2, 3, 4, 5, 6, 7, 8, 90},
       {true, true, false}},
      {"push_backs past a chunk boundary", 8, [](V& v) { for (int i = 8; i < 10; ++i) v.push_back(i); },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {true, true}},
      {"a pop_back from the shared last chunk", 10, [](V& v) { v.pop_back(); }, {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {true, true, false}},
      {"a pop_back that empties the last chunk", 9, [](V& v) { v.pop_back(); }, {0, 1, 2, 3, 4, 5, 6, 7},
       {true, true}},
  };
  for (const auto& c : cases) {
    const V original = filled(c.size);
    const auto before = values(original);
    V copy = original;
    c.write(copy);
    EXPECT_EQ(values(original), before) << c.what;
    EXPECT_EQ(values(copy), c.after) << c.what;
    EXPECT_EQ(copy.size(), c.after.size()) << c.what;
    std::vector<bool> shared;
    for (std::size_t chunk = 0; chunk < std::min(original.chunkCount(), copy.chunkCount()); ++chunk) {
      shared.push_back(original.sharesChunk(copy, chunk));
    }
    EXPECT_EQ(shared, c.stillShared) << c.what;
    // A chunk the copy holds alone is written in place, not cloned again.
    if (copy.size() > 0) {
      const auto last = copy.size() - 1;
      const auto* at = &copy[last];
      copy.edit(last) = -1;
      EXPECT_EQ(&copy[last], c.stillShared.back() ? &copy[last] : at) << c.what;
      EXPECT_EQ(values(original), before) << c.what;
    }
  }
  // Runs are contiguous to the end of their chunk, or of the elements.
  const V v = filled(10);
  EXPECT_EQ(v.run(1).size(), 3u);
  EXPECT_EQ(v.run(4).size(), 4u);
  EXPECT_EQ(v.run(9).size(), 1u);
  EXPECT_EQ(v.run(5)[2], 7);
}

// The keys' map: a copy shares every shard; writing a key clones its shard alone, and
// growing the shards of a shared map leaves the one it was copied from as it was.
TEST(ShardedMap, ACopySharesShardsAndAWriteClonesOnlyItsOwn) {
  using M = ShardedMap<std::int64_t, std::vector<std::int64_t>>;
  M original;
  // Its shards exactly full: one key more would double them.
  const std::int64_t keys = 32 * static_cast<std::int64_t>(M::keysPerShard);
  for (std::int64_t k = 0; k < keys; ++k) original[k].push_back(k * 10);
  ASSERT_EQ(original.shardCount(), 32u);
  EXPECT_EQ(original.size(), static_cast<std::size_t>(keys));
  std::map<std::int64_t, std::vector<std::int64_t>> before(original.begin(), original.end());
  EXPECT_EQ(before.size(), static_cast<std::size_t>(keys));

  // Past their size a shared map's shards fill instead of doubling (doubling them
  // would copy every entry); far past it they double all the same.
  const auto fill = [](std::int64_t from, std::int64_t to) {
    return [from, to](M& m) {
      for (std::int64_t k = from; k < to; ++k) m[k] = {k};
    };
  };
  const auto far = static_cast<std::int64_t>(original.shardCount() * M::keysPerShard * 4) + 1;
  const std::size_t all = original.shardCount();
  struct Case {
    std::string what;
    std::function<void(M&)> write;
    std::size_t clonedShards;  // how many of the original's shards the copy no longer shares
    std::int64_t size;         // the copy's
    bool doubled;
  };
  const std::vector<Case> cases{
      {"no write", [](M&) {}, 0, keys, false},
      {"a read of a key that is not there", [](M& m) { EXPECT_FALSE(m.take(-5)); }, 0, keys, false},
      {"a value changed", [](M& m) { m[3].push_back(1); }, 1, keys, false},
      {"a key taken out", [](M& m) { EXPECT_EQ(m.take(4), (Rids{40})); }, 1, keys - 1, false},
      {"a key put in past the shards' size", [&](M& m) { m[keys] = {keys}; }, 1, keys + 1, false},
      {"keys far past the shards' size", fill(keys, far), all, far, true},
  };
  for (const auto& c : cases) {
    M copy = original;
    c.write(copy);
    EXPECT_EQ((std::map<std::int64_t, Rids>(original.begin(), original.end())), before) << c.what;
    EXPECT_EQ(original.size(), before.size()) << c.what;
    for (const auto& [k, v] : before) {
      EXPECT_EQ(original.at(k), v) << c.what;
    }
    EXPECT_EQ(copy.size(), static_cast<std::size_t>(c.size)) << c.what;
    EXPECT_EQ(copy.shardCount() > original.shardCount(), c.doubled) << c.what;
    std::size_t cloned = 0;
    for (std::size_t s = 0; s < original.shardCount(); ++s) cloned += !original.sharesShard(copy, s);
    EXPECT_EQ(cloned, c.clonedShards) << c.what;
    for (std::int64_t k = keys; k < c.size; ++k) EXPECT_EQ(copy.at(k), Rids{k}) << c.what << " " << k;
    // Whatever the write, the copy still finds every key it kept, in whichever shard.
    for (std::int64_t k = 0; k < keys; ++k) EXPECT_EQ(copy.contains(k), k != 4 || c.size != keys - 1) << c.what << k;
  }
}

// A key's rows: one inline, more on the heap as they come, across each doubling; a copy
// is its own, and a moved-from list is empty.
TEST(BrowseRids, HoldsAnyCountAcrossItsGrowthAndCopiesApart) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 100u}) {
    BrowseRids r;
    Rids expected;
    for (std::size_t i = 0; i < n; ++i) {
      r.push_back(static_cast<std::int64_t>(i * 7));
      expected.push_back(static_cast<std::int64_t>(i * 7));
    }
    EXPECT_EQ(r.list(), expected) << n;
    EXPECT_EQ(r.size(), n);
    BrowseRids copy = r;
    copy.push_back(-1);
    EXPECT_EQ(r.list(), expected) << n;
    EXPECT_EQ(copy.size(), n + 1) << n;
    EXPECT_EQ(copy.list().back(), -1) << n;
    BrowseRids moved = std::move(copy);
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(moved.size(), n + 1) << n;
    copy = moved;
    EXPECT_EQ(copy, moved) << n;
  }
  // A row held in place shares its word with the marks of the heap's address: every
  // value of it, alone and before the spill, stays a row.
  for (const std::int64_t rid : {std::int64_t{-1}, std::int64_t{-2}, std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}}) {
    BrowseRids one{rid};
    EXPECT_EQ(one.list(), Rids{rid});
    BrowseRids two{rid, rid};
    EXPECT_EQ(two.list(), (Rids{rid, rid}));
    two = one;
    EXPECT_EQ(two.list(), Rids{rid});
  }
}

TextRow note(std::int64_t id, double at, std::string type, std::string scope, std::string text, NoteFilters f = {}) {
  return TextRow("m:" + std::to_string(id), TextKind::memory, std::move(type), std::move(scope), "", std::move(text),
                 Instant(at), std::nullopt, std::move(f));
}

Rids unpacked(const BrowseRange& r) {
  Rids out;
  for (const auto& b : r.base) {
    auto u = BrowseIndex::unpack(b);
    out.insert(out.end(), u->begin(), u->end());
  }
  out.insert(out.end(), r.delta.begin(), r.delta.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A rebuild keeps each row's record packed while it reads the kind: what the store is
// handed is the row as it was, every field and every kind of filter value.
TEST(BrowseIndex, ARebuildHandsTheStoreEachRecordWhole) {
  using F = FilterValue;
  const std::vector<TextRow> rows{
      TextRow("m:1", TextKind::memory, "todo", "/code", "A title", "body words", Instant(10.25), std::string("m:0"),
              {{"s", F::string("open")}, {"n", F::number(-2.5)}, {"b", F::boolean(true)}, {"f", F::boolean(false)}}),
      TextRow("m:2", TextKind::memory, "", "", "", "", Instant(0), std::nullopt, {{"", F::string("")}}),
      TextRow("m:3", TextKind::memory, "note", "/", "t", std::string(70000, 'x'), Instant(-1), std::string(), {}),
  };
  std::map<TextKey, std::vector<TextRow>> byKey;
  for (std::size_t i = 0; i < rows.size(); ++i) byKey[TextKey::memory(static_cast<std::int64_t>(i + 1))] = {rows[i]};
  MemoryBrowseStore store;
  const auto d = BrowseIndex::build(MapTextRowSource(byKey), TextKind::memory, store, false);
  ASSERT_EQ(d.slots.size(), rows.size());
  const auto fetched = store.browseFetch("memory", {0, 1, 2}).rows;
  ASSERT_EQ(fetched.size(), rows.size());
  for (const auto& got : fetched) {
    const auto want = std::find_if(rows.begin(), rows.end(), [&](const TextRow& r) { return r.id == got.id; });
    ASSERT_NE(want, rows.end()) << got.id;
    EXPECT_EQ(got.type, want->type) << got.id;
    EXPECT_EQ(got.scope, want->scope) << got.id;
    EXPECT_EQ(got.title, want->title) << got.id;
    EXPECT_EQ(got.text, want->text) << got.id;
    EXPECT_EQ(got.at, want->at) << got.id;
    EXPECT_EQ(got.parent, want->parent) << got.id;
    EXPECT_EQ(got.filters, want->filters) << got.id;
    EXPECT_EQ(d.slots[static_cast<std::size_t>(got.rid)].id, got.id);
  }
}

// A rebuild makes its word lists a batch of words at a time, cut only between
// two-byte prefixes: whatever the batch size, the store holds the same lists and the
// same prefix unions as one batch of every word makes (a prefix's union needs all of its
// words in one batch, a word shorter than a prefix and a multibyte one included).
TEST(BrowseIndex, ListsMadeInBatchesAreTheListsMadeAtOnce) {
  std::map<TextKey, std::vector<TextRow>> byKey;
  for (std::int64_t i = 0; i < 400; ++i) {
    const auto n = std::to_string(i % 200);
    const std::string text = "ab" + n + " abz zz" + std::to_string(i % 70) + " x q" + n + " \u00e9t\u00e9" +
                             std::to_string(i % 5) + " common " + (i % 2 ? "odd" : "even");
    byKey[TextKey::memory(i + 1)] = {TextRow("m:" + std::to_string(i + 1), TextKind::memory, "note", "/", "",
                                             text, Instant(static_cast<double>(i % 37)), std::nullopt, {})};
  }
  const MapTextRowSource source(byKey);
  const auto lists = [](MemoryBrowseStore& store, const std::string& prefix) {
    const auto r = store.browseRange("memory", prefix);
    std::vector<Bytes> out;
    for (const auto list : r.base) out.emplace_back(list.begin(), list.end());
    return std::tuple(r.terms, r.storedN, out);
  };
  MemoryBrowseStore whole;
  const auto atOnce = BrowseIndex::build(source, TextKind::memory, whole, false);
  const auto all = lists(whole, "");
  ASSERT_GT(std::get<0>(all), 300);
  // The shared prefixes have their unions: one list stands for all their words.
  for (const std::string prefix : {"ab", "ab1", "zz", "q1"}) EXPECT_EQ(std::get<0>(lists(whole, prefix)), 1) << prefix;
  for (const std::uint64_t batch : {std::uint64_t{1}, std::uint64_t{150}, std::uint64_t{1500}}) {
    MemoryBrowseStore batched;
    const auto d = BrowseIndex::build(source, TextKind::memory, batched, false, batch);
    EXPECT_EQ(d.slots.size(), atOnce.slots.size()) << batch;
    EXPECT_EQ(lists(batched, ""), all) << batch;
    for (const std::string prefix : {"ab", "ab1", "abz", "zz", "x", "q1", "\u00e9", "common", "od"}) {
      EXPECT_EQ(lists(batched, prefix), lists(whole, prefix)) << batch << " " << prefix;
    }
  }
}

TEST(BrowseIndex, BuildNumbersRowsInDisplayOrderAndInternsFacets) {
  MemoryBrowseStore store;
  // Nothing of the kind: no rows, no terms, the store's generation.
  auto empty = BrowseIndex::build(MapTextRowSource(), TextKind::memory, store, false);
  EXPECT_TRUE(empty.slots.empty());
  EXPECT_EQ(empty.generation, 1);

  using F = FilterValue;
  MapTextRowSource source({
      {TextKey::memory(1), {note(1, 10, "", "", "alpha alpha beta")}},
      {TextKey::memory(2), {note(2, 30, "todo", "/code", "alpha", {{"a", F::string("1")}})}},
      {TextKey::memory(3), {note(3, 20, "todo", "/home", "gamma", {{"a", F::number(1)}})}},
      {TextKey::moment(9), {}},
  });
  auto d = BrowseIndex::build(source, TextKind::memory, store, false);
  ASSERT_EQ(d.slots.size(), 3u);
  EXPECT_EQ(d.slots[0].id, "m:2");  // newest first
  EXPECT_EQ(d.slots[2].id, "m:1");
  EXPECT_EQ(d.codes[2], (BrowseCodes{-1, -1, -1, 1}));
  EXPECT_EQ(d.types, (std::vector<std::string>{"todo"}));
  EXPECT_EQ(d.scopes, (std::vector<std::string>{"/code", "/home"}));
  EXPECT_EQ(d.filterBags.size(), 2u);  // the string 1 and the number 1 are two bags
  EXPECT_EQ(d.baseCount, 3);
  EXPECT_EQ(d.liveCount, 3);
  EXPECT_EQ(d.ridsOfKey.at(TextKey::memory(3)).list(), Rids{1});
  EXPECT_EQ(d.generation, 2);
  auto alpha = store.browseRange("memory", "alpha");
  EXPECT_EQ(alpha.terms, 1);
  EXPECT_EQ(alpha.storedN, 2);  // a repeated word posts once
  EXPECT_EQ(unpacked(alpha), (Rids{0, 2}));
}

TEST(BrowseIndex, ApplyTombstonesReplacedRowsAndAppendsDeltas) {
  MemoryBrowseStore store;
  MapTextRowSource source({{TextKey::memory(1), {note(1, 10, "", "", "alpha")}},
                           {TextKey::memory(2), {note(2, 20, "", "", "beta")}}});
  const auto base = BrowseIndex::build(source, TextKind::memory, store, false);

  // Keys of another kind only: nothing changes and the store is not called.
  auto same = BrowseIndex::apply({{TextKey::moment(1), {}}}, {TextKey::moment(1)}, TextKind::memory, base, store);
  EXPECT_EQ(same.generation, base.generation);

  // Rows under a key that is not listed are not indexed.
  auto ignored = BrowseIndex::apply({{TextKey::memory(5), {note(5, 50, "", "", "zeta")}}}, {}, TextKind::memory, base,
                                    store);
  EXPECT_EQ(ignored.slots.size(), 2u);

  auto once = BrowseIndex::apply({{TextKey::memory(1), {note(1, 40, "", "", "alphabet")}},
                                  {TextKey::memory(3), {note(3, 30, "", "", "alpine alpine")}}},
                                 {TextKey::memory(3), TextKey::memory(1)}, TextKind::memory, base, store);
  EXPECT_EQ(base.slots.size(), 2u);  // the input is untouched
  ASSERT_EQ(once.slots.size(), 4u);
  EXPECT_FALSE(once.codes[1].live);  // m:1 was rid 1 (older)
  EXPECT_EQ(once.liveCount, 3);
  EXPECT_EQ(once.deadCount, 1);
  EXPECT_EQ(once.deltaOrder, (std::vector<std::int32_t>{2, 3}));  // m:1 at 40 before m:3 at 30
  EXPECT_EQ(once.slots[2].id, "m:1");                              // keys in ascending order
  EXPECT_EQ(once.generation, base.generation + 1);
  EXPECT_EQ(unpacked(store.browseRange("memory", "alp")), (Rids{1, 2, 3}));  // base keeps the dead rid
  EXPECT_EQ(store.browseRange("memory", "alpine").delta, (std::vector<std::int64_t>{3}));  // a repeated word posts once
  EXPECT_EQ(store.browseFetch("memory", {1, 2}).rows.size(), 1u);

  // Again on the same key: the first apply's row dies; a deleted key only tombstones.
  auto twice = BrowseIndex::apply({{TextKey::memory(1), {note(1, 60, "", "", "omega")}}},
                                  {TextKey::memory(1), TextKey::memory(2)}, TextKind::memory, once, store);
  EXPECT_EQ(twice.deltaOrder, (std::vector<std::int32_t>{4, 3}));
  EXPECT_FALSE(twice.codes[2].live);
  EXPECT_FALSE(twice.ridsOfKey.contains(TextKey::memory(2)));
  EXPECT_EQ(twice.deadCount, 3);
  EXPECT_EQ(twice.liveCount + twice.deadCount, static_cast<std::int64_t>(twice.slots.size()));
  EXPECT_TRUE(store.browseRange("memory", "alphabet").delta.empty());

  // A deleted key that was already dead is not counted twice.
  auto none = BrowseIndex::apply({}, {TextKey::memory(2)}, TextKind::memory, twice, store);
  EXPECT_EQ(none.deadCount, 3);
  EXPECT_EQ(none.generation, twice.generation);
}


// The delta's display order is kept across applies (rows put out of use leave it, new
// ones are merged in): after every apply it is exactly the live delta rows in display
// order, newest first, equal times by id, the same time and id by row. The applies mix
// new keys, keys replaced with older and newer times, deleted keys, equal times and
// applies that change nothing.
TEST(BrowseIndex, TheDeltaOrderKeptOverManyAppliesIsTheWholeOrder) {
  MemoryBrowseStore store;
  MapTextRowSource source({{TextKey::memory(1), {note(1, 10, "", "", "alpha")}}});
  auto d = BrowseIndex::build(source, TextKind::memory, store, false);
  std::uint32_t seed = 7;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 200; ++round) {
    std::map<TextKey, std::vector<TextRow>> changed;
    std::vector<TextKey> keys;
    const auto n = next(5);
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto id = static_cast<std::int64_t>(next(40));
      const auto key = TextKey::memory(id);
      keys.push_back(key);
      if (next(4) == 0) continue;  // deleted
      const double at = static_cast<double>(next(30));  // many equal times
      changed[key] = {note(id, at, "", "", "w" + std::to_string(next(9)))};
    }
    d = BrowseIndex::apply(changed, keys, TextKind::memory, std::move(d), store);
    std::vector<std::int32_t> whole;
    for (auto rid = d.baseCount; rid < static_cast<std::int64_t>(d.slots.size()); ++rid)
      if (d.codes[static_cast<std::size_t>(rid)].live) whole.push_back(static_cast<std::int32_t>(rid));
    std::sort(whole.begin(), whole.end(), [&](std::int32_t a, std::int32_t b) {
      const auto& x = d.slots[static_cast<std::size_t>(a)];
      const auto& y = d.slots[static_cast<std::size_t>(b)];
      if (x.at != y.at) return x.at > y.at;
      if (std::string_view(x.id) != std::string_view(y.id)) return std::string_view(x.id) < std::string_view(y.id);
      return a < b;
    });
    ASSERT_EQ(d.deltaOrder, whole) << "round " << round;
  }
  EXPECT_GT(d.deltaOrder.size(), 10u);
  EXPECT_GT(d.deadCount, 10);
}

// A moment's rows as the store hands them: a title row and a row a slice.
std::vector<TextRow> momentRows(std::int64_t id, double at, const std::vector<std::string>& slices) {
  std::vector<TextRows::Slice> cut;
  for (const auto& text : slices) cut.push_back({static_cast<std::int64_t>(cut.size()), text});
  return TextRows::moment(id, Instant(at), "moment " + std::to_string(id), cut);
}

// The ids of every row a query finds, in the order it pages them.
std::vector<std::string> found(const std::string& term, const BrowseDirectory& d, BrowseStore& store) {
  const auto a = BrowseIndex::query(term, TextKind::moment, d, store, std::nullopt, {}, {}, BrowseIndex::maxPageRows, 0,
                                    BrowseDrift::none, BrowseOrder::newest);
  std::vector<std::string> ids;
  for (const auto& r : a.rows) ids.push_back(r.id);
  EXPECT_EQ(a.total, static_cast<std::int64_t>(ids.size())) << term;
  return ids;
}

// A kind worked off one moment a publish (as a backlog is) answers every query as the
// same kind rebuilt at once from its final rows, and the rebuild gathers a row's
// words, a word's rows and a prefix's union (a prefix met by many words) whole.
TEST(BrowseIndex, RebuildAnswersAsTheDeltasPublishedOneByOne) {
  // 80 moments: each slice holds a word of its own under the shared prefix "qx" (more
  // words than a union needs), a word every moment shares, and a word of its parity.
  std::map<TextKey, std::vector<TextRow>> rows;
  const auto slicesOf = [](std::int64_t id, const std::string& extra) {
    return std::vector<std::string>{"qx" + std::to_string(id) + "a shared " + (id % 2 ? "odd" : "even"),
                                    "qx" + std::to_string(id) + "b shared " + extra};
  };
  for (std::int64_t id = 1; id <= 80; ++id) rows[TextKey::moment(id)] = momentRows(id, id, slicesOf(id, "old"));
  MemoryBrowseStore deltaStore;
  auto d = BrowseIndex::build(MapTextRowSource(rows), TextKind::moment, deltaStore, false);

  // Each moment re-cut in its own publish (its words change), one removed, one added.
  for (std::int64_t id = 1; id <= 80; ++id) {
    const auto key = TextKey::moment(id);
    std::map<TextKey, std::vector<TextRow>> changed;
    if (id == 7) {
      rows.erase(key);
    } else {
      rows[key] = momentRows(id, id, slicesOf(id, id % 10 == 0 ? "tenth" : "new"));
      changed[key] = rows[key];
    }
    d = BrowseIndex::apply(changed, {key}, TextKind::moment, std::move(d), deltaStore);
  }
  rows[TextKey::moment(90)] = momentRows(90, 90, {"qx90a arrived"});
  d = BrowseIndex::apply({{TextKey::moment(90), rows[TextKey::moment(90)]}}, {TextKey::moment(90)}, TextKind::moment,
                         std::move(d), deltaStore);

  MemoryBrowseStore rebuiltStore;
  const auto r = BrowseIndex::build(MapTextRowSource(rows), TextKind::moment, rebuiltStore, false);
  EXPECT_EQ(r.liveCount, d.liveCount);
  EXPECT_EQ(r.deltaCount(), 0);
  EXPECT_TRUE(rebuiltStore.browseRange("moment", BrowseIndex::unionTerm("qx").value()).base.size() > 0);

  struct Case {
    std::string term;
    std::int64_t rows;  // what both must find
  };
  for (const auto& c : {Case{"shared", 79}, Case{"qx", 80}, Case{"qx1", 11}, Case{"qx7a", 0}, Case{"qx70b", 1},
                        Case{"odd", 39}, Case{"even", 40}, Case{"tenth", 8}, Case{"new", 71}, Case{"old", 0},
                        Case{"arrived", 1}, Case{"moment", 80}, Case{"zz", 0}}) {
    const auto rebuilt = found(c.term, r, rebuiltStore);
    EXPECT_EQ(static_cast<std::int64_t>(rebuilt.size()), c.rows) << c.term;
    EXPECT_EQ(found(c.term, d, deltaStore), rebuilt) << c.term;
  }
}

// A source whose rows change between one read and the next, as a store being written
// to does: the n-th read hands reads[n] (the last one from then on), in key order or
// backwards.
class ShiftingSource final : public TextRowSource {
 public:
  std::vector<std::map<TextKey, std::vector<TextRow>>> reads;
  bool backwards = false;
  void rows(TextKind kind, const Visitor& each) const override {
    const auto& rows = reads[std::min(count_++, reads.size() - 1)];
    const auto visit = [&](const auto& entry) {
      if (entry.first.kind() == kind) each(entry.first, entry.second);
    };
    if (backwards) {
      std::for_each(rows.rbegin(), rows.rend(), visit);
    } else {
      std::for_each(rows.begin(), rows.end(), visit);
    }
  }

 private:
  mutable std::size_t count_ = 0;
};

// A rebuild reads its kind twice (its places and word lists, then its records). What
// the store changed in between is served as the first read found it or not at all: a
// row gone by the second read is dead, a row new to it is left to the change that
// brought it. Every other row is served whole, and the change the next pass applies
// makes the kind what the store holds.
TEST(BrowseIndex, ARebuildOverAStoreChangingBetweenItsReadsServesEveryRowItFindsTwice) {
  using Rows = std::map<TextKey, std::vector<TextRow>>;
  Rows first;
  for (std::int64_t id = 1; id <= 40; ++id) {
    first[TextKey::moment(id)] = momentRows(id, static_cast<double>(id % 9), {"w" + std::to_string(id) + " common"});
  }
  // Meetings: one of few lines (each found by scanning) and one of many (by a map).
  const auto meeting = [](const std::string& key, std::int64_t lines, std::int64_t skip, std::int64_t extra) {
    std::vector<TextRows::Line> out;
    for (std::int64_t i = 1; i <= lines; ++i) {
      if (i != skip) out.push_back({i, Instant(static_cast<double>(100 + i)), "line" + std::to_string(i) + " common"});
    }
    if (extra > 0) out.push_back({extra, Instant(500), "line" + std::to_string(extra) + " common"});
    return TextRows::meeting(key, out);
  };
  first[TextKey::meeting("short")] = meeting("short", 3, 0, 0);
  first[TextKey::meeting("long")] = meeting("long", 30, 0, 0);
  const auto moments = [](const Rows& rows) {
    std::set<std::string> ids;
    for (const auto& [key, kept] : rows) {
      if (key.kind() == TextKind::moment) ids.insert(std::to_string(*key.number()));
    }
    return ids;
  };
  const auto ids = [](const BrowseIndex::KindAnswer& a) {
    std::set<std::string> out;
    for (const auto& r : a.rows) out.insert(r.id);
    return out;
  };
  const auto ask = [](const std::string& term, TextKind kind, const BrowseDirectory& d, BrowseStore& store) {
    return BrowseIndex::query(term, kind, d, store, std::nullopt, {}, {}, BrowseIndex::maxPageRows, 0,
                              BrowseDrift::none, BrowseOrder::newest);
  };
  struct Case {
    std::string what;
    std::function<void(Rows&)> change;  // what the store wrote between the two reads
    bool backwards;
    std::vector<TextKey> keys;  // the change the next pass applies
    std::int64_t dead;
    std::int64_t lines;  // the meetings' lines the rebuild serves
  };
  const std::vector<Case> cases = {
      {"nothing", [](Rows&) {}, false, {}, 0, 33},
      {"nothing, read backwards the second time", [](Rows&) {}, true, {}, 0, 33},
      {"a moment removed", [](Rows& r) { r.erase(TextKey::moment(7)); }, false, {TextKey::moment(7)}, 1, 33},
      {"a moment added", [](Rows& r) { r[TextKey::moment(50)] = momentRows(50, 3, {"w50 common"}); }, false,
       {TextKey::moment(50)}, 0, 33},
      {"a moment re-cut", [](Rows& r) { r[TextKey::moment(9)] = momentRows(9, 0, {"w9 recut common"}); }, false,
       {TextKey::moment(9)}, 0, 33},
      {"a line gone and one new in each meeting",
       [&](Rows& r) {
         r[TextKey::meeting("short")] = meeting("short", 3, 2, 90);
         r[TextKey::meeting("long")] = meeting("long", 30, 5, 99);
       },
       false, {TextKey::meeting("short"), TextKey::meeting("long")}, 2, 31},
  };
  for (const auto& c : cases) {
    ShiftingSource source;
    source.reads = {first, first};
    c.change(source.reads[1]);
    source.backwards = c.backwards;
    const auto& now = source.reads[1];
    const auto meetingSource = source;  // read twice more, from the first read
    MemoryBrowseStore store;
    auto d = BrowseIndex::build(source, TextKind::moment, store, false);
    auto m = BrowseIndex::build(meetingSource, TextKind::meeting, store, false);
    // Only the moments both reads found are served, each with its stored row.
    std::set<std::string> both;
    for (const auto& id : moments(first)) {
      if (moments(now).contains(id)) both.insert(id);
    }
    const auto common = ask("common", TextKind::moment, d, store);
    EXPECT_EQ(ids(common), both) << c.what;
    EXPECT_EQ(common.total, static_cast<std::int64_t>(both.size())) << c.what;
    for (const auto& r : common.rows) EXPECT_EQ(r.title, "moment " + r.id) << c.what;
    EXPECT_EQ(d.deadCount + (m.deadCount), c.dead) << c.what;
    EXPECT_EQ(d.liveCount, static_cast<std::int64_t>(both.size())) << c.what;
    EXPECT_EQ(static_cast<std::int64_t>(ask("common", TextKind::meeting, m, store).rows.size()), c.lines) << c.what;
    // The next pass applies what changed: the kinds then serve what the store holds.
    std::map<TextKey, std::vector<TextRow>> changed;
    for (const auto& key : c.keys) {
      if (now.contains(key)) changed[key] = now.at(key);
    }
    d = BrowseIndex::apply(changed, c.keys, TextKind::moment, std::move(d), store);
    m = BrowseIndex::apply(changed, c.keys, TextKind::meeting, std::move(m), store);
    MemoryBrowseStore fresh;
    const auto rebuilt = BrowseIndex::build(MapTextRowSource(now), TextKind::moment, fresh, false);
    const auto rebuiltMeetings = BrowseIndex::build(MapTextRowSource(now), TextKind::meeting, fresh, false);
    for (const std::string term : {"common", "w9", "recut", "w50", "w7"}) {
      EXPECT_EQ(ids(ask(term, TextKind::moment, d, store)), ids(ask(term, TextKind::moment, rebuilt, fresh)))
          << c.what << " " << term;
    }
    for (const std::string term : {"common", "line2", "line5", "line90", "line99"}) {
      EXPECT_EQ(ids(ask(term, TextKind::meeting, m, store)), ids(ask(term, TextKind::meeting, rebuiltMeetings, fresh)))
          << c.what << " " << term;
    }
  }
}

// One publishing pass over a kind of many chunks: the published directory is copied
// and a few keys applied to the copy. The published one still answers every query as
// it did (over a store that was not moved on) and holds every row as it did, the copy
// answers as a fresh build of the final rows, and the two share what was not touched.
TEST(BrowseIndex, ACopyAppliedToLeavesItsOriginalAndAnswersAsARebuild) {
  std::map<TextKey, std::vector<TextRow>> rows;
  const std::int64_t moments = 4 * static_cast<std::int64_t>(BrowseDirectory::Codes::chunkSize);
  for (std::int64_t id = 1; id <= moments; ++id) {
    rows[TextKey::moment(id)] = momentRows(id, static_cast<double>(id),
                                           {"word" + std::to_string(id % 7) + " common " + (id % 2 ? "odd" : "even")});
  }
  MemoryBrowseStore publishedStore, appliedStore, rebuiltStore;
  const auto published = BrowseIndex::build(MapTextRowSource(rows), TextKind::moment, publishedStore, false);
  const auto same = BrowseIndex::build(MapTextRowSource(rows), TextKind::moment, appliedStore, false);
  ASSERT_GT(published.slots.chunkCount(), 4u);
  ASSERT_GT(published.codes.chunkCount(), 2u);
  ASSERT_GT(published.ridsOfKey.shardCount(), 4u);

  // A query's total and its first page of ids (a common word meets more rows than a
  // page holds).
  const auto found = [](const std::string& term, const BrowseDirectory& d, BrowseStore& store) {
    const auto a = BrowseIndex::query(term, TextKind::moment, d, store, std::nullopt, {}, {}, BrowseIndex::maxPageRows,
                                      0, BrowseDrift::none, BrowseOrder::newest);
    std::vector<std::string> ids{std::to_string(a.total)};
    for (const auto& r : a.rows) ids.push_back(r.id);
    return ids;
  };
  const std::vector<std::string> terms{"common", "odd", "even", "word3", "word", "fresh", "moment", "zz"};
  std::map<std::string, std::vector<std::string>> answers;
  for (const auto& t : terms) answers[t] = found(t, published, publishedStore);
  const std::vector<BrowseSlot> slots(published.slots.begin(), published.slots.end());
  const std::vector<BrowseCodes> codes(published.codes.begin(), published.codes.end());
  const std::map<TextKey, std::vector<std::int64_t>> ridsOfKey(published.ridsOfKey.begin(), published.ridsOfKey.end());

  // Three moments re-cut near the start, the middle and the end, one removed, one new.
  std::map<TextKey, std::vector<TextRow>> changed;
  std::vector<TextKey> keys;
  for (std::int64_t id : {std::int64_t{2}, moments / 2, moments - 1}) {
    keys.push_back(TextKey::moment(id));
    rows[keys.back()] = changed[keys.back()] = momentRows(id, static_cast<double>(id), {"fresh common"});
  }
  keys.push_back(TextKey::moment(5));
  rows.erase(keys.back());
  keys.push_back(TextKey::moment(moments + 1));
  rows[keys.back()] = changed[keys.back()] = momentRows(moments + 1, static_cast<double>(moments + 1), {"fresh odd"});

  BrowseDirectory copy = same;
  const auto applied = BrowseIndex::apply(changed, keys, TextKind::moment, std::move(copy), appliedStore);
  const auto rebuilt = BrowseIndex::build(MapTextRowSource(rows), TextKind::moment, rebuiltStore, false);

  // `same` was copied and applied to: it still reads as `published` does.
  for (const auto& t : terms) {
    EXPECT_EQ(found(t, same, publishedStore), answers[t]) << t;
    EXPECT_EQ(found(t, applied, appliedStore), found(t, rebuilt, rebuiltStore)) << t;
  }
  ASSERT_EQ(same.slots.size(), slots.size());
  for (std::size_t rid = 0; rid < slots.size(); ++rid) {
    EXPECT_EQ(same.slots[rid].id, slots[rid].id) << rid;
    EXPECT_EQ(same.codes[rid], codes[rid]) << rid;
  }
  EXPECT_EQ((std::map<TextKey, Rids>(same.ridsOfKey.begin(), same.ridsOfKey.end())), ridsOfKey);
  EXPECT_EQ(same.liveCount, published.liveCount);
  EXPECT_EQ(applied.liveCount, rebuilt.liveCount);

  // Only the code chunks of the rows that died were cloned (the new rows start chunks
  // of their own), and only the shards of the keys written: the rest are the same memory.
  std::set<std::size_t> codeChunks;
  for (const auto& k : keys) {
    if (!ridsOfKey.contains(k)) continue;  // the new moment
    for (auto rid : ridsOfKey.at(k)) {
      codeChunks.insert(static_cast<std::size_t>(rid) / BrowseDirectory::Codes::chunkSize);
    }
  }
  std::set<std::size_t> clonedSlots, clonedCodes;
  for (std::size_t c = 0; c < same.slots.chunkCount(); ++c) {
    if (!same.slots.sharesChunk(applied.slots, c)) clonedSlots.insert(c);
  }
  for (std::size_t c = 0; c < same.codes.chunkCount(); ++c) {
    if (!same.codes.sharesChunk(applied.codes, c)) clonedCodes.insert(c);
  }
  EXPECT_TRUE(clonedSlots.empty());  // a row's death is in its codes alone
  EXPECT_EQ(clonedCodes, codeChunks);
  ASSERT_EQ(applied.ridsOfKey.shardCount(), same.ridsOfKey.shardCount());
  std::size_t clonedShards = 0;
  for (std::size_t s = 0; s < same.ridsOfKey.shardCount(); ++s) {
    clonedShards += !same.ridsOfKey.sharesShard(applied.ridsOfKey, s);
  }
  EXPECT_GE(clonedShards, 1u);
  EXPECT_LE(clonedShards, keys.size());
}

}  // namespace
}  // namespace quorvan::recall
