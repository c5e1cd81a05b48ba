#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Refs/AgentSession.h"
#include "QuorvanEngine/Transcripts/CompositeTranscriptSource.h"
#include "QuorvanEngine/Transcripts/TranscriptBatcher.h"
#include "QuorvanEngine/Transcripts/TranscriptExclusions.h"
#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngineTests/Data/FakeStore.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using testing::FixtureTranscriptSource;
using testing::TableIdentityPolicy;
using testing::WordContentPolicy;

TranscriptMessage msg(double at, TranscriptRole role, std::string text, std::vector<std::string> files = {},
                      std::optional<std::string> cwd = std::nullopt) {
  return TranscriptMessage{.at = Instant(at), .role = role, .text = std::move(text), .files = std::move(files), .cwd = cwd};
}

TEST(TranscriptBatcher, CutsByBytesInTimeOrder) {
  EXPECT_TRUE(TranscriptBatcher::batches({}, 65536).empty());
  // "User: " is 6 bytes and the joining line feed 1: texts of 39,993 bytes cost 40,000.
  const std::string big(39993, 'x'), half(29993, 'y');
  auto three = TranscriptBatcher::batches({msg(1, TranscriptRole::user, big), msg(2, TranscriptRole::user, big),
                                           msg(3, TranscriptRole::user, big)},
                                          65536);
  EXPECT_EQ(three.size(), 3u);
  auto one = TranscriptBatcher::batches({msg(1, TranscriptRole::user, half), msg(2, TranscriptRole::user, half)}, 65536);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at, Instant(1));
  EXPECT_EQ(one[0].last, Instant(2));
  // A line longer than the limit is never split.
  auto huge = TranscriptBatcher::batches({msg(1, TranscriptRole::user, std::string(70000, 'z'))}, 65536);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_GT(huge[0].text.size(), 65536u);

  // Out of order in, sorted out; equal times keep their order; file-only messages
  // merge into the batch they fall in; files are listed once; the first cwd wins.
  auto mixed = TranscriptBatcher::batches(
      {msg(5, TranscriptRole::assistant, "b", {"/f"}), msg(1, TranscriptRole::user, "a", {}, "/w"),
       msg(5, TranscriptRole::assistant, "c", {"/f", "/g"}, "/other"), msg(6, TranscriptRole::assistant, "", {"/h"})},
      65536);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0], TranscriptBatch(Instant(1), Instant(6), "User: a\nAssistant: b\nAssistant: c", {"/f", "/g", "/h"},
                                      {}, "/w"));
  // File-only messages merge into the open batch; a file-only message after an
  // oversized line opens a batch of its own, which is dropped.
  auto trailing = TranscriptBatcher::batches(
      {msg(1, TranscriptRole::user, std::string(65500, 'q')), msg(2, TranscriptRole::assistant, "", {"/late"}),
       msg(3, TranscriptRole::assistant, std::string(100, 'r')), msg(4, TranscriptRole::assistant, "", {"/kept"})},
      65536);
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_EQ(trailing[0].files, std::vector<std::string>{"/late"});
  EXPECT_EQ(trailing[1].files, std::vector<std::string>{"/kept"});
  auto dropped = TranscriptBatcher::batches(
      {msg(1, TranscriptRole::user, std::string(70000, 'q')), msg(2, TranscriptRole::assistant, "", {"/lost"})}, 65536);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_TRUE(dropped[0].files.empty());
}

TEST(TranscriptIdentity, NamesAndRefs) {
  const std::string prefix = TranscriptIdentity::pseudoBundlePrefix();
  EXPECT_EQ(prefix, "dev.quorvan.quorvan.transcript.");
  EXPECT_EQ(TranscriptIdentity::pseudoBundleLike(), prefix + "%");
  EXPECT_EQ(TranscriptIdentity::tool(prefix), std::nullopt);
  EXPECT_EQ(TranscriptIdentity::tool(prefix + "codex"), "codex");
  EXPECT_TRUE(TranscriptIdentity::isTranscriptDerived(prefix + "claude"));
  EXPECT_FALSE(TranscriptIdentity::isTranscriptDerived(std::nullopt));
  // FNV-1a 64 of "a/b", top bit cleared.
  EXPECT_EQ(TranscriptIdentity::windowNumber("a", "b"), static_cast<std::int64_t>(0x6620c3190468cf61ULL));
  EXPECT_GE(TranscriptIdentity::windowNumber("claude", "s1"), 0);

  EXPECT_EQ(TranscriptIdentity::refs("claude", "s1", "/w", {"/a", "rel", "/b"}, "p0", {"artifact:claude/s1", "bad", "artifact:codex/c9", "artifact:x/y"}),
            (std::vector<std::string>{"session:claude:s1", "parent:claude:p0", "continues:codex:c9", "cwd:/w",
                                      "file:/a", "file:/b"}));
  EXPECT_EQ(TranscriptIdentity::refs("claude", "s1", "rel", {}, "s1", {"artifact:claude/s1"}),
            std::vector<std::string>{"session:claude:s1"});
  EXPECT_EQ(TranscriptIdentity::files({"file:/a", "file:/a", "file:rel", "cwd:/w"}), std::vector<std::string>{"/a"});
}

TEST(TranscriptExclusions, ToolsFollowThePolicy) {
  auto policy = std::make_shared<TableIdentityPolicy>();
  TranscriptExclusions ex(policy, TranscriptExclusions::shipped());
  for (const char* t : {"claude", "codex", "cursor", "opencode"}) EXPECT_FALSE(ex.silences(t)) << t;
  EXPECT_EQ(ex.bundles("codex"), (std::vector<std::string>{TranscriptIdentity::pseudoBundle("codex"), "codex-desktop", "chatgpt"}));
  policy->verdicts["chatgpt"] = Treatment::block;
  policy->verdicts["claude-desktop"] = Treatment::block;
  policy->verdicts[TranscriptIdentity::pseudoBundle("opencode")] = Treatment::block;
  policy->verdicts["cursor"] = Treatment::titleOnly;
  EXPECT_TRUE(ex.silences("codex"));
  EXPECT_TRUE(ex.silences("claude"));
  EXPECT_TRUE(ex.silences("opencode"));
  EXPECT_FALSE(ex.silences("cursor"));
  EXPECT_FALSE(ex.mintsRows("cursor"));
  EXPECT_TRUE(ex.mintsRows("copilot"));
}

TEST(CompositeTranscriptSource, RoutesByLatestListing) {
  auto a = std::make_shared<FixtureTranscriptSource>(), b = std::make_shared<FixtureTranscriptSource>();
  a->add("claude", "s", "/same", "A", 0, 0);
  b->add("codex", "s", "/same", "BB", 0, 0);
  b->add("codex", "t", "/only-b", "x", 0, 0);
  a->tools_ = {"claude"};
  CompositeTranscriptSource both({a, b});
  auto listed = both.files();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].tool, "claude");
  EXPECT_EQ(both.read("/same", 0, 10), "A");
  a->files_["/same"].readable = false;  // routed: no fallback to b
  EXPECT_EQ(both.read("/same", 0, 10), std::nullopt);
  // A skip set covering every discovery tool of `a` leaves it unlisted.
  const int before = a->listings;
  auto skipped = both.files({"claude"});
  EXPECT_EQ(a->listings, before);
  ASSERT_EQ(skipped.size(), 2u);
  // Unrouted now for b's "/same"? It is routed to b in this listing.
  EXPECT_EQ(both.read("/same", 0, 10), "BB");
  // A path no listing named is asked of every source in order.
  b->files_["/unlisted"] = b->files_["/only-b"];
  b->files_["/unlisted"].listed = false;
  EXPECT_TRUE(both.stamp("/unlisted"));
  CompositeTranscriptSource empty({});
  EXPECT_TRUE(empty.files().empty());
  EXPECT_TRUE(empty.discoveryTools().empty());
  EXPECT_EQ(empty.stamp("/x"), std::nullopt);
}

struct WriterRig {
  std::shared_ptr<InMemoryDataStore> data = std::make_shared<InMemoryDataStore>();
  std::shared_ptr<MomentStore> moments = std::make_shared<MomentStore>(data);
  std::shared_ptr<TableIdentityPolicy> identity = std::make_shared<TableIdentityPolicy>();
  std::shared_ptr<WordContentPolicy> content = std::make_shared<WordContentPolicy>();
  TranscriptWriter writer{Gate{identity, content}, moments, 1000, TranscriptWriter::shippedAppNames()};
};

TEST(TranscriptWriter, WritesOneMomentThroughTheGate) {
  WriterRig rig;
  TranscriptFileRef sub{.tool = "claude", .sessionID = "agent-1", .path = "/p/agent-1.jsonl", .cwd = "/w", .parent = "main"};
  TranscriptBatch batch(Instant(100), Instant(130), "User: hi", {"/w/a.c"}, {}, std::nullopt);
  auto m = rig.writer.write(batch, sub, "agent-1", std::nullopt, sub.path, -5, "hi");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 1000);
  EXPECT_EQ(m->bundleID, TranscriptIdentity::pseudoBundle("claude"));
  EXPECT_EQ(m->window, TranscriptIdentity::window("claude", "agent-1"));
  EXPECT_EQ(m->sub, Sub::agent("claude", "agent-1"));
  EXPECT_EQ(m->app, "Claude Code");
  EXPECT_EQ(m->kind, Moment::Kind::terminal);
  EXPECT_EQ(m->focusState, FocusState::background);
  EXPECT_EQ(m->dwellAI, 0);
  EXPECT_EQ(rig.moments->text(1000), "User: hi");
  EXPECT_EQ(rig.moments->refs(1000), (std::vector<std::string>{"session:claude:agent-1", "parent:claude:main", "cwd:/w", "file:/w/a.c"}));
  auto facts = rig.data->sessionFacts({"session:claude:agent-1"});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts.begin()->second.cwd, "/w");
  EXPECT_EQ(facts.begin()->second.locator, sub.path);

  // Empty text writes nothing; a blocked tool, a blocked word or a title-only verdict keeps nothing.
  EXPECT_FALSE(rig.writer.write(TranscriptBatch(Instant(1), std::nullopt, ""), sub, "t", std::nullopt, "", 0, std::nullopt));
  rig.content->words = {"secret"};
  EXPECT_FALSE(rig.writer.write(TranscriptBatch(Instant(1), std::nullopt, "User: a secret"), sub, "t", std::nullopt, "", 0, std::nullopt));
  EXPECT_FALSE(rig.writer.write(TranscriptBatch(Instant(1), std::nullopt, "User: fine"), sub, "t", std::string("secret plan"), "", 0, std::nullopt));
  rig.content->words.clear();
  rig.identity->verdicts[TranscriptIdentity::pseudoBundle("claude")] = Treatment::titleOnly;
  EXPECT_FALSE(rig.writer.write(TranscriptBatch(Instant(1), std::nullopt, "User: fine"), sub, "t", std::nullopt, "", 0, std::nullopt));
  rig.identity->verdicts[TranscriptIdentity::pseudoBundle("claude")] = Treatment::block;
  EXPECT_FALSE(rig.writer.write(TranscriptBatch(Instant(1), std::nullopt, "User: fine"), sub, "t", std::nullopt, "", 0, std::nullopt));
  EXPECT_EQ(rig.moments->all().size(), 1u);
}

// Counts session-fact writes.
class FactsCountingStore : public testing::FakeDataStore {
 public:
  int facts = 0;
  void putSessionFacts(const std::string&, const std::string&, const AgentSessionFacts&,
                       const std::optional<std::string>&, Instant) override {
    ++facts;
  }
};

TEST(TranscriptWriter, SessionFactsOncePerWriterAndPerNewTitle) {
  auto data = std::make_shared<FactsCountingStore>();
  auto identity = std::make_shared<TableIdentityPolicy>();
  auto content = std::make_shared<WordContentPolicy>();
  auto moments = std::make_shared<MomentStore>(data);
  TranscriptWriter w(Gate{identity, content}, moments, 1, {});
  TranscriptFileRef f{.tool = "codex", .sessionID = "c1", .path = "/c1.jsonl"};
  TranscriptBatch b(Instant(1), std::nullopt, "User: x");
  w.write(b, f, "c1", std::nullopt, "/c1.jsonl", 2, std::nullopt);
  w.write(b, f, "c1", std::nullopt, "/c1.jsonl", 2, std::nullopt);
  EXPECT_EQ(data->facts, 1);
  w.write(b, f, "c1", std::string("Named"), "/c1.jsonl", 2, std::nullopt);
  w.write(b, f, "c1", std::string("Named"), "/c1.jsonl", 2, std::nullopt);
  EXPECT_EQ(data->facts, 2);
  EXPECT_EQ(moments->moment(1)->app, "codex");  // no display name given
}

TEST(TranscriptWriter, PollDwellsShareSixtySeconds) {
  auto span = [](double s) { return TranscriptBatch(Instant(0), Instant(s), "x"); };
  EXPECT_EQ(TranscriptWriter::pollDwells({span(30), span(45), span(1)}), (std::vector<std::int64_t>{30, 30, 0}));
  EXPECT_EQ(TranscriptWriter::pollDwells({span(0.4), span(2.5), span(-7)}), (std::vector<std::int64_t>{2, 3, 2}));
  EXPECT_EQ(TranscriptWriter::pollDwells({TranscriptBatch(Instant(0), Instant(INFINITY), "x"), span(500)}),
            (std::vector<std::int64_t>{2, 58}));
}

TEST(AgentSessionRefs, FirstQuestionAndArtifacts) {
  EXPECT_EQ(AgentSession::parseArtifact("artifact:claude/s1"), (AgentSession::ToolSession{"claude", "s1"}));
  for (const char* bad : {"artifact:/s", "artifact:claude/", "artifact:claude/a/b", "artifact:c/s#x", "session:c/s"})
    EXPECT_EQ(AgentSession::parseArtifact(bad), std::nullopt) << bad;
  std::vector<TranscriptMessage> ms{msg(3, TranscriptRole::user, "later"), msg(2, TranscriptRole::assistant, "a"),
                                    msg(1, TranscriptRole::user, " \n "), msg(2, TranscriptRole::user, "\n\n  why   does\tit fail \nmore")};
  EXPECT_EQ(AgentSession::firstQuestion(ms), "why does it fail");
  EXPECT_EQ(AgentSession::firstQuestion({msg(1, TranscriptRole::user, std::string(100, 'q'))}), std::string(80, 'q'));
  EXPECT_EQ(AgentSession::firstQuestion({msg(1, TranscriptRole::assistant, "x")}), std::nullopt);
}

}  // namespace
}  // namespace quorvan::engine
