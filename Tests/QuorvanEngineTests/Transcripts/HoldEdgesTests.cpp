// The edges of the holds the user chooses, as the agents' lines meet them: a line is
// judged by when it was written, never by when a poll reads it. Lines just before a
// Pause, inside it, just before and after its end, across a restart in its middle, and
// around the terms receipt away for 3 s; read by polls 5 s apart, and by one poll long
// after everything was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/HoldSources.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Transcripts/HeldLines.h"
#include "QuorvanEngine/Transcripts/PausedAgentLines.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using namespace testing;

constexpr double kT0 = 1'800'000'000;

// "2027-01-15T08:00:00.300Z": the agents stamp their lines to the millisecond.
std::string isoMillis(double at) {
  const auto whole = static_cast<std::time_t>(std::floor(at));
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(std::lround((at - std::floor(at)) * 1000)) % 1000);
  return out;
}
std::string claudeLine(double at, const std::string& text) {
  return R"({"type":"user","timestamp":")" + isoMillis(kT0 + at) + R"(","cwd":"/w","message":{"content":")" + text +
         "\"}}\n";
}
std::string codexLine(double at, const std::string& text) {
  return R"({"type":"event_msg","timestamp":")" + isoMillis(kT0 + at) +
         R"(","payload":{"type":"user_message","message":")" + text + "\"}}\n";
}

// One daemon's life over a store: its tailer, loop, pause and terms switches, and the
// timeline, read back from the store as the daemon's boot does.
struct Life {
  double& now;
  std::shared_ptr<DataStore> data;
  HopQueue applyQ, commitQ;
  std::shared_ptr<CaptureSwitch> pause;
  std::shared_ptr<CaptureSwitch> terms = std::make_shared<CaptureSwitch>(false, 0);
  std::shared_ptr<HoldTimeline> timeline;
  std::shared_ptr<TranscriptTailer> tailer;
  std::shared_ptr<TranscriptWriter> writer;
  std::unique_ptr<TranscriptLoop> loop;

  Life(double& clock, std::shared_ptr<DataStore> store, std::shared_ptr<FixtureTranscriptSource> source, bool paused,
       std::int64_t seq)
      : now(clock), data(std::move(store)), pause(std::make_shared<CaptureSwitch>(paused, 0)) {
    timeline = std::make_shared<HoldTimeline>(
        [d = data](const std::string& text) {
          d->putSetting(std::string(HoldTimeline::settingsKey), text);
          return true;
        },
        [this] { return now; });
    timeline->restore(data->setting(std::string(HoldTimeline::settingsKey)));
    if (paused) timeline->begin(ChosenHold::pause);
    pause->onEdge([t = timeline](bool on) { on ? t->begin(ChosenHold::pause) : t->end(ChosenHold::pause); });
    terms->onEdge([t = timeline](bool on) { on ? t->begin(ChosenHold::terms) : t->end(ChosenHold::terms); });
    tailer = std::make_shared<TranscriptTailer>(source, TranscriptTailer::shippedReadLimit,
                                                TranscriptTailer::shippedRereadBytesPerPoll, std::nullopt,
                                                [this] { return now; });
    writer = std::make_shared<TranscriptWriter>(
        Gate{std::make_shared<TableIdentityPolicy>(), std::make_shared<WordContentPolicy>()},
        std::make_shared<MomentStore>(data), std::make_shared<SeqWell>(seq), TranscriptWriter::shippedAppNames());
    auto halt = std::make_shared<HaltUnion>(std::vector<std::shared_ptr<const HaltSignal>>{
        HoldSources::tagged(HoldSource::pause, pause), HoldSources::tagged(HoldSource::terms, terms)});
    loop = std::make_unique<TranscriptLoop>(tailer, writer, applyQ.hop(), commitQ.hop(), halt, true,
                                            TranscriptLoop::shippedProfiles([this] { return now; }),
                                            TranscriptLoop::shippedTitles());
    loop->judgeBy(timeline);
  }
  void tick() {
    loop->tick();
    applyQ.drain();
    commitQ.drain();
  }
};

struct Event {
  enum Kind { line, pause, resume, termsGone, termsBack, restart } kind;
  double at;
  std::string word;  // a line's word; the line is stored exactly when `stored`
  bool stored = false;
};

TEST(HoldEdges, EachLineIsJudgedByWhenItWasWrittenHoweverLateItIsRead) {
  const double P = 100, R = 200, A = 300, B = 303;  // Pause, its end, the receipt away, back
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  auto pauseLines = [&](bool restartMidway) {
    std::vector<Event> e = {
        {Event::line, P - 2, "twobefore", true},     {Event::line, P - 0.3, "justbefore", true},
        {Event::pause, P, ""},                       {Event::line, P + 0.5, "justafterpause", false},
        {Event::line, (P + R) / 2, "middle", false}, {Event::line, R - 1, "lastsecond", false},
        {Event::resume, R, ""},                      {Event::line, R + 0.5, "justafterresume", true},
    };
    if (restartMidway) e.push_back({Event::restart, (P + R) / 2 + 10, ""});
    return e;
  };
  const std::vector<Case> cases = {
      {"a pause, resumed", pauseLines(false)},
      {"a daemon restarted in the middle of a pause", pauseLines(true)},
      {"the terms receipt away 3 s",
       {{Event::line, A - 1, "beforeaway", true},
        {Event::termsGone, A, ""},
        {Event::line, A + 1, "whileaway", false},
        {Event::line, A + 2.5, "endofaway", false},
        {Event::termsBack, B, ""},
        {Event::line, B + 1, "onesecondback", true},
        {Event::line, B + 5, "fivesecondsback", true}}},
  };
  for (const auto& c : cases) {
    for (const double pace : {5.0, 0.0}) {  // 0: one poll, after everything
      SCOPED_TRACE(std::string(c.name) + (pace > 0 ? ", polls 5 s apart" : ", read once, late"));
      PausedAgentLines::forget();
      double now = kT0;
      auto data = std::make_shared<InMemoryDataStore>();
      auto source = std::make_shared<FixtureTranscriptSource>();
      const auto born = static_cast<std::int64_t>(kT0 - 3600);
      source->add("claude", "c", "/claude.jsonl", "", born, born);
      source->add("codex", "x", "/codex.jsonl", "", born, born);
      auto life = std::make_unique<Life>(now, data, source, false, 1);
      life->tick();  // both enrolled at their end

      std::vector<Event> events = c.events;
      std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
      const double last = events.back().at + 10;
      double nextPoll = pace;
      std::int64_t seq = 1000;
      auto pollUntil = [&](double t) {
        if (pace <= 0) return;
        while (nextPoll <= t) {
          now = kT0 + nextPoll;
          life->tick();
          nextPoll += pace;
        }
      };
      for (const auto& e : events) {
        pollUntil(e.at);
        now = kT0 + e.at;
        const auto mtime = static_cast<std::int64_t>(now);
        switch (e.kind) {
          case Event::line:
            source->append("/claude.jsonl", claudeLine(e.at, e.word + "claude"), mtime);
            source->append("/codex.jsonl", codexLine(e.at, e.word + "codex"), mtime);
            break;
          case Event::pause:
            life->pause->pause();
            break;
          case Event::resume:
            life->pause->resume(now);
            break;
          case Event::termsGone:
            life->terms->pause();
            break;
          case Event::termsBack:
            life->terms->resume(now);
            break;
          case Event::restart:
            life.reset();
            life = std::make_unique<Life>(now, data, source, true, seq += 1000);
            break;
        }
      }
      pollUntil(last);
      now = kT0 + last + 60;
      life->tick();
      life->tick();

      std::string stored;
      for (const auto& m : data->moments()) stored += data->text(m.id).value_or("") + "\n";
      std::int64_t inside = 0;
      for (const auto& e : events) {
        if (e.kind != Event::line) continue;
        for (const std::string agent : {"claude", "codex"}) {
          const auto said = "User: " + e.word + agent + "\n";
          const auto times = [&] {
            std::size_t n = 0;
            for (auto at = stored.find(said); at != std::string::npos; at = stored.find(said, at + 1)) ++n;
            return n;
          }();
          EXPECT_EQ(times, e.stored ? 1u : 0u) << e.word << agent << " (at " << e.at << ")";
          if (!e.stored) ++inside;
        }
      }
      // Counted once each, under its hold, and where a restart finds the count.
      EXPECT_EQ(PausedAgentLines::count(), inside);
    }
  }
  PausedAgentLines::forget();
}

// Cursor's lines carry no stamp: the moment their bytes were seen judges them, and the
// files are read at each edge of a hold, so a line written just before the Pause (or
// just before its end) is on the side it was written, though the polls are 5 s apart.
TEST(HoldEdges, ALineWithoutAStampIsJudgedByTheReadAtTheEdge) {
  auto cursorLine = [](const std::string& text) {
    return R"({"role":"user","message":{"content":[{"type":"text","text":")" + text + "\"}]}}\n";
  };
  for (const bool edgeReads : {true, false}) {
    SCOPED_TRACE(edgeReads ? "read at the edges" : "read only at the polls");
    PausedAgentLines::forget();
    double now = kT0;
    auto data = std::make_shared<InMemoryDataStore>();
    auto source = std::make_shared<FixtureTranscriptSource>();
    const auto born = static_cast<std::int64_t>(kT0 - 3600);
    source->add("cursor", "k", "/cursor.jsonl", "", born, born);
    Life life(now, data, source, false, 1);
    if (edgeReads) life.timeline->onEdge([&](double at) { life.loop->tickAtEdge(at); });
    life.tick();
    auto at = [&](double t) { now = kT0 + t; };
    auto say = [&](const std::string& text) {
      source->append("/cursor.jsonl", cursorLine(text), static_cast<std::int64_t>(now));
    };
    at(98);
    say("twobefore");
    at(99.7);
    say("justbefore");
    at(100);
    life.pause->pause();
    life.applyQ.drain();
    life.commitQ.drain();
    at(100.5);
    say("justafterpause");
    at(105);
    life.tick();
    at(199);
    say("lastsecond");
    at(200);
    life.pause->resume(now);
    life.applyQ.drain();
    life.commitQ.drain();
    at(200.5);
    say("justafterresume");
    at(205);
    life.tick();
    std::string stored;
    for (const auto& m : data->moments()) stored += data->text(m.id).value_or("") + "\n";
    SCOPED_TRACE(stored);
    // Without the reads at the edges, the poll after the Pause takes the lines before it
    // for the pause's, and the poll after its end takes its last second for after it.
    const auto has = [&](const char* word) { return stored.find(std::string("User: ") + word + "\n") != std::string::npos; };
    EXPECT_EQ(has("twobefore"), edgeReads);
    EXPECT_EQ(has("justbefore"), edgeReads);
    EXPECT_FALSE(has("justafterpause"));
    EXPECT_EQ(has("lastsecond"), !edgeReads);
    EXPECT_TRUE(has("justafterresume"));
  }
  PausedAgentLines::forget();
}

// The stamp judges only where it agrees with when the bytes can have appeared: a line
// whose stamp is far from it (a clock that is wrong, a line copied in) is judged by the
// moment it was first seen.
TEST(HoldEdges, AStampFarFromWhenItsBytesAppearedIsNotTrusted) {
  const double seenAfter = kT0 + 100, seenAt = kT0 + 105;
  const double slack = HoldTimeline::stampSlackSeconds;
  struct Case {
    std::optional<double> stamp;
    std::optional<double> after;
    double judged;
  };
  const std::vector<Case> cases = {
      {kT0 + 103, seenAfter, kT0 + 103},                  // between the polls: the stamp
      {kT0 + 100 - slack + 1, seenAfter, kT0 + 100 - slack + 1},  // a little before (a slow write)
      {kT0 + 105 + slack - 1, seenAfter, kT0 + 105 + slack - 1},  // a little ahead (a fast clock)
      {kT0 + 100 - slack - 1, seenAfter, seenAt},         // long before the poll before: not trusted
      {kT0 + 105 + slack + 1, seenAfter, seenAt},         // far in the future: not trusted
      {kT0 - 86400, std::nullopt, kT0 - 86400},           // no poll before it: only the future is doubted
      {std::nullopt, seenAfter, seenAt},                  // no stamp: first seen
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(HoldTimeline::lineTime(c.stamp, c.after, seenAt), c.judged) << c.stamp.value_or(-1);

  // A pause from 100 to 200; a line stamped inside it but far from when it appeared
  // (read at 400) is judged at 400: stored; one stamped inside it and read within the
  // slack is held.
  HoldTimeline timeline([](const std::string&) { return true; }, [] { return kT0; });
  timeline.begin(ChosenHold::pause, kT0 + 100);
  timeline.end(ChosenHold::pause, kT0 + 200);
  TranscriptMessage early{.at = Instant(kT0 + 150), .text = "written in the pause, read soon after"};
  auto split = HeldLines::split({early}, &timeline, false, kT0 + 140, kT0 + 210);
  EXPECT_TRUE(split.kept.empty());
  EXPECT_EQ(split.held[0].size(), 1u);
  split = HeldLines::split({early}, &timeline, false, kT0 + 150 + slack + 60, kT0 + 150 + slack + 70);
  EXPECT_EQ(split.kept.size(), 1u);
}

// The stored form: what a restart reads back is what was written, a line it cannot read
// is left out (the rest stands), and an edge the store did not take still holds.
TEST(HoldEdges, TheTimelineSurvivesARestartAndAnUnreadableLineCostsOnlyItself) {
  std::string stored;
  double now = kT0;
  bool storeTakes = true;
  HoldTimeline first([&](const std::string& text) {
    if (!storeTakes) throw std::runtime_error("disk full");
    stored = text;
    return true;
  }, [&] { return now; });
  EXPECT_TRUE(first.begin(ChosenHold::pause));
  now += 60;
  EXPECT_TRUE(first.end(ChosenHold::pause));
  EXPECT_TRUE(first.begin(ChosenHold::quit, kT0 + 90));
  HoldTimeline second([](const std::string&) { return true; }, [&] { return now; });
  EXPECT_EQ(second.restore(stored + "pause banana 12\nterms 5 3\n"), 2u);
  EXPECT_EQ(second.intervals(), first.intervals());
  EXPECT_TRUE(second.isOpen(ChosenHold::quit));
  EXPECT_EQ(second.holdAt(kT0 + 30), ChosenHold::pause);
  EXPECT_EQ(second.holdAt(kT0 + 60), std::nullopt);  // the end is outside
  EXPECT_EQ(second.holdAt(kT0 + 1e6), ChosenHold::quit);
  // A write the store refuses: the edge holds in memory, and the failure is said.
  storeTakes = false;
  EXPECT_FALSE(first.begin(ChosenHold::terms));
  EXPECT_TRUE(first.isOpen(ChosenHold::terms));
  EXPECT_TRUE(first.lastSaveError().has_value());
}

// The count kept out, by hold, is kept where a restart reads it, and a new day starts
// at 0; a stored count that cannot be read starts at 0 and is not taken for one.
TEST(HoldEdges, TheCountKeptOutSurvivesARestartAndSaysEachHoldInItsWords) {
  std::string stored;
  std::string day = "2027-01-03";
  PausedAgentLines::forget();
  PausedAgentLines::keepIn(std::nullopt, [&](const std::string& text) { stored = text; }, [&] { return day; });
  PausedAgentLines::passedOver(3, "claude:s", ChosenHold::pause);
  PausedAgentLines::passedOver(1, "codex:x", ChosenHold::terms);
  EXPECT_EQ(stored, "2027-01-03 pause=3 terms=1 quit=0");
  EXPECT_EQ(PausedAgentLines::sentence(),
            "3 agent lines written while paused were not kept today \u00b7 1 agent line written while the terms were "
            "not agreed was not kept today");
  // The next daemon goes on from the stored count.
  PausedAgentLines::forget();
  PausedAgentLines::keepIn(stored, [&](const std::string& text) { stored = text; }, [&] { return day; });
  EXPECT_EQ(PausedAgentLines::count(ChosenHold::pause), 3);
  PausedAgentLines::passedOver(2, "claude:s", ChosenHold::pause);
  EXPECT_EQ(PausedAgentLines::count(), 6);
  // A new day.
  day = "2027-01-04";
  EXPECT_EQ(PausedAgentLines::count(), 0);
  EXPECT_EQ(PausedAgentLines::sentence(), "");
  // What cannot be read is not a count.
  for (const auto* bad : {"", "2027-01-03 pause=x", "2027-01-03 paused=3", "yesterday pause=1", "2027-01-03 pause=-1"}) {
    PausedAgentLines::forget();
    PausedAgentLines::keepIn(std::string(bad), {}, [&] { return std::string("2027-01-03"); });
    EXPECT_EQ(PausedAgentLines::count(), 0) << bad;
  }
  PausedAgentLines::forget();
}

// The wall clock stepped while a pause lasts. Stepped back an hour (a clock set by
// hand, an NTP step), the lines written after the step bear times before the pause's
// start: the pause follows the step, so they are held, during the pause and when read
// late after it, and a line after the Resume is stored. Stepped forward (a suspend: the
// steady clock does not run in it), the pause stays where it began.
TEST(HoldEdges, AWallClockSteppedDuringAPauseKeepsItsLinesInside) {
  for (const double step : {-3600.0, 3600.0}) {
    SCOPED_TRACE(step);
    double wall = kT0, steady = 5000;
    HoldTimeline timeline([](const std::string&) { return true; }, [&] { return wall; }, [&] { return steady; });
    const auto pass = [&](double seconds) {
      wall += seconds;
      steady += seconds;
    };
    // A line stamped `stamp`, its bytes first seen now: stored (true) or held?
    const auto stored = [&](double stamp, std::optional<double> seenAfter) {
      TranscriptMessage m{.at = Instant(stamp), .text = "a line"};
      return HeldLines::split({m}, &timeline, timeline.isOpen(ChosenHold::pause), seenAfter, wall).kept.size() == 1;
    };
    pass(100);
    EXPECT_TRUE(stored(wall - 1, wall - 5)) << "just before the pause";
    timeline.begin(ChosenHold::pause);
    pass(30);
    EXPECT_FALSE(stored(wall - 1, wall - 5)) << "in the pause, before the step";
    wall += step;  // the step: the steady clock does not see it
    pass(30);
    const double afterStep = wall - 10;
    EXPECT_FALSE(stored(afterStep, wall - 5)) << "in the pause, after the step";
    pass(20);
    const double lastSecond = wall - 1;
    timeline.end(ChosenHold::pause);
    pass(1);
    const double afterResume = wall - 0.5;
    // Read late, by a poll long after (no poll before it known: the stamps judge).
    pass(600);
    const struct {
      const char* what;
      double stamp;
      bool stored;
    } late[] = {
        {"after the step, in the pause", afterStep, false},
        {"the pause's last second", lastSecond, false},
        {"half a second after the Resume", afterResume, true},
    };
    for (const auto& c : late) EXPECT_EQ(stored(c.stamp, std::nullopt), c.stored) << c.what;
  }
}

// The wall clock stepped back during a pause, a line written in the pause before the
// step first read at the Resume (or by the next daemon, restarted just after it): held,
// for its stamp is later than any the clock of now can have written, so the pause as
// that clock knew it judges it. After the Resume the clock of now shows again times that
// this pause, and one before it, held on the clock before the step: the lines written
// then are stored. Steps inside the stamps' slack and far past it.
TEST(HoldEdges, ALineWrittenBeforeAClockStepBackIsJudgedByTheClockThatStampedIt) {
  for (const double back : {5.0, 60.0, 170.0, 3600.0}) {
    SCOPED_TRACE(back);
    double wall = kT0, steady = 5000;
    std::string stored, stepped;
    const auto saveTo = [](std::string& into) {
      return [&into](const std::string& text) {
        into = text;
        return true;
      };
    };
    auto timeline = std::make_unique<HoldTimeline>(saveTo(stored), [&] { return wall; }, [&] { return steady; },
                                                   saveTo(stepped));
    const auto pass = [&](double seconds) {
      wall += seconds;
      steady += seconds;
    };
    // Held (false) or stored (true): a line stamped `stamp`, its bytes not there at
    // `seenAfter` and first seen at `seenAt`.
    const auto stored_ = [&](double stamp, std::optional<double> seenAfter, double seenAt) {
      TranscriptMessage m{.at = Instant(stamp), .text = "a line"};
      return HeldLines::split({m}, timeline.get(), timeline->isOpen(ChosenHold::pause), seenAfter, seenAt).kept.size() ==
             1;
    };
    // A pause of 20 s, 50 s before the one the step falls in; its lines were read at its end.
    const double earlier = wall;
    timeline->begin(ChosenHold::pause);
    pass(20);
    timeline->end(ChosenHold::pause);
    pass(30);
    const double beforePause = wall - 0.3;
    const double P = wall;
    timeline->begin(ChosenHold::pause);
    // The Pause's edge poll reads the line written just before it: stored.
    EXPECT_TRUE(stored_(beforePause, P - 5, P - 0.001)) << "just before the Pause";
    pass(10);
    const double inBeforeStep = wall - 0.2;
    wall -= back;  // the step: the steady clock does not see it
    pass(2);
    const double inAfterStep = wall - 1;
    const double R = wall;
    timeline->end(ChosenHold::pause);
    // The Resume's edge poll reads what the files hold: everything since the Pause's own.
    // (The steps and the clocks are seen at the edges alone, the fewest looks there are.)
    struct Line {
      const char* what;
      double stamp;
      bool stored;
    };
    const std::vector<Line> atResume = {
        {"in the pause, just before the step", inBeforeStep, false},
        {"in the pause, after the step", inAfterStep, false},
    };
    for (const auto& l : atResume) EXPECT_EQ(stored_(l.stamp, P - 0.001, R - 0.001), l.stored) << l.what;
    // The next daemon, started at once, reads the pause's lines again from its stored rows.
    pass(1);
    timeline = std::make_unique<HoldTimeline>(saveTo(stored), [&] { return wall; }, [&] { return steady; },
                                              saveTo(stepped));
    EXPECT_EQ(timeline->restore(stored, stepped), 0u);
    EXPECT_FALSE(stored_(inBeforeStep, std::nullopt, wall)) << "in the pause before the step, read after a restart";
    EXPECT_FALSE(stored_(inAfterStep, std::nullopt, wall)) << "in the pause after the step, read after a restart";
    // After the Resume, each line read by the poll after it: the clock of now passes
    // through the times the two pauses held before the step.
    std::vector<Line> after;
    double seenAfter = wall;
    for (double t = wall; t < P + 15; t += std::max(1.0, back / 40)) {
      pass(std::max(1.0, back / 40));
      const double stamp = wall - 0.2;
      const char* what = stamp >= P && stamp < P + 10         ? "after the Resume, at a time the pause held before"
                         : stamp >= earlier && stamp < earlier + 20 ? "after the Resume, at a time the earlier pause held"
                                                                    : "after the Resume";
      EXPECT_TRUE(stored_(stamp, seenAfter, wall)) << what << " (" << stamp - P << " s from the Pause)";
      seenAfter = wall;
    }
  }
}

// The intervals kept are capped, the oldest ended ones dropped first: a Stop that lasts
// through more terms withdrawals than the cap is still open, and still holds.
TEST(HoldEdges, TheCapOnIntervalsNeverDropsAHoldStillOpen) {
  double now = kT0;
  HoldTimeline timeline([](const std::string&) { return true; }, [&] { return now; });
  timeline.begin(ChosenHold::pause);
  for (std::size_t i = 0; i < HoldTimeline::keptIntervals + 20; ++i) {
    now += 10;
    timeline.begin(ChosenHold::terms);
    now += 1;
    timeline.end(ChosenHold::terms);
  }
  now += 10;
  const auto kept = timeline.intervals();
  EXPECT_EQ(kept.size(), HoldTimeline::keptIntervals);
  EXPECT_TRUE(timeline.isOpen(ChosenHold::pause));
  EXPECT_EQ(timeline.holdAt(now - 5), ChosenHold::pause);  // between two withdrawals, inside the Stop
  EXPECT_EQ(timeline.holdAt(kT0 - 1), std::nullopt);       // before the Stop: stored
  // The newest withdrawals are the ones kept, the oldest ones dropped.
  EXPECT_EQ(kept.back().source, ChosenHold::terms);
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [&](const HoldInterval& i) { return i.from < kT0 + 11 * 20; }), 1);
}


// The wall clock moved one step past a single step back inside a pause: a small step
// back just after a Resume, before the poll that reads the pause's last lines; two
// steps back in one pause; a step forward; a step back while the daemon was down in
// the middle of a pause. Each row: the lines inside held, those outside stored.
TEST(HoldEdges, EveryClockStepKeepsThePausesLinesInsideAndTheOthersOut) {
  struct Fixture {
    double wall = kT0, steady = 5000;
    std::string stored, stepped;
    std::unique_ptr<HoldTimeline> timeline;
    Fixture() { open(); }
    void open() {
      timeline = std::make_unique<HoldTimeline>(
          [this](const std::string& t) { return stored = t, true; }, [this] { return wall; },
          [this] { return steady; }, [this](const std::string& t) { return stepped = t, true; });
    }
    void restart() {
      open();
      EXPECT_EQ(timeline->restore(stored, stepped), 0u);
    }
    void pass(double s) { wall += s, steady += s; }
    // The lanes look, then the user pauses: when the pause began.
    double pause() {
      kept(wall);
      timeline->begin(ChosenHold::pause);
      return wall;
    }
    // Stored (true) or held: a line stamped `stamp` read by the poll at now, the poll
    // before it `since` seconds earlier.
    bool kept(double stamp, double since = 5) {
      TranscriptMessage m{.at = Instant(stamp), .text = "a line"};
      return HeldLines::split({m}, timeline.get(), timeline->isOpen(ChosenHold::pause), wall - since, wall).kept.size() == 1;
    }
  };
  struct Line {
    const char* what;
    double stamp;
    bool stored;
  };
  const auto check = [](Fixture& f, const std::vector<Line>& lines, double since = 5) {
    for (const auto& l : lines) EXPECT_EQ(f.kept(l.stamp, since), l.stored) << l.what << " at " << l.stamp - kT0;
  };
  for (const double back : {2.5, 4.0, 30.0}) {
    SCOPED_TRACE("a step back of " + std::to_string(back) + " s just after the Resume");
    Fixture f;
    const double P = f.pause();
    f.pass(20);
    const double R = f.wall;
    f.timeline->end(ChosenHold::pause);
    f.pass(1);
    f.wall -= back;
    f.pass(3);  // the poll after the Resume reads the pause's last seconds
    check(f, {{"1 s before the Resume", R - 1, false}, {"0.3 s before it", R - 0.3, false},
              {"0.5 s after it", R + 0.5 - back < f.wall - 5 ? f.wall - 0.1 : R + 0.5, true},
              {"2 s before the Pause", P - 2, true}});
    f.pass(5);
    check(f, {{"after the step", f.wall - 1, true}});
    f.restart();
    check(f, {{"1 s before the Resume, read again after a restart", R - 1, false}}, 20);
  }
  {
    SCOPED_TRACE("two steps back in one pause");
    Fixture f;
    f.pause();
    f.pass(10);
    const double first = f.wall - 1;
    f.wall -= 40;
    f.pass(5);
    f.kept(f.wall);  // a poll sees the first step
    const double second = f.wall - 1;
    f.wall -= 40;
    f.pass(5);
    const double third = f.wall - 1;
    f.timeline->end(ChosenHold::pause);
    f.pass(2);
    check(f, {{"before the first step", first, false}, {"between the steps", second, false},
              {"after the second", third, false}, {"after the Resume", f.wall - 0.5, true}},
          20);
  }
  {
    SCOPED_TRACE("a step forward in a pause");
    Fixture f;
    const double P = f.pause();
    f.pass(5);
    const double before = f.wall - 1;
    f.wall += 600;
    f.pass(5);
    const double after = f.wall - 1;
    f.timeline->end(ChosenHold::pause);
    f.pass(2);
    // Read by the poll after the Resume; the one before it came before the step.
    check(f, {{"before the step", before, false}, {"after it", after, false}, {"after the Resume", f.wall - 0.5, true},
              {"before the Pause", P - 1, true}},
          620);
  }
  {
    SCOPED_TRACE("a step back while the daemon was down in a pause");
    Fixture f;
    f.pause();
    f.pass(10);
    const double inBefore = f.wall - 1;
    f.pass(5);  // the daemon goes down; the clock is set an hour back; it comes up
    f.wall -= 3600;
    f.pass(5);
    f.restart();
    f.pass(3);
    const double inAfter = f.wall - 1;
    check(f, {{"in the pause after the restart", inAfter, false}, {"in it, before the step", inBefore, false}});
    f.timeline->end(ChosenHold::pause);
    f.pass(5);
    check(f, {{"after the Resume", f.wall - 1, true}});
  }
}

// The row of the holds before a step, read back however it was left: each line that
// does not read costs only itself, a reach that does not read is taken from the holds
// it has, and a row grown past the cap is cut to it, the open hold kept.
TEST(HoldEdges, TheRowOfHoldsBeforeAStepFailsClosedLineByLineAndStaysBounded) {
  const auto text = [](double f, double t) {
    char line[96];
    std::snprintf(line, sizeof line, "pause %.3f %.3f\n", f, t);
    return std::string(line);
  };
  struct Case {
    const char* what;
    std::string stepped;
    std::size_t unread;
    bool heldAtFuture;  // a line stamped kT0 + 150, a time the clock before a step held
  };
  const std::vector<Case> cases = {
      {"as written", "reach " + std::to_string(kT0 + 300) + " " + std::to_string(kT0) + "\n" + text(kT0 + 100, kT0 + 200), 0,
       true},
      {"written before the step's moment was kept", "reach " + std::to_string(kT0 + 300) + "\n" + text(kT0 + 100, kT0 + 200),
       0, true},
      {"its reach unreadable", "reach soon\n" + text(kT0 + 100, kT0 + 200), 1, true},
      {"no reach line", text(kT0 + 100, kT0 + 200), 1, true},
      {"a line torn", "reach " + std::to_string(kT0 + 300) + "\npause 1800000100.0\n" + text(kT0 + 100, kT0 + 200), 1, true},
      {"a hold open", "reach " + std::to_string(kT0 + 300) + "\npause 1800000100.000 -\n", 1, false},
      {"not a number", "reach nan nan\npause inf 1e400\n", 2, false},
      {"empty", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double wall = kT0;
    HoldTimeline timeline([](const std::string&) { return true; }, [&] { return wall; }, [&] { return 1.0; },
                          [](const std::string&) { return true; });
    EXPECT_EQ(timeline.restore(std::nullopt, c.stepped), c.unread);
    TranscriptMessage m{.at = Instant(kT0 + 150), .text = "a line"};
    EXPECT_EQ(HeldLines::split({m}, &timeline, false, wall - 5, wall).kept.empty(), c.heldAtFuture);
    // A line of now is judged by the holds of now alone: none.
    TranscriptMessage now{.at = Instant(kT0 - 1), .text = "a line"};
    EXPECT_EQ(HeldLines::split({now}, &timeline, false, wall - 5, wall).kept.size(), 1u);
  }
  // Grown past the cap, both rows: cut to it at once, the hold still open kept.
  std::string stored = "pause " + std::to_string(kT0 - 10) + " -\n", stepped = "reach " + std::to_string(kT0 + 9e5) + "\n";
  for (int i = 0; i < 3000; ++i) stored += text(kT0 - 9e5 + i * 10, kT0 - 9e5 + i * 10 + 5);
  for (int i = 0; i < 3000; ++i) stepped += text(kT0 + i * 10, kT0 + i * 10 + 5);
  double wall = kT0;
  HoldTimeline timeline([](const std::string&) { return true; }, [&] { return wall; }, [&] { return 1.0; },
                        [](const std::string&) { return true; });
  EXPECT_EQ(timeline.restore(stored, stepped), 0u);
  EXPECT_LE(timeline.intervals().size(), HoldTimeline::keptIntervals);
  EXPECT_TRUE(timeline.isOpen(ChosenHold::pause));
}

}  // namespace
}  // namespace quorvan::engine
