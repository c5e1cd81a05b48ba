// While setup is unfinished the daemon captures nothing, and an agent asking the read
// door is told so instead of "No matches" or "Nothing recorded"; whatever the store does
// hold (a memory filed before setup was finished) is still answered, and every other
// state of the daemon keeps the plain empty answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemonTests/Gateway/GatewayFixture.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::testing {
namespace {

using wire::ReadRequest;

struct GatedCase {
  const char* name;
  std::optional<std::string> health;  // the daemon's health verdict (none: healthy)
  bool holdsACard;                    // the search finds one card
  bool toldSetupUnfinished;           // the answer is the setup sentence
};

std::string gatedText(const wire::GatewayResponse& r) {
  if (const auto* t = std::get_if<wire::reply::Text>(&r.value)) return t->value;
  if (const auto* c = std::get_if<wire::reply::Cards>(&r.value)) return "cards:" + std::to_string(c->value.size());
  if (const auto* p = std::get_if<wire::reply::Primed>(&r.value)) return "cards:" + std::to_string(p->cards.size());
  return "other";
}

// The prompt hook's read: one memory card, or none.
struct PrimedStandIn final : daemon::SecondReads {
  bool holdsACard = false;
  Reply primed(const wire::ReadRequest::Primed&, Instant) override {
    wire::reply::Primed out;
    if (holdsACard) out.cards.push_back(wire::PrimeCard{});
    return out;
  }
};

TEST(GatewayGatedAnswers, SearchGrepDayAndHookSaySetupIsUnfinishedOnlyWhileItIs) {
  const std::string unfinished(grants::GrantGate::setupUnfinishedReason);
  const std::string sentence(daemon::GatewayRead::notRecordingYet);
  const std::vector<GatedCase> cases = {
      {"setup unfinished, nothing found", unfinished, false, true},
      {"setup unfinished, a memory found", unfinished, true, false},
      {"healthy, nothing found", std::nullopt, false, false},
      {"paused, nothing found", std::string("recording paused (resumes 3:00 PM)"), false, false},
      {"screen recording missing", std::string("Screen Recording not granted"), false, false},
      {"the sentence's words in another reason", "unhealthy: " + unfinished, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayFixture g;
    daemon::GatewayRead read;
    read.reader = g.store;
    read.notesReader = g.store->notesStore();
    read.healthVerdict = [&c] { return c.health; };
    auto ranked = [&c] {
      std::vector<engine::RankedCard> out;
      if (c.holdsACard) out.push_back(engine::RankedCard{"note-1", engine::CandidateKind::note, 1.0, {}, {}});
      return out;
    };
    read.rank = [ranked](const std::string&, engine::Instant, engine::DataReader&, engine::TimeWindow) {
      return ranked();
    };
    read.keywordRank = [ranked](const std::string&, engine::DataReader&, engine::TimeWindow) { return ranked(); };
    read.hydrate = [](const engine::RankedCard& r, const std::string&) {
      wire::Card card;
      card.kind = "note";
      card.id = r.id;
      return std::optional<wire::Card>(card);
    };
    auto primedReads = std::make_shared<PrimedStandIn>();
    primedReads->holdsACard = c.holdsACard;
    read.second = primedReads;
    const engine::Instant now(g.now);
    const auto search = gatedText(read.handle(ReadRequest{ReadRequest::Recall{"ibex", {}, {}}}, now));
    const auto grep = gatedText(read.handle(ReadRequest{ReadRequest::Grep{"ibex", {}, {}}}, now));
    const auto day = gatedText(read.handle(ReadRequest{ReadRequest::GetDay{"2026-01-05"}}, now));
    const auto dayCard = gatedText(read.handle(ReadRequest{ReadRequest::DayCard{"2026-01-05"}}, now));
    ReadRequest::Primed prompt;
    prompt.prompt = "what did I change in the importer";
    const auto hook = gatedText(read.serve(ReadRequest{prompt}, now));
    if (c.toldSetupUnfinished) {
      EXPECT_EQ(search, sentence);
      EXPECT_EQ(grep, sentence);
      EXPECT_EQ(hook, sentence);
    } else {
      EXPECT_EQ(search, c.holdsACard ? "cards:1" : "cards:0");
      EXPECT_EQ(grep, c.holdsACard ? "cards:1" : "cards:0");
      EXPECT_EQ(hook, c.holdsACard ? "cards:1" : "cards:0");
    }
    // The store holds no chapter and no day: the day reads are empty in every case.
    const bool dayTold = c.health == unfinished;
    EXPECT_EQ(day, dayTold ? sentence : "Nothing recorded on 2026-01-05.");
    EXPECT_EQ(dayCard, dayTold ? sentence : "Nothing recorded on 2026-01-05.");
  }
}

}  // namespace
}  // namespace quorvan::testing
