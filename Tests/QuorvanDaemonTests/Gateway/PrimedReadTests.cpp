// The primed read around the primer: the prime gate restored on every exit, the
// session sighting and note scope, the serve ledger, the just-ended block, and the
// timing line with its clamped lanes, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "QuorvanDaemonTests/Gateway/QuietServeLedger.h"
#include "QuorvanDaemon/Gateway/Reads/PrimedRead.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/Recall/Candidate.h"

using namespace quorvan;
using namespace quorvan::daemon;
using namespace std::chrono_literals;

namespace {

// Serves arrive from concurrent primes, as they do from the gateway's workers.
struct Ledger final : quorvan::testing::QuietServeLedger {
  std::mutex lock;
  std::vector<std::vector<std::string>> served;
  bool fail = false;
  void serve(const std::optional<std::string>&, const std::optional<std::string>&, const std::vector<std::string>& ids,
             const std::optional<std::vector<std::string>>&, engine::Instant) override {
    if (fail) throw std::runtime_error("ledger locked");
    std::lock_guard<std::mutex> g(lock);
    served.push_back(ids);
  }
};

struct Rig {
  std::shared_ptr<engine::InMemoryDataStore> store = std::make_shared<engine::InMemoryDataStore>();
  std::shared_ptr<engine::InMemoryNotesStore> notes = std::make_shared<engine::InMemoryNotesStore>();
  std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
  std::shared_ptr<PrimeGate> gate = std::make_shared<PrimeGate>();
  std::atomic<std::int64_t> clockMs{0};
  std::chrono::milliseconds wordLaneTakes{0};
  bool wordLaneThrows = false;
  std::function<void()> insideWordLane;
  std::mutex lock;  // guards lines and the primer's recorded arguments
  std::vector<std::string> lines;
  std::optional<std::string> scopeSeen, sessionSeen;
  std::int64_t note = 0;

  Rig() { note = notes->write("deploy with the blue key", "why", "claude", "decision", "/", {}, engine::Instant(1000)); }

  PrimedRead read(bool withPrimer = true) {
    PrimedRead r;
    if (withPrimer) {
      auto p = std::make_shared<Primer>();
      p->reader = store;
      p->notesReader = notes;
      p->wordRank = [this](const std::string&, const std::vector<std::int64_t>&, const std::optional<std::string>& scope,
                           const std::optional<std::string>& session, engine::Instant, engine::DataReader&) {
        {
          std::lock_guard<std::mutex> g(lock);
          scopeSeen = scope;
          sessionSeen = session;
        }
        clockMs += wordLaneTakes.count();
        if (insideWordLane) insideWordLane();
        if (wordLaneThrows) throw std::runtime_error("store gone");
        engine::RankedCard card;
        card.id = "m:" + std::to_string(note);
        card.kind = engine::CandidateKind::note;
        card.score = 1;
        return std::vector<engine::RankedCard>{card};
      };
      r.primer = p;
    }
    r.recallServe = ledger;
    r.primeGate = gate;
    r.monotonic = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
    r.trace = [this](std::string_view channel, const std::function<std::string()>& line) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(std::string(channel) + ": " + line());
    };
    return r;
  }

  wire::ReadRequest::Primed prompt(std::string text, std::optional<std::string> session = std::nullopt) {
    wire::ReadRequest::Primed p;
    p.prompt = std::move(text);
    p.session = std::move(session);
    return p;
  }
};


}  // namespace

TEST(PrimedRead, GateIsRestoredOnEveryExit) {
  Rig rig;
  std::atomic<int> peak{0};
  rig.insideWordLane = [&] { peak = std::max(peak.load(), rig.gate->activeCount()); };
  auto ok = rig.read().handle(rig.prompt("deploy blue key"), engine::Instant(2000));
  ASSERT_NE(ok.as<wire::reply::Primed>(), nullptr) << wire::GatewayResponse::payload(ok);
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(rig.gate->activeCount(), 0);

  rig.wordLaneThrows = true;
  EXPECT_EQ(rig.read().handle(rig.prompt("deploy blue key"), engine::Instant(2000)),
            wire::GatewayResponse::failure("read failed: store gone"));
  EXPECT_EQ(rig.gate->activeCount(), 0);

  EXPECT_EQ(rig.read(false).handle(rig.prompt("deploy"), engine::Instant(2000)),
            wire::GatewayResponse(wire::reply::Unimplemented{"primed"}));
  EXPECT_EQ(rig.gate->activeCount(), 0);

  // Two overlapping primes, one failing: 2 in flight, 0 after.
  rig.wordLaneThrows = false;
  std::atomic<int> arrived{0};
  std::atomic<bool> release{false};
  rig.insideWordLane = [&] {
    ++arrived;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  auto read = rig.read();
  std::thread a([&] { read.handle(rig.prompt("deploy blue key"), engine::Instant(2000)); });
  std::thread b([&] { read.handle(rig.prompt("deploy blue key"), engine::Instant(2000)); });
  while (arrived < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.gate->activeCount(), 2);
  release = true;
  a.join();
  b.join();
  EXPECT_EQ(rig.gate->activeCount(), 0);
}

TEST(PrimedRead, SessionScopeLedgerAndJustEnded) {
  Rig rig;
  // No session: nothing sighted, no scope, no asking session.
  auto read = rig.read();
  auto first = read.handle(rig.prompt("deploy blue key"), engine::Instant(2000));
  ASSERT_NE(first.as<wire::reply::Primed>(), nullptr);
  EXPECT_EQ(rig.scopeSeen, std::nullopt);
  EXPECT_EQ(rig.sessionSeen, std::nullopt);
  EXPECT_EQ(rig.ledger->served, (std::vector<std::vector<std::string>>{{"m:" + std::to_string(rig.note)}}));

  // A session without a desk is the asking session, still without a scope.
  read.handle(rig.prompt("deploy blue key", "sess-9"), engine::Instant(2000));
  EXPECT_EQ(rig.sessionSeen, "sess-9");
  EXPECT_EQ(rig.scopeSeen, std::nullopt);

  // A failing ledger leaves the reply alone; a meeting that just ended rides along.
  rig.ledger->fail = true;
  wire::MeetingJustEnded meeting;
  meeting.key = "meeting:zoom:s1";
  read.justEnded = [&](const std::optional<std::string>&, const std::optional<std::string>&, engine::Instant) {
    rig.clockMs += 5;
    return std::optional<wire::MeetingJustEnded>(meeting);
  };
  auto withMeeting = read.handle(rig.prompt("deploy blue key"), engine::Instant(2000));
  const auto* primed = withMeeting.as<wire::reply::Primed>();
  ASSERT_NE(primed, nullptr);
  EXPECT_EQ(primed->cards.size(), 1u);
  ASSERT_TRUE(primed->justEnded);
  EXPECT_EQ(primed->justEnded->key, "meeting:zoom:s1");
  EXPECT_EQ(rig.lines, (std::vector<std::string>{"control: SLOW just-ended lane 5ms (floor 5ms, m:1540)"}));

  // A just-ended lane of 4 ms is not slow; an empty word lane serves nothing.
  rig.lines.clear();
  read.justEnded = [&](const std::optional<std::string>&, const std::optional<std::string>&, engine::Instant) {
    rig.clockMs += 4;
    return std::optional<wire::MeetingJustEnded>();
  };
  rig.ledger->fail = false;
  rig.ledger->served.clear();
  auto quiet = read.handle(rig.prompt("zzzz qqqq"), engine::Instant(2000));
  EXPECT_TRUE(rig.lines.empty());
}

TEST(PrimedRead, TimingLineForSlowPrimesAndPrimesThatAskForIds) {
  struct Case {
    std::string prompt;
    int takesMs;
    std::string expectedStart;  // empty: no line
  } cases[] = {
      {"deploy blue key", 40, ""},
      {"what was m:12 about", 40, "door: read.primed: wait=0ms serve=40ms"},
      {"deploy blue key", 60, "door: SLOW read.primed: wait=0ms serve=60ms"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.wordLaneTakes = std::chrono::milliseconds(c.takesMs);
    rig.read().handle(rig.prompt(c.prompt), engine::Instant(2000));
    if (c.expectedStart.empty()) {
      EXPECT_TRUE(rig.lines.empty()) << c.prompt;
    } else {
      ASSERT_EQ(rig.lines.size(), 1u) << c.prompt;
      EXPECT_EQ(rig.lines[0].rfind(c.expectedStart, 0), 0u) << rig.lines[0];
      EXPECT_NE(rig.lines[0].find(" cards=1 residual="), std::string::npos) << rig.lines[0];
    }
  }
}

TEST(PrimedRead, LanesAreClampedToTheTimeTheyBelongTo) {
  engine::ServeStamps stamps;
  {
    auto& s = stamps;
    s.addSight(30ms);
    s.addRecall(30ms);
    s.addIDFetch(4ms);
    s.addFingerprint(20ms, engine::FingerprintFallback::deadline, true);
    s.addFTS(engine::RecallTier::slice, 9ms);
    s.addChapters(9ms);
    s.addHydrate(9ms);
    s.addTrim(9ms);
    s.addJustEnded(2ms);
    s.addCards(3);
  }
  // serve 10 ms: recall counts as 10 and everything inside it is cut to fit.
  EXPECT_EQ(PrimedRead::primedLine(5ms, 10ms, stamps),
            "wait=5ms serve=10ms sight=5ms id-fetch=4ms trim=0ms fingerprint=6ms fell-back=deadline walled=0 "
            "fts-slice=0ms fts-title=0ms fts-note=0ms chapters=0ms rank-rest=0ms walls=0ms hydrate=0ms "
            "just-ended=0ms cards=3 residual=0ms");
  // serve 50 ms: 20 ms outside recall for trim and the just-ended lane, the rest residual.
  EXPECT_EQ(PrimedRead::primedLine(0ms, 50ms, stamps),
            "wait=0ms serve=50ms sight=0ms id-fetch=4ms trim=9ms fingerprint=20ms fell-back=deadline walled=0 "
            "fts-slice=6ms fts-title=0ms fts-note=0ms chapters=0ms rank-rest=0ms walls=0ms hydrate=0ms "
            "just-ended=2ms cards=3 residual=9ms");
  auto negative = PrimedRead::primedLine(-3ms, -1ms, engine::ServeStamps());
  EXPECT_EQ(negative.rfind("wait=0ms serve=0ms sight=0ms", 0), 0u);
  EXPECT_NE(negative.find("residual=0ms"), std::string::npos);
}
