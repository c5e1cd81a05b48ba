// The recall pipeline: classification, anchors, gathering and the two walls.
#include <gtest/gtest.h>

#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngineTests/Recall/ScriptedReader.h"

namespace quorvan::testing::recall {
namespace {

TEST(RecallPipeline, Classify) {
  const std::vector<std::pair<std::string, QueryClass>> cases{
      {"What did I do yesterday", QueryClass::a},
      {"notes from 9am", QueryClass::a},
      {"standup at 10 pm", QueryClass::a},
      {"last week", QueryClass::a},
      {"where was I on the billing work", QueryClass::d},
      {"the last deploy", QueryClass::d},
      {"find the design doc", QueryClass::e},
      {"a call with Dana", QueryClass::c},
      {"codex session from this morning", QueryClass::a},
      {"agent logs", QueryClass::f},
      {"about the migration", QueryClass::b},
      {"migration", QueryClass::balanced},
      {"Docker setup", QueryClass::balanced},
      {"ABOUT THE MIGRATION", QueryClass::b},
  };
  for (const auto& [q, c] : cases) EXPECT_EQ(Recall::classify(q), c) << q;
}

TEST(RecallPipeline, NoteIDs) {
  EXPECT_EQ(Recall::noteID("m:42"), 42);
  EXPECT_EQ(Recall::noteID("m:-3"), -3);
  EXPECT_EQ(Recall::noteID("m:+3"), 3);
  for (const char* bad : {"m:", "42", "m:4x", "m:+-3", "m:99999999999999999999", "m: 4"}) {
    EXPECT_EQ(Recall::noteID(bad), std::nullopt) << bad;
  }
}

TEST(RecallPipeline, Resolve) {
  Recall recall{Tuning()};
  ScriptedReader r;
  r.aliases["billing"] = "project:billing";
  EXPECT_EQ(recall.resolve("billing", r), Anchor::entity("project:billing"));
  EXPECT_EQ(r.count("resolveEntity"), 0u);
  r.entityHits = {{"project:x", 0.1}};
  EXPECT_EQ(recall.resolve("other", r), Anchor::none());
  r.entityHits = {{"project:x", 0.11}};
  EXPECT_EQ(recall.resolve("other", r), Anchor::entity("project:x"));
  r.failing = "aliasOf";
  EXPECT_THROW(recall.resolve("other", r), std::runtime_error);
}

TEST(RecallPipeline, GatherFirstIdWinsAndWindowsOnlyTextHits) {
  Recall recall{Tuning()};
  ScriptedReader r;
  r.tierRows[RecallTier::slice] = {{1, 5}, {2, 4}};
  r.times = {{1, Instant(100)}};  // moment 2 has no time
  r.personHits = {{"person:dana@x.io", 0.7}};
  r.neighbourCandidates["person:dana@x.io"] = {Candidate{"ticket:7", CandidateKind::entity, 0, std::nullopt, std::nullopt}};
  const auto anchor = Anchor::entity("person:dana@x.io");
  auto got = recall.gather("plan", anchor, r, nullptr, std::nullopt, std::nullopt, Instant(200),
                           TimeWindow(Instant(50), Instant(150)));
  std::map<std::string, Candidate> byID;
  for (auto& c : got) byID.emplace(c.id, c);
  EXPECT_TRUE(byID.contains("1"));
  EXPECT_FALSE(byID.contains("2"));         // no time: outside a bounded window
  EXPECT_TRUE(byID.contains("ticket:7"));   // structure is never windowed
  EXPECT_EQ(byID.at("person:dana@x.io").text, 0.7);  // the people lane came first
  EXPECT_EQ(got.size(), 3u);

  r.failing = "reelTextSearch";
  EXPECT_THROW(recall.recall("plan", Instant(200), r, nullptr, std::nullopt, std::nullopt, TimeWindow()),
               std::runtime_error);
}

TEST(RecallPipeline, EchoGuard) {
  ScriptedReader r;
  const Instant now(100000);
  const std::optional<std::string> me = "s1";
  r.sessions[1] = "other";
  r.sessions[2] = "s1";
  r.refs[2] = {"session:claude:s1"};
  r.refs[3] = {"session:codex:zzz"};
  r.refs[4] = {"session:codex:s1"};
  auto pass = [&](std::string id, CandidateKind kind, double age) {
    return RecallWalls::passesEchoGuard(id, kind, Instant(now.seconds - age), me, now, 7200, r);
  };
  EXPECT_FALSE(pass("1", CandidateKind::moment, 600));    // ten minutes old, whatever its session
  EXPECT_TRUE(pass("1", CandidateKind::moment, 10800));   // another session
  EXPECT_FALSE(pass("2", CandidateKind::moment, 10800));  // the asking session
  EXPECT_TRUE(pass("3", CandidateKind::moment, 10800));   // no session, refs name another
  EXPECT_FALSE(pass("4", CandidateKind::moment, 10800));  // no session, a ref names the asker
  EXPECT_TRUE(pass("x", CandidateKind::moment, 0));       // not a moment number
  EXPECT_FALSE(pass("ch:1", CandidateKind::chapter, 600));
  EXPECT_TRUE(pass("ch:1", CandidateKind::chapter, 7200));
  EXPECT_TRUE(pass("m:1", CandidateKind::note, 0));
  EXPECT_TRUE(RecallWalls::passesEchoGuard("1", CandidateKind::moment, now, std::nullopt, now, 7200, r));
  r.failing = "momentSessionID";
  EXPECT_FALSE(pass("4", CandidateKind::moment, 10800));  // a failing read falls through to the refs
  r.failing = "entities";
  EXPECT_TRUE(pass("4", CandidateKind::moment, 10800));
}

TEST(RecallPipeline, NoteFamily) {
  InMemoryNotesStore notes;
  std::map<std::string, std::int64_t> at;
  for (const char* path : {"/", "/code", "/code/app", "/code/app/ui", "/code/other", "/code/apple"}) {
    at[path] = notes.write("text", "", "w", "note", path, {}, std::nullopt, std::nullopt, std::nullopt, Instant(1));
  }
  const std::optional<std::string> scope = "/code/app";
  for (const auto& [path, id] : at) {
    const bool in = path != "/code/other" && path != "/code/apple";
    EXPECT_EQ(RecallWalls::inNoteFamily("m:" + std::to_string(id), CandidateKind::note, scope, &notes), in) << path;
    EXPECT_FALSE(RecallWalls::inNoteFamily("m:" + std::to_string(id), CandidateKind::note, scope, nullptr)) << path;
  }
  EXPECT_FALSE(RecallWalls::inNoteFamily("m:999", CandidateKind::note, scope, &notes));
  EXPECT_TRUE(RecallWalls::inNoteFamily("m:x", CandidateKind::note, scope, &notes));
  EXPECT_TRUE(RecallWalls::inNoteFamily("5", CandidateKind::moment, scope, nullptr));
  EXPECT_TRUE(RecallWalls::inNoteFamily("m:999", CandidateKind::note, std::string(""), nullptr));
}

}  // namespace
}  // namespace quorvan::testing::recall
