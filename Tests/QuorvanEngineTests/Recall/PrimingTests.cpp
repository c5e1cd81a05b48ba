// The asked-id, word and fingerprint priming lanes, memory fingerprints and serve
// stamps.
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/Recall/PrimeFingerprintLane.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Recall/PrimeWordFloor.h"
#include "QuorvanEngineTests/Recall/ScriptedReader.h"

namespace quorvan::testing::recall {
namespace {

using Ids = std::vector<std::string>;

Ids idsOf(const std::vector<RankedCard>& cards) {
  Ids out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

std::string mid(std::int64_t id) { return "m:" + std::to_string(id); }

struct Notes {
  InMemoryNotesStore store;
  std::int64_t at(const std::string& path, const std::string& text = "kestrel launch") {
    return store.write(text, "", "w", "note", path, {}, std::nullopt, std::nullopt, std::nullopt, Instant(1));
  }
};

TEST(PrimeAskedIDs, ExistingInScopeFirstThree) {
  Notes n;
  const auto home = n.at("/home/x"), code = n.at("/code");
  const auto a = n.at("/"), b = n.at("/"), c = n.at("/");
  ScriptedReader r;
  const Tuning t;
  EXPECT_TRUE(PrimeAskedIDs::cards({999}, &n.store, std::nullopt, std::nullopt, Instant(0), t, r).empty());
  EXPECT_TRUE(PrimeAskedIDs::cards({a}, nullptr, std::nullopt, std::nullopt, Instant(0), t, r).empty());
  auto five = PrimeAskedIDs::cards({a, b, c, home, code}, &n.store, std::nullopt, std::nullopt, Instant(0), t, r);
  EXPECT_EQ(idsOf(five), (Ids{mid(a), mid(b), mid(c)}));
  EXPECT_EQ(five[0], (RankedCard{mid(a), CandidateKind::note, 0, {"asked for by id"}, std::nullopt}));
  auto scoped = PrimeAskedIDs::cards({home, code}, &n.store, std::string("/code/app"), std::nullopt, Instant(0), t, r);
  EXPECT_EQ(idsOf(scoped), (Ids{mid(code)}));
}

TEST(PrimeWordLane, MergeRules) {
  auto card = [](std::string id) { return RankedCard{std::move(id), CandidateKind::note, 1, {}, std::nullopt}; };
  std::vector<RankedCard> words;
  for (int i = 0; i < 9; ++i) words.push_back(card("w" + std::to_string(i)));
  EXPECT_EQ(PrimeWordLane::merged({}, words, 7).size(), 9u);  // no asked cards: no cap
  auto merged = PrimeWordLane::merged({card("w3")}, words, 7);
  EXPECT_EQ(idsOf(merged), (Ids{"w3", "w0", "w1", "w2", "w4", "w5", "w6"}));
}

TEST(PrimeWordLane, FloorScopeAndEchoGuard) {
  Notes n;
  const auto inScope = n.at("/code"), outOfScope = n.at("/home");
  ScriptedReader r;
  const Instant now(1'000'000);
  // Weighted note scores are x3, slice x1. Moment 5 ranks but does not hold the
  // prompt's rare word: the prime floor drops it.
  r.tierRows[RecallTier::slice] = {{1, 40}, {2, 30}, {3, 25}, {4, 20.5}, {5, 20.4}};
  r.momentWords = {{1, "Kestrel"}, {2, "kestrel launch"}, {3, "the kestrel"}, {4, "KESTREL"}, {5, "lunch plans"}};
  r.tierRows[RecallTier::note] = {{inScope, 10}, {outOfScope, 9}};
  r.times = {{1, Instant(now.seconds - 600)}, {2, Instant(now.seconds - 86400)}, {3, Instant(now.seconds - 86400)},
             {4, Instant(now.seconds - 86400)}};
  r.refs[3] = {"session:claude:me"};
  const Tuning t;

  auto open = PrimeWordLane::cards("kestrel", {}, r, &n.store, t, std::nullopt, std::nullopt, now);
  EXPECT_EQ(idsOf(open), (Ids{"1", "2", mid(inScope), mid(outOfScope), "3", "4"}));  // ties: moment keys first
  EXPECT_EQ(r.count("momentTimes"), 0u);  // no asking session: no guard

  auto walled = PrimeWordLane::cards("kestrel", {}, r, &n.store, t, std::string("/code/app"), std::string("me"), now);
  EXPECT_EQ(idsOf(walled), (Ids{"2", mid(inScope), "4"}));  // 1 is fresh, 3 names the asker

  auto withAsked = PrimeWordLane::cards("kestrel", {inScope}, r, &n.store, t, std::nullopt, std::nullopt, now);
  EXPECT_EQ(idsOf(withAsked), (Ids{mid(inScope), "1", "2", mid(outOfScope), "3", "4"}));
  EXPECT_EQ(withAsked[0].why, (Ids{"asked for by id"}));

  EXPECT_TRUE(PrimeWordLane::cards("", {}, r, &n.store, t, std::nullopt, std::nullopt, now).empty());
  r.failing = "recallMatches";
  EXPECT_THROW(PrimeWordLane::cards("kestrel", {}, r, &n.store, t, std::nullopt, std::nullopt, now), std::runtime_error);
}

TEST(PrimeWordFloor, RareWordsAndTheShareACardMustHold) {
  ScriptedReader r;
  const Tuning t;
  // Common English words are never rare; on a small store every other word is.
  EXPECT_EQ(PrimeWordFloor::rareWords("the weekly project update meeting", r, t), Ids{});
  EXPECT_EQ(PrimeWordFloor::rareWords("deploy Zephyr DEPLOY", r, t), (Ids{"deploy", "zephyr"}));
  // On a store large enough to count, a word in more than 2% of its documents is not.
  r.documents = {{RecallTier::note, 5000}, {RecallTier::slice, 5000}};
  r.termDocuments = {{"deploy", 900}, {"zephyr", 3}};  // counted once per tier
  EXPECT_EQ(PrimeWordFloor::rareWords("deploy zephyr", r, t), Ids{"zephyr"});

  r.documents.clear();
  r.momentWords = {{1, "zephyr kiln"}, {2, "zephyr"}, {3, "nothing here"}};
  auto card = [](std::string id) { return RankedCard{std::move(id), CandidateKind::moment, 1, {}, std::nullopt}; };
  const std::vector<RankedCard> cards{card("1"), card("2"), card("3"), card("4")};  // 4 cannot be read
  EXPECT_EQ(idsOf(PrimeWordFloor::kept("zephyr kiln", cards, r, nullptr, t)), (Ids{"1", "2"}));  // half is enough
  EXPECT_EQ(idsOf(PrimeWordFloor::kept("zephyr kiln quasar", cards, r, nullptr, t)), Ids{"1"});
  EXPECT_TRUE(PrimeWordFloor::kept("team meeting", cards, r, nullptr, t).empty());
}

std::vector<float> unit(std::size_t axis, float scale = 1) {
  std::vector<float> v(MemoryFingerprints::width, 0);
  v[axis] = scale;
  return v;
}

TEST(MemoryFingerprints, LoadPutDropAndNearest) {
  auto f = MemoryFingerprints::make();
  f->load({});
  EXPECT_TRUE(f->isLoaded());
  EXPECT_FALSE(f->canAnswer());
  f->load({{1, unit(0)}, {1, unit(1)}, {2, std::vector<float>(767, 1)}, {3, unit(1, 0.5)}});
  EXPECT_EQ(f->count(), 2);
  EXPECT_EQ(f->nearest(unit(0), 5), (std::vector<MemoryFingerprints::Neighbour>{{1, 1.0}, {3, 0.0}}));
  f->put(5, unit(2, 0.25));
  f->put(6, unit(2, 0.25));
  f->drop(1);  // the last row (6) moves into row 0
  auto all = f->nearest(unit(2), 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].note, 5);  // equal scores: smaller id first
  EXPECT_EQ(all[1].note, 6);
  EXPECT_EQ(all[2].note, 3);
  EXPECT_TRUE(f->nearest(unit(2), 0).empty());
  EXPECT_TRUE(f->nearest(std::vector<float>(10, 1), 3).empty());
}

// The vectors are kept as bytes: on embedding-like vectors (unit length, every
// component small) the cosines stay within a hair of the exact ones and the order of
// two notes a hundredth apart holds; a vector with a non-finite component scores zero.
TEST(MemoryFingerprints, ByteVectorsKeepTheCosinesAndTheirOrder) {
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  auto embedding = [&] {
    std::vector<float> v(MemoryFingerprints::width);
    double sum = 0;
    for (auto& x : v) {
      x = normal(rng);
      sum += double{x} * x;
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(sum));
    return v;
  };
  auto mix = [](const std::vector<float>& a, const std::vector<float>& b, double t) {
    std::vector<float> v(a.size());
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      v[i] = static_cast<float>(t * a[i] + (1 - t) * b[i]);
      sum += double{v[i]} * v[i];
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(sum));
    return v;
  };
  auto exact = [](const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d += double{a[i]} * b[i];
    return d;
  };
  const auto query = embedding();
  const auto other = embedding();
  // Notes 1..4 at cosines about 0.90, 0.89, 0.50 and 0.49 from the query.
  const std::vector<std::vector<float>> notes{mix(query, other, 0.70), mix(query, other, 0.685),
                                              mix(query, other, 0.33), mix(query, other, 0.32)};
  auto f = MemoryFingerprints::make();
  f->load({{1, notes[0]}, {2, notes[1]}, {3, notes[2]}, {4, notes[3]}});
  std::vector<float> broken = embedding();
  broken[17] = std::numeric_limits<float>::quiet_NaN();
  f->put(5, broken);
  const auto found = f->nearest(query, 5);
  ASSERT_EQ(found.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(found[i].note, static_cast<std::int64_t>(i + 1));
    EXPECT_NEAR(found[i].cosine, exact(query, notes[i]), 0.005) << "note " << i + 1;
  }
  EXPECT_EQ(found[4], (MemoryFingerprints::Neighbour{5, 0.0}));
}

TEST(MemoryFingerprints, NoticesQueueAndWorker) {
  auto f = MemoryFingerprints::make();
  f->load({{5, unit(0)}});
  f->changed(TextKey::moment(5));
  EXPECT_EQ(f->count(), 1);
  f->changed(TextKey::memory(5));
  EXPECT_EQ(f->count(), 0);
  EXPECT_EQ(f->pending(), (std::vector<std::int64_t>{5}));
  f->queue({7, 6});
  EXPECT_EQ(f->pending(), (std::vector<std::int64_t>{5, 6, 7}));
  f->deleteKey(TextKey::memory(6));
  EXPECT_EQ(f->pending(), (std::vector<std::int64_t>{5, 7}));

  std::vector<std::int64_t> filled;
  f->drain([&](std::int64_t id) {
    filled.push_back(id);
    return id == 7 ? MemoryFingerprints::Fill::failed() : MemoryFingerprints::Fill::written(unit(1));
  });
  EXPECT_EQ(filled, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(f->pending(), (std::vector<std::int64_t>{7}));  // failed: back in the queue, worker stopped
  EXPECT_FALSE(f->isDraining());
  EXPECT_EQ(f->count(), 1);

  // A note changed while its fill runs is not stored with the stale vector, and is
  // filled again.
  int round = 0;
  f->drain([&](std::int64_t) {
    if (++round == 1) {
      f->changed(TextKey::memory(7));
      return MemoryFingerprints::Fill::written(unit(3));
    }
    return MemoryFingerprints::Fill::written(unit(4));
  });
  EXPECT_EQ(round, 2);
  EXPECT_EQ(f->nearest(unit(3), 5).front().cosine, 0.0);  // the stale vector was dropped
  EXPECT_EQ(f->nearest(unit(4), 5).front(), (MemoryFingerprints::Neighbour{7, 1.0}));
  EXPECT_TRUE(f->pending().empty());
  // One deleted while its fill runs is not stored at all.
  f->queue({8});
  f->drain([&](std::int64_t id) {
    f->deleteKey(TextKey::memory(id));
    return MemoryFingerprints::Fill::written(unit(5));
  });
  EXPECT_EQ(f->count(), 2);
  EXPECT_TRUE(f->pending().empty());

  // queue of notes that already have vectors starts nothing.
  std::atomic<int> calls = 0;
  f->startWorker([&](std::int64_t) {
    ++calls;
    return MemoryFingerprints::Fill::gone();
  });
  f->queue({5});
  EXPECT_FALSE(f->isDraining());
  EXPECT_EQ(calls.load(), 0);
}

// The queue holds each waiting note once, smallest id first, however the ids come: in
// order (a new memory), out of order or again (a store's list, an edit), and taken out
// from anywhere (a delete). What already has a vector is never queued by a list.
TEST(MemoryFingerprints, TheQueueKeepsEachNoteOnceInIdOrder) {
  struct Step {
    const char* what;
    std::function<void(MemoryFingerprints&)> act;
    std::vector<std::int64_t> pending;
  };
  auto f = MemoryFingerprints::make();
  f->load({{4, unit(0)}});
  const std::vector<Step> steps = {
      {"ids in order go on the end", [](auto& q) { q.queue({10, 20, 30}); }, {10, 20, 30}},
      {"one already queued is not queued twice", [](auto& q) { q.queue({20, 30, 20}); }, {10, 20, 30}},
      {"smaller and middle ids find their places", [](auto& q) { q.queue({25, 1, 15}); }, {1, 10, 15, 20, 25, 30}},
      {"a note with a vector is left out of a list", [](auto& q) { q.queue({4}); }, {1, 10, 15, 20, 25, 30}},
      {"a changed memory is queued again once", [](auto& q) {
         q.changed(TextKey::memory(15));
         q.changed(TextKey::memory(40));
       }, {1, 10, 15, 20, 25, 30, 40}},
      {"a changed memory that had a vector loses it and waits", [](auto& q) { q.changed(TextKey::memory(4)); },
       {1, 4, 10, 15, 20, 25, 30, 40}},
      {"a moment's change queues nothing", [](auto& q) { q.changed(TextKey::moment(2)); },
       {1, 4, 10, 15, 20, 25, 30, 40}},
      {"deletes take the first, a middle, the last and one never queued", [](auto& q) {
         for (std::int64_t id : {1, 20, 40, 99}) q.deleteKey(TextKey::memory(id));
       }, {4, 10, 15, 25, 30}},
  };
  for (const auto& s : steps) {
    s.act(*f);
    EXPECT_EQ(f->pending(), s.pending) << s.what;
  }
  std::vector<std::int64_t> filled;
  f->drain([&](std::int64_t id) {
    filled.push_back(id);
    return MemoryFingerprints::Fill::gone();
  });
  EXPECT_EQ(filled, (std::vector<std::int64_t>{4, 10, 15, 25, 30})) << "the worker takes the smallest first";
  EXPECT_TRUE(f->pending().empty());
}

TEST(MemoryFingerprints, BackgroundWorkerFillsQueuedNotes) {
  auto f = MemoryFingerprints::make();
  f->load({});
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  f->startWorker([&](std::int64_t id) {
    std::lock_guard<std::mutex> g(m);
    ++done;
    cv.notify_all();
    return MemoryFingerprints::Fill::written(unit(static_cast<std::size_t>(id)));
  });
  f->queue({1, 2, 3});
  std::unique_lock<std::mutex> lk(m);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return done == 3; }));
  lk.unlock();
  for (int i = 0; i < 60000 && (f->isDraining() || f->count() < 3); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(f->count(), 3);
}

TEST(PrimeFingerprintLane, FloorsScopeAndAsked) {
  Notes n;
  const auto home = n.at("/home"), code = n.at("/code");
  ScriptedReader r;
  const Tuning t;
  auto f = MemoryFingerprints::make();
  const auto q = unit(0);
  auto lane = [&](std::vector<std::int64_t> asked, std::optional<std::string> scope) {
    return PrimeFingerprintLane::cards(q, asked, *f, r, &n.store, t, scope, std::nullopt, Instant(0));
  };
  f->load({});
  EXPECT_EQ(lane({code}, std::nullopt), FingerprintAnswer::fellBack(FingerprintFallback::empty));
  f->load({{home, unit(0, 0.59f)}});
  EXPECT_EQ(lane({}, std::nullopt), FingerprintAnswer::fellBack(FingerprintFallback::floor));
  f->load({{home, unit(0, 0.6f)}, {code, unit(0, 0.9f)}});
  auto all = lane({}, std::nullopt);
  ASSERT_TRUE(all.cards());
  EXPECT_EQ(idsOf(*all.cards()), (Ids{mid(code), mid(home)}));
  EXPECT_EQ((*all.cards())[0].why, (Ids{"by meaning"}));

  // The walled count rides on the answer: the lane runs on another thread than the serve.
  f->load({{home, unit(0, 0.9f)}});
  auto walled = lane({}, std::string("/code"));
  ASSERT_TRUE(walled.cards());
  EXPECT_TRUE(walled.cards()->empty());
  EXPECT_EQ(walled.walled, 1);

  f->load({{home, unit(0, 0.6f)}, {code, unit(0, 0.9f)}});
  auto asked = lane({home}, std::nullopt);
  ASSERT_TRUE(asked.cards());
  EXPECT_EQ(idsOf(*asked.cards()), (Ids{mid(home), mid(code)}));
  EXPECT_EQ((*asked.cards())[0].score, 0);

  Note note;
  note.text = "Deploy with care";
  EXPECT_EQ(PrimeFingerprintLane::document(note), "Deploy with care");
  note.title = "Release";
  EXPECT_EQ(PrimeFingerprintLane::document(note), "Release\n\nDeploy with care");
}

TEST(ServeStamps, AddersFlagsAndMillis) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  EXPECT_EQ(ServeStamps::wholeMillis(nanoseconds(1'999'900)), 1);
  EXPECT_EQ(ServeStamps::wholeMillis(nanoseconds(-5)), 0);
  EXPECT_EQ(ServeStamps::wholeMillis(std::chrono::seconds(2) + milliseconds(5)), 2005);
  ServeStamps s;
  s.addFingerprint(milliseconds(1), FingerprintFallback::floor, true);
  s.addFingerprint(milliseconds(1), std::nullopt, false);
  EXPECT_TRUE(s.fingerprintAsked());
  EXPECT_TRUE(s.fingerprintRan());
  EXPECT_EQ(s.fingerprintFallback(), std::nullopt);
  EXPECT_EQ(s.fingerprint(), milliseconds(2));
  s.addShortcut(milliseconds(3));
  EXPECT_TRUE(s.shortcutRan());
  std::thread a([&] { s.addFTS(RecallTier::slice, milliseconds(10)); });
  std::thread b([&] { s.addFTS(RecallTier::slice, milliseconds(10)); });
  a.join();
  b.join();
  EXPECT_EQ(s.ftsSlice(), milliseconds(20));
  for (auto f : {FingerprintFallback::deadline, FingerprintFallback::down, FingerprintFallback::empty,
                 FingerprintFallback::floor, FingerprintFallback::store}) {
    EXPECT_EQ(FingerprintFallbacks::fromRawValue(FingerprintFallbacks::rawValue(f)), f);
  }
  EXPECT_EQ(FingerprintFallbacks::fromRawValue("Floor"), std::nullopt);
}

// The worker is owned: close() waits for the note in hand, then no fill runs again.
TEST(MemoryFingerprints, CloseJoinsTheWorkerAfterTheNoteInHand) {
  auto f = MemoryFingerprints::make();
  f->load({});
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> fills = 0;
  f->startWorker([&](std::int64_t id) {
    if (++fills == 1) {
      entered.set_value();
      released.wait();
    }
    return MemoryFingerprints::Fill::written(unit(static_cast<std::size_t>(id)));
  });
  f->queue({1, 2, 3});
  entered.get_future().wait();
  std::atomic<bool> closed = false;
  std::thread closer([&] {
    f->close();
    closed = true;
  });
  for (int i = 0; i < 5000 && !f->isClosed(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
  EXPECT_TRUE(f->isClosed());
  EXPECT_FALSE(closed.load());  // still waiting for the fill in hand
  release.set_value();
  closer.join();
  EXPECT_EQ(fills.load(), 1);
  EXPECT_EQ(f->count(), 1);
  EXPECT_EQ(f->pending(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_FALSE(f->isDraining());
  f->queue({4});  // nothing runs after close
  EXPECT_EQ(fills.load(), 1);
  f->close();     // twice is harmless
}

}  // namespace
}  // namespace quorvan::testing::recall

namespace quorvan::testing::recall {
namespace {

// A store whose full-text reads take 2 ms each.
struct SlowReader : ScriptedReader {
  std::vector<RecallMatch> recallMatches(RecallTier tier, const Match& m, std::int64_t limit,
                                         const TimeWindow& window) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return ScriptedReader::recallMatches(tier, m, limit, window);
  }
};

TEST(PrimeWordLane, StepsReportTheirTimeToTheBoundServe) {
  SlowReader r;
  r.tierRows[RecallTier::slice] = {{1, 40}};
  r.times[1] = Instant(0);
  r.momentWords[1] = "kestrel";
  InMemoryNotesStore notes;
  const auto asked = notes.write("named", "", "w", Instant(1));
  auto stamps = std::make_shared<ServeStamps>();
  std::vector<RankedCard> cards;
  {
    ServeStamps::Bind bind(stamps);
    cards = PrimeWordLane::cards("kestrel", {asked}, r, &notes, Tuning(), std::nullopt, std::string("s"), Instant(1e6));
  }
  EXPECT_EQ(cards.size(), 2u);
  using std::chrono::milliseconds;
  EXPECT_GE(stamps->ftsSlice(), milliseconds(2));
  EXPECT_GE(stamps->ftsTitle(), milliseconds(2));
  EXPECT_GE(stamps->ftsNote(), milliseconds(2));
  EXPECT_GT(stamps->idFetch().count(), 0);
  EXPECT_GT(stamps->walls().count(), 0);

  // Outside a serve nothing is recorded and nothing fails.
  const auto before = stamps->ftsSlice();
  EXPECT_EQ(PrimeWordLane::cards("kestrel", {}, r, &notes, Tuning(), std::nullopt, std::nullopt, Instant(1e6)).size(), 1u);
  EXPECT_EQ(stamps->ftsSlice(), before);
}

}  // namespace
}  // namespace quorvan::testing::recall
