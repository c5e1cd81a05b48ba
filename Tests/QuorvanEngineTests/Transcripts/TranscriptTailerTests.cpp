#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/TranscriptIdentity.h"
#include "QuorvanEngine/Transcripts/TranscriptTailer.h"
#include "QuorvanEngineTests/Transcripts/TranscriptFixtures.h"

namespace quorvan::engine {
namespace {

using testing::FixtureTranscriptSource;
using Lines = std::vector<std::string>;

constexpr double TailerT0 = 1'800'000'000;

struct TailerRig {
  std::shared_ptr<FixtureTranscriptSource> source = std::make_shared<FixtureTranscriptSource>();
  double now = TailerT0;
  std::shared_ptr<testing::TableIdentityPolicy> policy = std::make_shared<testing::TableIdentityPolicy>();
  TranscriptTailer tailer;
  explicit TailerRig(std::int64_t readLimit = 8388608, std::int64_t reread = 8388608)
      : tailer(source, readLimit, reread, TranscriptExclusions(policy, TranscriptExclusions::shipped()),
               [this] { return now; }) {}
  std::vector<TranscriptDelta> poll() { return tailer.poll(); }
  Lines pollLines(const std::string& path) {
    for (auto& d : tailer.poll())
      if (d.file.path == path) return d.lines;
    return {};
  }
};

const auto old = static_cast<std::int64_t>(TailerT0 - 3600);

TEST(TranscriptTailer, OldFilesAreFollowedFromTheirEnd) {
  TailerRig r;
  r.source->add("claude", "s", "/s.jsonl", "history 1\nhistory 2\n", old, old);
  EXPECT_TRUE(r.poll().empty());
  EXPECT_EQ(r.tailer.trackedPaths(), 1u);
  r.source->append("/s.jsonl", "new 1\n", old + 10);
  auto d = r.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].lines, Lines{"new 1"});
  EXPECT_FALSE(d[0].fromStart);
  EXPECT_EQ(d[0].backdateFloor, Instant(TailerT0 - 120));

  // Staged: skipped even when the file grows; rollback re-delivers the same bytes.
  r.source->append("/s.jsonl", "new 2\n", old + 11);
  EXPECT_TRUE(r.poll().empty());
  r.tailer.rollback("/s.jsonl");
  EXPECT_EQ(r.pollLines("/s.jsonl"), (Lines{"new 1", "new 2"}));
  r.tailer.commit("/s.jsonl");
  r.source->append("/s.jsonl", "new 3\n", old + 12);
  EXPECT_EQ(r.pollLines("/s.jsonl"), Lines{"new 3"});
  r.tailer.commit("/s.jsonl");
  EXPECT_TRUE(r.poll().empty());  // unchanged stamp: nothing read
}

TEST(TranscriptTailer, YoungFilesAreReadFromTheirOwnStart) {
  struct Case {
    const char* name;
    double bornAgo;
    std::int64_t ownStart;
    Lines want;
    bool fromStart;
  };
  const std::vector<Case> cases{
      {"young", 30, 0, {"one", "two"}, true},
      {"young with own history start", 30, 4, {"two"}, false},
      {"born before the first poll's grace", 100, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailerRig r;
    r.now = TailerT0 - 200;
    r.poll();  // the first poll, with nothing listed, fixes firstPollAt
    r.now = TailerT0;
    auto& f = r.source->add("codex", "c", "/c.jsonl", "one\ntwo\n", static_cast<std::int64_t>(TailerT0 - 5),
                            static_cast<std::int64_t>(TailerT0 - c.bornAgo));
    f.ref.ownHistoryStart = c.ownStart;
    if (c.bornAgo > 60) {
      // Born earlier than 60 s before the first poll: enrolled at its end.
      TailerRig fresh;
      fresh.source->add("codex", "c", "/c.jsonl", "one\ntwo\n", static_cast<std::int64_t>(TailerT0 - 5),
                        static_cast<std::int64_t>(TailerT0 - c.bornAgo));
      EXPECT_TRUE(fresh.poll().empty());
      continue;
    }
    auto d = r.poll();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].lines, c.want);
    EXPECT_EQ(d[0].fromStart, c.fromStart);
  }
}

// After a restart, a file with no stored position that was born after the previous
// run's last poll holds nothing but lines written while the daemon was down: it is read
// whole, whatever its age. Older files, and every file of a first run, keep the rule
// that history is never emitted.
TEST(TranscriptTailer, FilesBornWhileTheDaemonWasDownAreReadWhole) {
  struct Case {
    const char* name;
    std::optional<double> lastPoll;  // the previous run's last poll start
    double bornAgo;                  // before this run's first poll; 0: birth unknown
    bool whole;
  };
  const std::vector<Case> cases{
      {"begun while down, last written 75 s before the restart", TailerT0 - 600, 200, true},
      {"begun while down, five hours before the restart", TailerT0 - 6 * 3600, 5 * 3600, true},
      {"begun in the second of the last poll", TailerT0 - 600.4, 600, true},
      {"begun just before the first poll after the restart", TailerT0 - 600, 2, true},
      {"young on a first run", std::nullopt, 2, true},
      {"born before the last poll and never listed", TailerT0 - 600, 900, false},
      {"begun while down, on a first run", std::nullopt, 200, false},
      {"begun while down, birth time unknown", TailerT0 - 600, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailerRig r;
    if (c.lastPoll) r.tailer.resumeSince(*c.lastPoll);
    const auto born = c.bornAgo > 0 ? static_cast<std::int64_t>(TailerT0 - c.bornAgo) : 0;
    r.source->add("claude", "d", "/d.jsonl", "one\ntwo\nthree\n", static_cast<std::int64_t>(TailerT0 - 75), born);
    auto d = r.poll();
    EXPECT_EQ(r.tailer.lastPollStart(), std::optional<double>(TailerT0));
    if (!c.whole) {
      EXPECT_TRUE(d.empty());
      r.source->append("/d.jsonl", "four\n", static_cast<std::int64_t>(TailerT0 + 1));
      EXPECT_EQ(r.pollLines("/d.jsonl"), Lines{"four"});  // followed from its end
      continue;
    }
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].lines, (Lines{"one", "two", "three"}));
    EXPECT_TRUE(d[0].fromStart);
    // Messages dated after the previous run's last poll pass the floor; a resumed
    // session's copied history from before it does not.
    EXPECT_EQ(d[0].backdateFloor, Instant(std::min(TailerT0, c.lastPoll.value_or(TailerT0)) - 120));
  }

  // Files born once this run has looked are judged by their age as ever: an old one is
  // followed from its end, a young one (a resumed session copying its history) keeps
  // the floor of its enrolment.
  TailerRig r;
  r.tailer.resumeSince(TailerT0 - 3600);
  r.now = TailerT0 - 600;
  r.poll();
  r.now = TailerT0;
  r.source->add("claude", "late", "/late.jsonl", "old\n", static_cast<std::int64_t>(TailerT0 - 200),
                static_cast<std::int64_t>(TailerT0 - 300));
  r.source->add("claude", "copy", "/copy.jsonl", "copied\n", static_cast<std::int64_t>(TailerT0 - 5),
                static_cast<std::int64_t>(TailerT0 - 5));
  auto d = r.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].file.path, "/copy.jsonl");
  EXPECT_EQ(d[0].backdateFloor, Instant(TailerT0 - 120));
}

TEST(TranscriptTailer, LinesAreCutFromWholeValidBytes) {
  TailerRig r;
  r.source->add("claude", "s", "/s", "", old, old);
  r.poll();
  // A stray Latin-1 byte is mended where it stands; the rest of its line is kept.
  r.source->append("/s", "a\n\n  \r\nb\n\xff\xfe bad\ncaf\xe9 \xc3\xa9t\xe9\nhalf a li", old + 1);
  auto d = r.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].lines, (Lines{"a", "b", "\u00ff\u00fe bad", "caf\u00e9 \u00e9t\u00e9"}));
  EXPECT_EQ(r.tailer.mendedLines(), 2);
  r.tailer.commit("/s");
  r.source->append("/s", "ne\n", old + 2);
  EXPECT_EQ(r.pollLines("/s"), Lines{"half a line"});
  r.tailer.commit("/s");
  // A half line alone yields no delta but moves on.
  r.source->append("/s", "torn", old + 3);
  EXPECT_TRUE(r.poll().empty());
  EXPECT_FALSE(r.tailer.isStaged("/s"));
}

TEST(TranscriptTailer, TruncatedReplacedOrRewrittenFilesAreReadAgainFromTheirStart) {
  // An old file followed from its end, then "a1".."a3" appended and delivered; then the
  // change. A rewrite of any size is read again whole (its delta says so); an append
  // goes on from where reading stopped.
  const std::string head = "history 1\nhistory 2\n";
  const std::string grown = head + "a1\na2\na3\n";
  struct Case {
    const char* name;
    std::string bytes;  // the file after the change
    bool newInode;
    Lines want;
    bool rewritten;
  };
  const std::vector<Case> cases{
      {"append", grown + "a4\n", false, {"a4"}, false},
      {"truncated shorter", "a1\nb1\n", false, {"a1", "b1"}, true},
      {"truncated and written longer", "x1\nx2\nx3\nx4\nx5\nx6\nx7\nx8\nx9\nx10\nx11\n", false,
       {"x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11"}, true},
      {"rewritten at the same size", head + "a1\na2\nb3\n", false, {"history 1", "history 2", "a1", "a2", "b3"}, true},
      {"replaced (new inode)", "a1\nc1\n", true, {"a1", "c1"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailerRig r;
    r.source->add("claude", "s", "/s", head, old, old);
    EXPECT_TRUE(r.poll().empty());
    r.source->append("/s", "a1\na2\na3\n", old + 1);
    EXPECT_EQ(r.pollLines("/s"), (Lines{"a1", "a2", "a3"}));
    r.tailer.commit("/s");
    if (c.newInode) {
      r.source->replace("/s", c.bytes, old + 2);
    } else {
      r.source->files_["/s"].bytes = c.bytes;
      r.source->files_["/s"].mtime = old + 2;
    }
    auto d = r.poll();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].lines, c.want);
    EXPECT_EQ(d[0].rewritten, c.rewritten);
    EXPECT_EQ(d[0].fromStart, c.rewritten);
    EXPECT_EQ(r.tailer.rebaselines(), c.rewritten ? 1 : 0);
    // Every line of a rewrite was in the file when it was read again: judged by its date.
    EXPECT_EQ(d[0].datedLines, c.rewritten ? c.want.size() : 0u);
    r.tailer.commit("/s");
    // Then followed as ever: what is appended next comes alone. Bytes that reach no
    // further than reading had come before the rewrite may still be lines stored then
    // (a rewrite seen half written), so those are marked as read again too.
    r.source->append("/s", "next\n", old + 3);
    auto after = r.poll();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lines, Lines{"next"});
    EXPECT_EQ(after[0].rewritten, c.rewritten && c.bytes.size() < grown.size());
    EXPECT_EQ(r.tailer.rebaselines(), c.rewritten ? 1 : 0);
  }
}

TEST(TranscriptTailer, ARewriteSeenEmptyOrHalfWrittenIsMarkedReadAgainUpToWhereReadingHadCome) {
  // "a1".."a3" delivered (reading at byte 9); then the writer empties the file and
  // writes it again in pieces, a poll seeing each piece. Every delta up to byte 9 may
  // hold lines stored already; what lies past it is followed as an append.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // what each poll after the emptying sees appended
    std::vector<bool> rewritten;      // per delta
  };
  const std::vector<Case> cases{
      {"seen empty, then whole", {"a1\na2\na3\nb1\n", "b2\n"}, {true, false}},
      {"seen empty, then half, then the rest", {"a1\n", "a2\na3\nb1\n", "b2\n"}, {true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailerRig r;
    r.source->add("claude", "s", "/s", "", old, old);
    r.poll();
    r.source->append("/s", "a1\na2\na3\n", old + 1);
    EXPECT_EQ(r.pollLines("/s"), (Lines{"a1", "a2", "a3"}));
    r.tailer.commit("/s");
    r.source->files_["/s"].bytes.clear();
    r.source->files_["/s"].mtime = old + 2;
    EXPECT_TRUE(r.poll().empty());
    EXPECT_EQ(r.tailer.rebaselines(), 1);
    std::vector<bool> got;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      r.source->append("/s", c.pieces[i], old + 3 + static_cast<std::int64_t>(i));
      for (const auto& d : r.poll()) {
        got.push_back(d.rewritten);
        r.tailer.commit("/s");
      }
    }
    EXPECT_EQ(got, c.rewritten);
    EXPECT_EQ(r.tailer.rebaselines(), 1);
  }
}

TEST(TranscriptTailer, OnlyLinesTheFileHeldWhenFollowingBeganAreJudgedByTheirDate) {
  // A young file read from its start: its first two lines were there when it was
  // enrolled; what it gains later is new, whatever its date says.
  TailerRig r;
  r.source->add("claude", "s", "/s", "h1\nh2\ntorn", static_cast<std::int64_t>(TailerT0 - 5), static_cast<std::int64_t>(TailerT0 - 10));
  auto first = r.poll();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].lines, (Lines{"h1", "h2"}));
  EXPECT_EQ(first[0].datedLines, 2u);
  r.tailer.commit("/s");
  r.source->append("/s", " end\nlater\n", static_cast<std::int64_t>(TailerT0 + 5));
  auto second = r.poll();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].lines, (Lines{"torn end", "later"}));
  EXPECT_EQ(second[0].datedLines, 0u);  // the torn line ended after enrolment
}

TEST(TranscriptTailer, AMendedLineMeetsTheReadLimitAgain) {
  // Mending reads each stray byte as a two-byte character: the mended line must still
  // fit the 64-byte limit, or it is dropped like any over-long line.
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> want;
  };
  std::string mended32;
  for (int i = 0; i < 32; ++i) mended32 += "\u00ff";
  const std::vector<Case> cases{
      {"32 stray bytes mend to 64", std::string(32, '\xff'), mended32},
      {"33 stray bytes would mend to 66", std::string(33, '\xff'), std::nullopt},
      {"64 stray bytes would mend to 128", std::string(64, '\xff'), std::nullopt},
      {"64 valid bytes", std::string(64, 'a'), std::string(64, 'a')},
      {"one stray byte in 63", std::string(62, 'a') + "\xe9", std::string(62, 'a') + "\u00e9"},
      {"one stray byte in 64", std::string(63, 'a') + "\xe9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailerRig r(64);
    r.source->add("claude", "s", "/s", "", old, old);
    r.poll();
    r.source->append("/s", c.line + "\nafter\n", old + 1);
    Lines want;
    if (c.want) want.push_back(*c.want);
    want.push_back("after");
    Lines got;  // a poll reads at most the limit: the lines arrive over a few polls
    for (int poll = 0; poll < 8; ++poll)
      for (const auto& d : r.poll()) {
        got.insert(got.end(), d.lines.begin(), d.lines.end());
        r.tailer.commit(d.file.path);
      }
    EXPECT_EQ(got, want);
    for (const auto& l : got) EXPECT_LE(l.size(), 64u);
  }
}

TEST(TranscriptTailer, ManyFilesAreReadNewestFirstWithinAPollsShare) {
  // More files waiting than a poll reads: the newest is read in the first poll, and
  // every file is read once the later polls have taken their share.
  std::shared_ptr<FixtureTranscriptSource> source = std::make_shared<FixtureTranscriptSource>();
  double now = TailerT0;
  TranscriptTailer tailer(source, 8388608, 8388608, std::nullopt, [&] { return now; }, 4);
  for (int i = 0; i < 10; ++i) source->add("claude", "s" + std::to_string(i), "/s" + std::to_string(i), "", old, old);
  EXPECT_TRUE(tailer.poll().empty());
  for (int i = 0; i < 10; ++i) source->append("/s" + std::to_string(i), "line " + std::to_string(i) + "\n", old + 1 + i);
  source->add("claude", "new", "/new", "", static_cast<std::int64_t>(TailerT0), static_cast<std::int64_t>(TailerT0));
  source->append("/new", "fresh\n", static_cast<std::int64_t>(TailerT0));
  std::vector<std::string> order;
  for (int poll = 0; poll < 5; ++poll) {
    for (const auto& d : tailer.poll()) {
      order.push_back(d.lines.at(0));
      tailer.commit(d.file.path);
    }
    if (poll == 0) {
      EXPECT_EQ(order.size(), 4u);
    }
  }
  ASSERT_EQ(order.size(), 11u);
  EXPECT_EQ(order[0], "fresh");
  EXPECT_EQ(order[1], "line 9");
  EXPECT_EQ(order.back(), "line 0");
}

TEST(TranscriptTailer, StatAndReadFailuresHoldThenForget) {
  TailerRig r;
  r.source->add("claude", "s", "/s", "x\n", old, old);
  r.poll();
  r.source->append("/s", "kept\n", old + 1);
  r.source->files_["/s"].readable = false;
  EXPECT_TRUE(r.poll().empty());
  r.source->files_["/s"].readable = true;
  EXPECT_EQ(r.pollLines("/s"), Lines{"kept"});  // the offset was held
  r.tailer.commit("/s");
  r.source->files_["/s"].stampable = false;
  r.poll();
  r.poll();
  EXPECT_EQ(r.tailer.trackedPaths(), 1u);
  r.poll();
  EXPECT_EQ(r.tailer.trackedPaths(), 0u);
}

TEST(TranscriptTailer, LargeGrowthArrivesInBoundedSlices) {
  TailerRig r(1 << 20);
  r.source->add("claude", "s", "/s", "", old, old);
  r.poll();
  std::string chunk;
  for (int i = 0; i < 40000; ++i) chunk += "line number " + std::to_string(i) + " of a growing transcript\n";
  r.source->append("/s", chunk, old + 1);  // about 1.7 MB
  std::size_t total = 0;
  int polls = 0;
  for (; polls < 10; ++polls) {
    auto d = r.poll();
    if (d.empty()) break;
    total += d[0].lines.size();
    r.tailer.commit("/s");
  }
  EXPECT_EQ(total, 40000u);
  EXPECT_EQ(polls, 2);
}

TEST(TranscriptTailer, DrainedSubagentsAreEvicted) {
  TailerRig r;
  auto& sub = r.source->add("claude", "agent-1", "/agent-1.jsonl", "x\n", old, old);
  sub.ref.parent = "main";
  r.source->add("claude", "main", "/main.jsonl", "x\n", old, old);
  r.poll();
  r.now = TailerT0 + 172800;
  r.poll();
  EXPECT_EQ(r.tailer.trackedPaths(), 1u);  // only the main session stays
}

// A file handed back is read on from the position the store holds, never from its
// start, within the shared budget; one the store's position does not fit is refused.
TEST(TranscriptTailer, RereadsGoOnFromTheStoredPositionWithinASharedBudget) {
  const auto at = [](std::int64_t offset, std::uint64_t inode) {
    return TranscriptPosition{"/c", TranscriptPosition::fileAt(offset, inode), 0};
  };
  struct Case {
    const char* what;
    std::function<TranscriptPosition(std::uint64_t inode)> position;
    bool stampable;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"the position fits", [&](std::uint64_t i) { return at(3, i); }, true, true},
      {"at the file's end", [&](std::uint64_t i) { return at(9, i); }, true, true},
      {"another inode (replaced)", [&](std::uint64_t i) { return at(3, i + 7); }, true, false},
      {"past the end (cut)", [&](std::uint64_t i) { return at(10, i); }, true, false},
      {"no position text", [](std::uint64_t) { return TranscriptPosition{"/c", "nonsense", 0}; }, true, false},
      {"cannot be stamped", [&](std::uint64_t i) { return at(3, i); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TailerRig r;
    auto& f = r.source->add("codex", "c", "/c", "ab\ncd\nef\n", old, old);
    f.listed = false;
    f.stampable = c.stampable;
    EXPECT_EQ(r.tailer.reread(f.ref, c.position(f.inode)), c.accepted);
    EXPECT_TRUE(r.poll().empty() || c.accepted);
    EXPECT_EQ(r.tailer.trackedPaths(), c.accepted ? 1u : 0u);
  }

  TailerRig r(8388608, 5);
  auto& f = r.source->add("codex", "c", "/c", "ab\ncd\nef\n", old, old);
  f.listed = false;
  EXPECT_TRUE(r.tailer.reread(f.ref, at(3, f.inode)));
  EXPECT_FALSE(r.tailer.reread(f.ref, at(3, f.inode)));  // handed back once
  r.tailer.resume({at(3, f.inode)});                      // the store's positions, as the first tick gives them
  EXPECT_EQ(r.pollLines("/c"), (Lines{"cd"}));             // 5 bytes: "cd\nef"
  r.tailer.commit("/c");
  EXPECT_FALSE(r.tailer.reread(f.ref, at(3, f.inode)));  // followed now
  auto d = r.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].lines, (Lines{"ef"}));
  EXPECT_EQ(d[0].backdateFloor, Instant(-120));  // written after the position: new, as on a resume

  // Agreed since the lane last polled: nothing dated before the agreement.
  TailerRig agreed;
  auto& g = agreed.source->add("codex", "c", "/c", "ab\ncd\n", old, old);
  g.listed = false;
  agreed.tailer.resumeAgreed(TailerT0 - 60, {"codex"});
  EXPECT_TRUE(agreed.tailer.reread(g.ref, at(3, g.inode)));
  d = agreed.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].lines, (Lines{"cd"}));
  EXPECT_EQ(d[0].backdateFloor, Instant(TailerT0 - 60));
}

TEST(TranscriptTailer, LinesWrittenWhileSilencedAreSkippedForGood) {
  TailerRig r;
  r.source->add("codex", "c", "/c", "x\n", old, old);
  r.poll();
  r.policy->verdicts["chatgpt"] = Treatment::block;
  r.source->append("/c", "while silenced\n", old + 1);
  r.now = TailerT0 + 5;
  // Young, but born during the silence: its first lines were written while silenced.
  r.source->add("codex", "d", "/d", "secret\n", static_cast<std::int64_t>(TailerT0 + 3), static_cast<std::int64_t>(TailerT0 + 3));
  const int reads = r.source->readsAsked;
  EXPECT_TRUE(r.poll().empty());
  EXPECT_EQ(r.source->readsAsked, reads);
  EXPECT_EQ(r.tailer.trackedPaths(), 0u);
  r.policy->verdicts.clear();
  r.now = TailerT0 + 10;
  EXPECT_TRUE(r.poll().empty());  // enrolled again at their ends
  r.source->append("/c", "after\n", static_cast<std::int64_t>(TailerT0 + 11));
  r.source->append("/d", "after too\n", static_cast<std::int64_t>(TailerT0 + 11));
  std::vector<std::string> seen;
  for (const auto& d : r.poll())
    for (const auto& l : d.lines) seen.push_back(l);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Lines{"after", "after too"}));
}

TEST(TranscriptTailer, AnOverLongLineIsDroppedWholeWithoutGrowingTheCarry) {
  TailerRig r(64);
  r.source->add("claude", "s", "/s", "", old, old);
  r.poll();
  r.source->append("/s", "short\n" + std::string(50, 'a'), old + 1);
  EXPECT_EQ(r.pollLines("/s"), Lines{"short"});
  r.tailer.commit("/s");
  // A line feed never comes for a long while: every poll reads at most the limit and
  // keeps nothing of it.
  for (int i = 0; i < 20; ++i) {
    r.source->append("/s", std::string(60, 'b'), old + 2 + i);
    EXPECT_TRUE(r.poll().empty()) << i;
  }
  r.source->append("/s", "bbb tail\nnext\n", old + 30);
  for (int i = 0; i < 40 && r.tailer.trackedPaths() > 0; ++i) {
    auto d = r.poll();
    if (d.empty()) continue;
    EXPECT_EQ(d[0].lines, Lines{"next"});  // the long line's end is skipped with it
    r.tailer.commit("/s");
    break;
  }
  // A line within the limit that arrives in pieces is still whole.
  r.source->append("/s", std::string(30, 'c'), old + 40);
  EXPECT_TRUE(r.poll().empty());
  r.source->append("/s", std::string(30, 'c') + "\n", old + 41);
  EXPECT_EQ(r.pollLines("/s"), Lines{std::string(60, 'c')});
}

// The lines after a line many read limits long come in the poll that sees them: the
// long line is passed over in one poll, not one limit a poll, and dropped whole.
TEST(TranscriptTailer, TheLineAfterAHugeLineComesInThePollThatSeesIt) {
  TailerRig r(64);
  r.source->add("claude", "h", "/h", "", old, old);
  r.poll();
  r.source->append("/h", "before\n" + std::string(64 * 40, 'x') + "\nafter\n", old + 1);
  Lines seen;
  for (int i = 0; i < 3; ++i) {
    for (const auto& d : r.poll())
      for (const auto& l : d.lines) seen.push_back(l);
    r.tailer.commit("/h");
  }
  EXPECT_EQ(seen, (Lines{"before", "after"}));
  // Appended to later, the file is still read as an append, not as a rewrite.
  r.source->append("/h", "later\n", old + 2);
  const auto d = r.poll();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].lines, Lines{"later"});
  EXPECT_FALSE(d[0].rewritten);
}

}  // namespace
}  // namespace quorvan::engine
