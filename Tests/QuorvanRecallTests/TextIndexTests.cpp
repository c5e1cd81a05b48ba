// The text index: notices before and after the first load, publishing passes,
// deletes and erasures that owe a rewrite, the wipe, the audit, and browsing a
// warming, ready and reopened index on the in-memory and the encrypted store.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "Fixtures/ManualQueue.h"
#include "Fixtures/TempDir.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanRecall/Store/MemoryBrowseStore.h"
#include "QuorvanRecall/Text/TextIndex.h"

namespace quorvan::recall {
namespace {

using quorvan::testing::ManualQueue;

struct Harness {
  ManualQueue queue;
  std::vector<std::string> traces;
  std::shared_ptr<engine::InMemoryDataStore> data = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<engine::InMemoryNotesStore> notes = std::make_shared<engine::InMemoryNotesStore>();
  double now = 1.0;  // the index's monotonic clock, in seconds
  std::shared_ptr<TextIndex> index = TextIndex::make(BrowseIndex::defaultMaintainedKinds(), queue.schedule(), [this] { return now; },
                                                     [this](const std::string& t) { traces.push_back(t); });
  Harness() { notes->setTextIndex(index); }
  // The notes store holds the index and the warmed index holds the notes store: the
  // owner unhooks them, or neither is ever freed.
  ~Harness() { notes->setTextIndex(nullptr); }
  std::int64_t note(const std::string& text, const std::string& kind = "note", const std::string& path = "/") {
    return notes->write(text, "why", "test", kind, path, Instant(static_cast<double>(++clock)));
  }
  std::optional<TextBrowse> browse(const std::string& term, std::optional<BrowseOrder> order = std::nullopt) {
    return index->browse(term, {TextKind::memory, TextKind::moment, TextKind::meeting}, TextKind::memory, std::nullopt,
                         {}, {}, 50, 0, order);
  }
  std::vector<std::string> ids(const std::optional<TextBrowse>& b) {
    std::vector<std::string> out;
    for (const auto& h : b->page) out.push_back(h.row.id);
    return out;
  }
  int clock = 0;
};

using Ids = std::vector<std::string>;

TEST(TextIndex, WarmingAnswersNothingThenNoticesPublishAfterTheLoad) {
  Harness h;
  const auto first = h.note("deploy on friday");
  EXPECT_FALSE(h.browse("deploy"));  // warming: no answer, never an empty page
  EXPECT_TRUE(h.queue.work.empty());  // a notice before the load books no wake
  auto cold = h.index->audit(false);
  EXPECT_FALSE(cold.ready);
  EXPECT_EQ(cold.pending, 1);
  EXPECT_EQ(cold.rows, 0);

  h.index->warm(h.data, h.notes);
  ASSERT_TRUE(h.index->isReady());
  EXPECT_EQ(h.ids(h.browse("deploy")), Ids{"m:" + std::to_string(first)});
  const auto second = h.note("deploy the docs", "todo", "/code");
  EXPECT_EQ(h.queue.work.size(), 1u);
  h.note("unrelated");
  EXPECT_EQ(h.queue.work.size(), 1u);  // one wake however many notices
  h.queue.run();
  auto b = h.browse("dep");
  EXPECT_EQ(h.ids(b), (Ids{"m:" + std::to_string(second), "m:" + std::to_string(first)}));
  EXPECT_EQ(b->total, 2);
  EXPECT_EQ(b->byType, (TextBrowse::Counts{{"note", 1}, {"todo", 1}}));
  EXPECT_EQ(b->order, BrowseOrder::newest);
  EXPECT_TRUE(b->narrowed);
  EXPECT_FALSE(h.browse("x y")->narrowed);  // words, but none long enough to search
  // A term that holds nothing searchable narrowed nothing, so no reader takes every row
  // for its matches; only a blank term asks for everything.
  for (const auto& [term, narrowed] : std::vector<std::pair<std::string, bool>>{
           {"\xF0\x9F\x90\x9D", false}, {"!!! \xE2\x80\x94", false}, {"", true}, {"  ", true}, {"deploy", true}})
    EXPECT_EQ(h.browse(term)->narrowed, narrowed) << term;
}

// A pass publishes a new directory for the kind it changed and shares the others with
// the snapshot before it; a reader holding that earlier snapshot keeps it as it was.
TEST(TextIndex, APassPublishesTheKindItChangedAndSharesTheRest) {
  Harness h;
  h.note("first memory");
  h.index->warm(h.data, h.notes);
  const auto before = h.index->snapshot();
  ASSERT_TRUE(before);
  h.note("second memory");
  h.queue.run();
  const auto after = h.index->snapshot();
  ASSERT_TRUE(after);
  struct Case {
    TextKind kind;
    bool shared;
  };
  for (const auto& c : {Case{TextKind::memory, false}, Case{TextKind::moment, true}, Case{TextKind::meeting, true}}) {
    SCOPED_TRACE(std::string(engine::TextKinds::rawValue(c.kind)));
    ASSERT_TRUE(before->directories.contains(c.kind));
    ASSERT_TRUE(after->directories.contains(c.kind));
    EXPECT_EQ(before->directories.at(c.kind) == after->directories.at(c.kind), c.shared);
  }
  EXPECT_EQ(before->directories.at(TextKind::memory)->liveCount, 1);
  EXPECT_EQ(after->directories.at(TextKind::memory)->liveCount, 2);
}

// The directory a pass publishes for the kind it changed shares with the one before it
// every chunk of rows and shard of keys the pass did not write: a pass over a large
// kind copies pointers, not rows, and the earlier snapshot still holds its own rows.
// A long run of changes is published a bounded share of keys at a time: no pass reads
// more than maxKeysPerPass keys, and every change is published in the end.
TEST(TextIndex, ALongRunOfChangesIsPublishedInPassesOfBoundedKeys) {
  Harness h;
  h.index->warm(h.data, h.notes);
  std::vector<std::int64_t> handed;
  h.index->setBrowsePassForTest([&](const TextIndex::BrowsePass& p) { handed.push_back(p.handed); });
  const auto count = static_cast<std::int64_t>(TextIndex::maxKeysPerPass) + 3;
  for (std::int64_t i = 0; i < count; ++i) h.note("ledger line " + std::to_string(i));
  h.queue.run();
  ASSERT_GE(handed.size(), 2u);
  std::int64_t total = 0;
  for (auto n : handed) {
    EXPECT_LE(n, static_cast<std::int64_t>(TextIndex::maxKeysPerPass));
    total += n;
  }
  EXPECT_EQ(total, count);
  EXPECT_EQ(h.browse("ledger")->total, count);
}

// A backlog of changed keys over a whole kind (as the slice cut of a migrated store
// leaves: each key announced, its rows read back from the store) is not rebuilt at
// every eighth of the way, each rebuild reading the whole kind: a kind with keys left
// over for the next pass, or rebuilt moments ago, waits until its changes are as many
// as its base. Changes to a kind long since rebuilt, all in one pass, still rebuild it
// at an eighth.
TEST(TextIndex, ABacklogRebuildsItsKindOnceItHasChangedWholeNotEveryEighth) {
  Harness h;
  const auto perPass = static_cast<std::int64_t>(TextIndex::maxKeysPerPass);
  std::vector<std::int64_t> ids;
  // Written unannounced: the load alone indexes them, and the base is all there is.
  h.notes->setTextIndex(nullptr);
  for (std::int64_t i = 0; i < 3 * perPass; ++i) ids.push_back(h.note("ledger line " + std::to_string(i)));
  h.notes->setTextIndex(h.index);
  h.index->warm(h.data, h.notes);
  std::vector<TextIndex::BrowsePass> passes;
  h.index->setBrowsePassForTest([&](const TextIndex::BrowsePass& p) { passes.push_back(p); });
  const auto announce = [&](std::size_t from, std::size_t count) {
    passes.clear();
    for (std::size_t i = from; i < from + count; ++i) h.index->changed(TextKey::memory(ids[i]));
    h.queue.run();
    std::vector<std::int64_t> compactions;
    for (const auto& p : passes) compactions.push_back(p.compactions);
    return compactions;
  };
  const auto eighth = static_cast<std::size_t>(3 * perPass / 8);  // a change is a delta row and a tombstone
  struct Step {
    std::string what;
    double wait;  // seconds since the step before
    std::size_t from, count;
    std::vector<std::int64_t> compactions;
  };
  const std::vector<Step> steps{
      // Three passes' worth right after the load: the second has changed the whole base.
      {"a backlog just after the load", 0, 0, ids.size(), {0, 1, 0}},
      {"an eighth, right after that rebuild", 1, 0, eighth, {0}},
      {"an eighth more, long after", TextIndex::rebuildSpacingSeconds, eighth, eighth, {1}},
      {"an eighth again, right after", 1, 0, eighth, {0}},
  };
  for (const auto& s : steps) {
    h.now += s.wait;
    EXPECT_EQ(announce(s.from, s.count), s.compactions) << s.what;
    EXPECT_EQ(h.browse("ledger")->total, 3 * perPass) << s.what;
  }
}

TEST(TextIndex, APassSharesWhatItDidNotWriteOfTheKindItChanged) {
  Harness h;
  const auto rows = 3 * BrowseDirectory::Slots::chunkSize + 1;
  for (std::size_t i = 0; i < rows; ++i) h.note("memory number " + std::to_string(i));
  h.index->warm(h.data, h.notes);
  const auto before = h.index->snapshot();
  ASSERT_TRUE(before);
  h.note("one more memory");
  h.queue.run();
  const auto after = h.index->snapshot();
  ASSERT_TRUE(after);
  const auto& old = *before->directories.at(TextKind::memory);
  const auto& now = *after->directories.at(TextKind::memory);
  ASSERT_NE(&old, &now);
  EXPECT_EQ(old.liveCount, static_cast<std::int64_t>(rows));
  EXPECT_EQ(now.liveCount, static_cast<std::int64_t>(rows) + 1);
  // The new row went on the end, into the old last chunk (the notes written before the
  // load were applied again once it was done, so the rows do not fill it): that chunk
  // alone was cloned.
  ASSERT_EQ(now.slots.size(), old.slots.size() + 1);
  ASSERT_GT(old.slots.chunkCount(), 3u);
  const auto landed = [](const auto& chunks) { return (chunks.size() - 1) / chunks.chunkSize; };
  ASSERT_LT(landed(now.slots), old.slots.chunkCount());
  for (std::size_t c = 0; c < old.slots.chunkCount(); ++c) {
    EXPECT_EQ(old.slots.sharesChunk(now.slots, c), c != landed(now.slots)) << c;
  }
  for (std::size_t c = 0; c < old.codes.chunkCount(); ++c) {
    EXPECT_EQ(old.codes.sharesChunk(now.codes, c), c != landed(now.codes)) << c;
  }
  ASSERT_EQ(old.ridsOfKey.shardCount(), now.ridsOfKey.shardCount());
  ASSERT_GT(old.ridsOfKey.shardCount(), 1u);
  std::size_t cloned = 0;
  for (std::size_t s = 0; s < old.ridsOfKey.shardCount(); ++s) cloned += !old.ridsOfKey.sharesShard(now.ridsOfKey, s);
  EXPECT_EQ(cloned, 1u);  // the new key's
  EXPECT_EQ(old.ridsOfKey.size() + 1, now.ridsOfKey.size());
}

TEST(TextIndex, DeletesAndErasuresOweARewriteThatThePassPays) {
  Harness h;
  const auto a = h.note("alpha");
  h.index->warm(h.data, h.notes);
  h.index->deleteKey(TextKey::memory(999));  // never indexed, nothing pending
  EXPECT_TRUE(h.queue.work.empty());
  // Added but never published: deleted before it is ever seen.
  h.index->add({TextRow("m:500", TextKind::memory, "", "", "", "pending words", Instant(9), std::nullopt, {})},
               TextKey::memory(500));
  h.index->deleteKey(TextKey::memory(500));
  std::vector<TextIndex::BrowsePass> passes;
  h.index->setBrowsePassForTest([&](const TextIndex::BrowsePass& p) { passes.push_back(p); });
  h.queue.run();
  EXPECT_TRUE(h.ids(h.browse("pending")).empty());

  h.notes->remove(a);
  h.queue.run();
  ASSERT_FALSE(passes.empty());
  EXPECT_EQ(passes.back().compactions, 1);  // the memory kind was rebuilt from the store
  EXPECT_TRUE(h.ids(h.browse("alpha")).empty());
  EXPECT_TRUE(h.index->browseStore()->browseRange("memory", "alpha").base.empty());  // the word left the store
}

TEST(TextIndex, ClearKeepsMemoriesAndAuditReindexRepairs) {
  Harness h;
  h.note("kept memory");
  h.index->warm(h.data, h.notes);
  h.index->add({TextRow("7", TextKind::moment, "", "", "Editor", "", Instant(3), std::nullopt, {})},
               TextKey::moment(7));
  h.queue.run();
  EXPECT_EQ(h.index->browse("editor", {TextKind::moment}, std::nullopt, std::nullopt, {}, {}, 10, 0, std::nullopt)->total, 1);
  h.index->clear();
  EXPECT_EQ(h.index->browse("editor", {TextKind::moment}, std::nullopt, std::nullopt, {}, {}, 10, 0, std::nullopt)->total, 0);
  EXPECT_EQ(h.browse("kept")->total, 1);

  // Damage the persisted index behind the index's back: the browse refuses to pass
  // off a wrong answer, and a forced audit rebuilds it.
  auto store = h.index->browseStore();
  store->browseReplace("memory", {}, {});
  EXPECT_FALSE(h.browse("kept"));
  auto audit = h.index->audit(true);
  EXPECT_TRUE(audit.ready);
  EXPECT_EQ(audit.byKind, (std::map<TextKind, std::int64_t>{{TextKind::memory, 1}}));
  EXPECT_EQ(audit.added, 0);
  EXPECT_EQ(h.browse("kept")->total, 1);
  EXPECT_EQ(h.index->browseResidentBytes().front().kind, "meeting");
}

TEST(TextIndex, AWipeDuringAPublishingPassIsNotUndoneByIt) {
  Harness h;
  h.note("kept memory");
  h.index->warm(h.data, h.notes);
  h.index->add({TextRow("7", TextKind::moment, "", "", "Editor", "", Instant(3), std::nullopt, {})},
               TextKey::moment(7));
  const auto later = h.note("later memory");
  int wipes = 0;
  h.index->setOnRebuildForTest([&](const std::set<TextKind>&) {
    if (wipes++ == 0) h.index->clear();  // after the pass took its snapshot, before it publishes
  });
  h.queue.run();
  EXPECT_GE(wipes, 2);  // the pass ran again on the wiped store
  EXPECT_EQ(h.index->browse("editor", {TextKind::moment}, std::nullopt, std::nullopt, {}, {}, 10, 0, std::nullopt)->total,
            0);
  EXPECT_EQ(h.ids(h.browse("later")), Ids{"m:" + std::to_string(later)});  // memories outlive a wipe
  EXPECT_EQ(h.browse("kept")->total, 1);
  EXPECT_TRUE(h.index->browseStore()->browseRange("moment", "editor").base.empty());
}

// A browse store whose appends fail for one kind (a disk failing mid-pass), and that
// lets a test look in when a rebuild starts and when it retires the old copy.
struct HookedBrowseStore final : BrowseStore {
  MemoryBrowseStore inner;
  std::string failing;
  std::function<void()> onStageBegin;
  std::function<void()> onRetire;
  std::int64_t browseReplace(const std::string& k, const std::vector<BrowseRowRecord>& r,
                             const std::vector<BrowseTermBlob>& t) override {
    return inner.browseReplace(k, r, t);
  }
  std::int64_t browseRepublish(const std::string& k, const std::vector<BrowseRowRecord>& r,
                               const std::vector<BrowseTermBlob>& t) override {
    return inner.browseRepublish(k, r, t);
  }
  void browseStageBegin(const std::string& k) override {
    if (onStageBegin) onStageBegin();
    inner.browseStageBegin(k);
  }
  void browseStage(const std::string& k, std::span<const BrowseRowRecord> r, std::span<const BrowseTermBlob> t) override {
    inner.browseStage(k, r, t);
  }
  std::int64_t browsePromote(const std::string& k) override { return inner.browsePromote(k); }
  void browseRetire(const std::string& k) override {
    if (onRetire) onRetire();
    inner.browseRetire(k);
  }
  // A replaced copy that takes `retireBatchesLeft` of the store's writes to sweep.
  std::int64_t retireBatchesLeft = 0;
  std::function<void()> onRetireBatch;
  bool browseRetireSome(const std::string& k, std::int64_t batches) override {
    for (std::int64_t i = 0; i < batches && retireBatchesLeft > 0; ++i) {
      if (onRetireBatch) onRetireBatch();
      --retireBatchesLeft;
    }
    if (retireBatchesLeft == 0) inner.browseRetire(k);
    return retireBatchesLeft > 0;
  }
  std::int64_t browseAppend(const std::string& k, const std::vector<BrowseRowRecord>& r,
                            const std::vector<BrowsePosting>& p, const std::vector<std::int64_t>& d) override {
    if (k == failing) throw std::runtime_error("disk full");
    return inner.browseAppend(k, r, p, d);
  }
  BrowseRange browseRange(const std::string& k, const std::string& p) override { return inner.browseRange(k, p); }
  BrowseFetched browseFetch(const std::string& k, const std::vector<std::int64_t>& r) override {
    return inner.browseFetch(k, r);
  }
  BrowseCounted browseCounted(const std::string& k, const std::vector<std::string>& p, const Page& page) override {
    return inner.browseCounted(k, p, page);
  }
};

// The old copy's retire takes minutes over a large kind: the directory the changes
// made, which the rebuild replaced, is gone before it starts, and the rebuilt one serves.
TEST(TextIndex, ARebuildLetsTheDirectoryItReplacedGoBeforeTheRetire) {
  Harness h;
  auto store = std::make_shared<HookedBrowseStore>();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(h.note("ledger line " + std::to_string(i)));
  h.index->warm(h.data, h.notes, store);
  std::weak_ptr<const BrowseDirectory> replaced;
  int rebuilds = 0, retires = 0;
  store->onStageBegin = [&] {
    ++rebuilds;
    replaced = h.index->snapshot()->directories.at(TextKind::memory);
  };
  store->onRetire = [&] {
    ++retires;
    EXPECT_TRUE(replaced.expired()) << "the replaced directory is still held";
    EXPECT_EQ(h.index->snapshot()->directories.at(TextKind::memory)->deadCount, 0) << "the rebuilt one serves";
  };
  h.notes->remove(ids[0]);  // a removal owes a rewrite: the pass rebuilds the kind
  h.queue.run();
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(retires, 1);
  EXPECT_EQ(h.browse("ledger")->total, 7);
}

// Paced, a compaction leaves its replaced copy to sweeps between passes: while the
// user works, each a few of the store's writes at the pacer's grant, the share of the
// clock they take within the pace; searches meanwhile answer whole from the live copy
// and new changes still publish between steps; once the user is away a step takes the
// away budget, and the sweep ends.
TEST(TextIndex, APacedCompactionSweepsTheReplacedCopyInBoundedStepsBetweenPasses) {
  // A scheduler that keeps each booking's delay, run one booking at a time with the
  // pacer's clock moved on by it.
  std::deque<std::pair<double, std::function<void()>>> booked;
  double now = 0;    // the pacer's clock
  double built = 1;  // the index's own, for its rebuild spacing
  bool working = true;
  auto pacer = std::make_shared<engine::WorkPacer>(engine::WorkPacer::Pace{0.05, 2, 0.5}, [&] { return now; });
  pacer->userWorking([&] { return working; });
  auto index = TextIndex::make(
      BrowseIndex::defaultMaintainedKinds(),
      [&](double after, std::function<void()> job) { booked.emplace_back(after, std::move(job)); },
      [&] { return built; }, [](const std::string&) {});
  index->setPacer(pacer);
  auto data = std::make_shared<engine::InMemoryDataStore>();
  auto notes = std::make_shared<engine::InMemoryNotesStore>();
  std::vector<std::int64_t> ids;
  // A compaction takes as many changes as its floor (a change is a delta row and a
  // tombstone): one pass's worth of keys.
  const auto rows = static_cast<std::int64_t>(TextIndex::maxKeysPerPass);
  for (std::int64_t i = 0; i < rows; ++i)
    ids.push_back(notes->write("ledger line " + std::to_string(i), "why", "test", "note", "/", Instant(i + 1.0)));
  notes->setTextIndex(index);
  auto store = std::make_shared<HookedBrowseStore>();
  index->warm(data, notes, store);
  const auto step = [&] {
    auto [after, job] = std::move(booked.front());
    booked.pop_front();
    now += after;
    job();
    return after;
  };
  const auto found = [&](const std::string& term) {
    return index->browse(term, {TextKind::memory}, TextKind::memory, std::nullopt, {}, {}, 50, 0, std::nullopt)->total;
  };

  // The whole kind changed long after its load: the pass compacts it.
  built += TextIndex::rebuildSpacingSeconds;
  store->retireBatchesLeft = 40;  // each batch takes 20 ms of the pacer's clock
  std::vector<int> perStep;
  store->onRetireBatch = [&] {
    now += 0.02;
    ++perStep.back();
  };
  for (auto id : ids) index->changed(TextKey::memory(id));
  const double from = now;
  bool added = false;
  while (!booked.empty() && working) {
    perStep.push_back(0);
    step();
    ASSERT_EQ(found("ledger"), rows) << "searches answer whole while the old copy is swept";
    if (store->retireBatchesLeft < 30 && !added) {
      added = true;
      notes->write("fresh entry", "why", "test", "note", "/", Instant(99));
    }
    if (store->retireBatchesLeft <= 20) working = false;
  }
  EXPECT_EQ(found("fresh"), 1) << "a change made between steps is published before the sweep ends";
  const int most = *std::max_element(perStep.begin(), perStep.end());
  EXPECT_LE(most, 3);  // a 50 ms grant: 20 ms batches until it is spent
  EXPECT_GT(perStep.size(), 6u);
  const double sweptAtWork = static_cast<double>(40 - store->retireBatchesLeft) * 0.02;
  EXPECT_LE(sweptAtWork, 0.025 * (now - from) + 0.05 + 0.02) << "the sweep's share stays within the pace";
  EXPECT_EQ(index->retiresOwed(), (std::set<std::string>{"memory"}));

  // Away: after the wait booked while the user still worked, a step takes up to half a
  // second, so one step sweeps the rest.
  const auto atWork = perStep.size();
  const auto leftAway = static_cast<int>(store->retireBatchesLeft);
  while (!booked.empty()) {
    perStep.push_back(0);
    step();
  }
  EXPECT_EQ(store->retireBatchesLeft, 0);
  EXPECT_TRUE(index->retiresOwed().empty());
  EXPECT_EQ(*std::max_element(perStep.begin() + static_cast<std::ptrdiff_t>(atWork), perStep.end()), leftAway);
  EXPECT_EQ(found("ledger"), rows);
  notes->setTextIndex(nullptr);
}

TEST(TextIndex, AFailedKindRevertsWhileTheRestOfThePassPublishes) {
  Harness h;
  auto store = std::make_shared<HookedBrowseStore>();
  h.index->warm(h.data, h.notes, store);
  h.index->add({TextRow("k#1", TextKind::meeting, "", "", "", "standup notes", Instant(2), std::string("k"), {})},
               TextKey::meeting("k"));
  h.index->add({TextRow("m:1", TextKind::memory, "", "", "", "standup memory", Instant(2), std::nullopt, {})},
               TextKey::memory(1));
  store->failing = "meeting";
  h.queue.run();
  auto all = h.index->browse("standup", {TextKind::memory, TextKind::meeting}, std::nullopt, std::nullopt, {}, {}, 10, 0,
                             std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->byKind, (TextBrowse::Counts{{"memory", 1}, {"meeting", 0}}));
  EXPECT_NE(std::find_if(h.traces.begin(), h.traces.end(),
                         [](const std::string& t) { return t.find("browse index: meeting FAILED before its promote") == 0; }),
            h.traces.end());
}

TEST(TextIndex, UnmaintainedKindsAnswerNotReady) {
  ManualQueue q;
  std::vector<std::string> traces;
  auto index = TextIndex::make({TextKind::memory}, q.schedule(), nullptr, [&](const std::string& t) { traces.push_back(t); });
  index->warm(std::make_shared<engine::InMemoryDataStore>(), std::make_shared<engine::InMemoryNotesStore>());
  EXPECT_FALSE(index->browse("", {TextKind::memory, TextKind::meeting}, std::nullopt, std::nullopt, {}, {}, 10, 0, std::nullopt));
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.back().find("browse asked to COUNT [\"meeting\"]"), std::string::npos);
}

TEST(TextIndex, WarmsOnTheEncryptedStoreAndAColdReopenIsWarmingUntilLoaded) {
  testing::TempDir dir;
  const auto path = (dir / "truth.db").string();
  {
    auto data = std::make_shared<store::EncryptedDataStore>(path, std::nullopt, std::string("key"));
    data->notes().write("persisted browse words", "why", "test", "note", "/", Instant(5));
    ManualQueue q;
    auto index = TextIndex::make(BrowseIndex::defaultMaintainedKinds(), q.schedule());
    index->warm(data, data->notesStore(), std::make_shared<EncryptedBrowseStore>(*data));
    EXPECT_EQ(index->browse("persisted", {TextKind::memory}, TextKind::memory, std::nullopt, {}, {}, 10, 0, std::nullopt)->total, 1);
  }
  auto data = std::make_shared<store::EncryptedDataStore>(path, std::nullopt, std::string("key"));
  EncryptedBrowseStore browse(*data);
  EXPECT_EQ(browse.browseRange("memory", "persisted").terms, 1);  // the index persisted
  ManualQueue q;
  auto index = TextIndex::make(BrowseIndex::defaultMaintainedKinds(), q.schedule());
  EXPECT_FALSE(index->browse("persisted", {TextKind::memory}, TextKind::memory, std::nullopt, {}, {}, 10, 0, std::nullopt));
  index->warm(data, data->notesStore(), std::make_shared<EncryptedBrowseStore>(*data));
  EXPECT_EQ(index->browse("persisted", {TextKind::memory}, TextKind::memory, std::nullopt, {}, {}, 10, 0, std::nullopt)->total, 1);
}

// A reopened store whose index table holds a cell that cannot be read as its type (a
// kind's generation that is a word): the load reads on, the index is ready and serves
// every memory, and the row is noted for health.
TEST(TextIndex, AnUnreadableIndexRowDoesNotKeepTheLoadFromReadiness) {
  testing::TempDir dir;
  const auto path = (dir / "truth.db").string();
  {
    auto data = std::make_shared<store::EncryptedDataStore>(path, std::nullopt, std::string("key"));
    data->notes().write("persisted browse words", "why", "test", "note", "/", Instant(5));
    ManualQueue q;
    auto index = TextIndex::make(BrowseIndex::defaultMaintainedKinds(), q.schedule());
    index->warm(data, data->notesStore(), std::make_shared<EncryptedBrowseStore>(*data));
    data->db().write([](sql::Connection& c) { c.execute("UPDATE browse_gen SET gen = 'word' WHERE kind = 'memory'"); });
  }
  store::UnreadableRows::forget();
  auto data = std::make_shared<store::EncryptedDataStore>(path, std::nullopt, std::string("key"));
  ManualQueue q;
  auto index = TextIndex::make(BrowseIndex::defaultMaintainedKinds(), q.schedule());
  index->warm(data, data->notesStore(), std::make_shared<EncryptedBrowseStore>(*data));
  EXPECT_TRUE(index->isReady());
  const auto found = index->browse("persisted", {TextKind::memory}, TextKind::memory, std::nullopt, {}, {}, 10, 0, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 1);
  EXPECT_GT(store::UnreadableRows::count().rows, 0);
  store::UnreadableRows::forget();
}

}  // namespace
}  // namespace quorvan::recall
