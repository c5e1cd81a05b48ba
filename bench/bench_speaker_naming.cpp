// Naming a two-hour meeting with eight far-end speakers: a row every six seconds with
// word timings, a glow stamp every second, one voice bucket per speaker, a roster of
// tiles and a roster source to snap against. Measures the naming itself (the rows'
// speakers are blanked again, untimed, between iterations).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/SpeakerNamingHierarchy.h"
#include "QuorvanEngine/Transcribe/VoiceRecut.h"

namespace {

using namespace quorvan::engine;

class Roster final : public MeetingRosterSource {
 public:
  std::vector<RosterName> names;
  std::vector<RosterName> roster(const std::string&) const override { return names; }
};

void BM_NameTwoHourMeetingEightSpeakers(benchmark::State& state) {
  constexpr double T = 1'700'000'000;
  const std::string meeting = "meeting:zoom:bench";
  const std::vector<std::string> people{"Ana Ruiz", "Ben Ode",  "Cy Park",   "Dee Holm",
                                        "Eli Marsh", "Fay Lund", "Gus Brandt", "Hal Ng"};
  InMemoryDataStore store;
  auto roster = std::make_shared<Roster>();
  store.addSelfName("Me Self");
  store.startSegment(meeting, "them", 0, T, 0);
  store.appendNameSighting(meeting, "Me Self", Instant(T), NameSightingSource::tile);
  for (const auto& p : people) {
    store.appendNameSighting(meeting, p, Instant(T), NameSightingSource::tile);
    roster->names.push_back({p, 10, {"tile"}});
  }
  std::vector<TimedUtteranceLine> lines;
  std::vector<VoiceBucket> buckets(people.size());
  for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i].id = "S" + std::to_string(i);
  for (int k = 0; k < 1200; ++k) {
    const double at = T + 6.0 * k;
    const std::size_t who = static_cast<std::size_t>(k / 3) % people.size();  // turns of three lines
    std::vector<WordStamp> words;
    for (int w = 0; w < 10; ++w) words.push_back({Instant(at + 0.5 * w), Instant(at + 0.5 * w + 0.4)});
    lines.push_back({"line", std::nullopt, Instant(at), words});
    buckets[who].spans.push_back({Instant(at), Instant(at + 6)});
    for (int s = 0; s < 6; ++s) store.appendGlowStamp(meeting, Instant(at + s + 0.5), people[who]);
  }
  store.replaceUtterances(meeting, "them", 0, lines);
  const auto rows = store.themBucketRows(meeting);
  const auto words = store.themWordStamps(meeting);
  std::vector<RowBucket> rowBucket;
  std::vector<SpeakerAssignment> blanks;
  for (const auto& r : rows) {
    const auto& w = words.at(r.rowid);
    rowBucket.push_back({r.rowid, VoiceRecut::majorityBucket(w.front().start, w.back().end, buckets)});
    blanks.push_back({r.rowid, std::nullopt});
  }
  const SpeakerNamingHierarchy naming(store, roster, StoreWriteHop::inlineHop());
  std::int64_t named = 0;
  for (auto _ : state) {
    const auto counts = naming(meeting, buckets, rows, words, rowBucket, false);
    named = counts ? counts->named : -1;
    state.PauseTiming();
    store.setUtteranceSpeakers(meeting, blanks);
    state.ResumeTiming();
  }
  state.counters["rows_named"] = static_cast<double>(named);
  state.SetLabel("1200 rows, 7200 glow stamps, 8 voices");
}
BENCHMARK(BM_NameTwoHourMeetingEightSpeakers)->Unit(benchmark::kMillisecond);

}  // namespace
