#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/TranscribeLinux/LiveMeetingDiarizer.h"
#include "QuorvanEngineTests/Data/FakeStore.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"

namespace quorvan::platform {
namespace {

using engine::DiarizeOutcome;
using engine::Instant;
using engine::VoiceBucket;

const std::string meeting = "meeting:zoom:9";
constexpr double T = 1'700'000'000;

class LiveMeetingDiarizerTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(dir / "scratch"); }
  // A stand-in tool: records the size of the WAV it was handed, then runs `body`.
  std::string tool(const std::string& body) {
    const auto path = (dir / "diarize.sh").string();
    testing::writeFile(path, "#!/bin/sh\nwc -c < \"$1\" > '" + (dir / "size").string() + "'\n" + body + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }
  void segment(std::int64_t n, double anchor, double seconds) {
    store.startSegment(meeting, "them", n, anchor, 0);
    store.putPenAudio(meeting, "them", n,
                      engine::WavCodec::encode(std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 9)));
  }
  DiarizeOutcome run(const std::string& body, double timeout = 10) {
    LiveMeetingDiarizer d(store, tool(body), (dir / "scratch").string(), true, 0.1);
    auto out = d.diarize(meeting, timeout);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
    return out;
  }

  testing::TempDir dir;
  engine::InMemoryDataStore store;
};

TEST_F(LiveMeetingDiarizerTest, JoinsTheFarEndAndMapsSpansBack) {
  segment(1, T + 75, 2);
  segment(0, T, 2);
  store.startSegment(meeting, "them", 2, T + 200, 0);  // never sealed: left out
  const auto out = run("nice > '" + (dir / "niceness").string() + "'\n" +
                       R"(printf '%s' '{"buckets":[{"bucketId":"A","start":1.5,"end":2.5}],"processed_seconds":4}')");
  EXPECT_EQ(testing::readFile(dir / "size"), std::to_string(44 + 4 * 32000) + "\n");
  EXPECT_EQ(testing::readFile(dir / "niceness"), std::to_string(std::min(::nice(0) + 10, 19)) + "\n");
  ASSERT_EQ(out.exitCode, 0);
  ASSERT_TRUE(out.buckets);
  EXPECT_EQ(*out.buckets, (std::vector<VoiceBucket>{
                              {"A", {{Instant(T + 1.5), Instant(T + 2)}, {Instant(T + 75), Instant(T + 75.5)}}}}));
}

TEST_F(LiveMeetingDiarizerTest, EachKindOfToolRunGivesItsOutcome) {
  segment(0, T, 1);
  struct Case {
    const char* name;
    std::string body;
    std::int32_t exitCode;
    bool buckets;
  } cases[] = {
      {"truncated JSON", R"(printf '{"buckets":[{"bucketId":"A","st')", 0, false},
      {"wrong schema", R"(printf '{"speakers":[],"processed_seconds":1}')", 0, false},
      {"garbage", "head -c 2000 /dev/urandom", 0, false},
      {"crash", "kill -SEGV $$", 128 + 11, false},
      {"models not ready", "exit 2", 2, false},
      {"failure", "exit 1", 1, false},
      // An empty report for a file the tool did not read whole is a failure, not silence.
      {"heard nothing", R"(printf '{"buckets":[],"processed_seconds":0}')", LiveMeetingDiarizer::failedStatus, false},
      {"heard it all", R"(printf '{"buckets":[],"processed_seconds":1}')", 0, true},
      {"hang", "trap '' TERM; sleep 30", LiveMeetingDiarizer::timedOutStatus, false},
  };
  for (const auto& c : cases) {
    // Only the hang is meant to meet the deadline; the others get room for a loaded machine.
    const auto out = run(c.body, c.exitCode == LiveMeetingDiarizer::timedOutStatus ? 0.2 : 10.0);
    EXPECT_EQ(out.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(out.buckets.has_value(), c.buckets) << c.name;
  }
}

// The tool sees PATH and HOME and nothing else of the daemon's environment (a seed
// or a setting left in the daemon's environment must not steer it).
TEST_F(LiveMeetingDiarizerTest, TheToolGetsOnlyPathAndHome) {
  segment(0, T, 1);
  ::setenv("DIRAZ_SEED", "42", 1);
  run("env | grep -v '^PWD=' | sort > '" + (dir / "env").string() + "'\n" +
      R"(printf '%s' '{"buckets":[],"processed_seconds":1}')");
  ::unsetenv("DIRAZ_SEED");
  EXPECT_EQ(testing::readFile(dir / "env"), "HOME=" + std::string(std::getenv("HOME")) + "\nPATH=/usr/bin:/bin\n");
}

TEST_F(LiveMeetingDiarizerTest, UnreadableFarEndAudioFailsTheRunInsteadOfBeingLeftOut) {
  segment(0, T, 1);
  store.startSegment(meeting, "them", 1, T + 60, 0);
  store.putPenAudio(meeting, "them", 1, engine::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
  EXPECT_EQ(run(R"(printf '{"buckets":[],"processed_seconds":1}')"),
            (DiarizeOutcome{LiveMeetingDiarizer::failedStatus, std::nullopt}));
}

// A store whose audio read of one far-end segment fails the way a busy database does.
class LockedAudioStore : public engine::testing::FakeDataStore {
 public:
  std::vector<engine::SegmentAnchor> themSegments(const std::string&) override { return {{0, T}, {1, T + 60}}; }
  std::optional<engine::Bytes> penAudio(const std::string&, const std::string&, std::int64_t segment) override {
    if (segment == 1) throw std::runtime_error("database is locked");
    return engine::WavCodec::encode(std::vector<std::int16_t>(16000, 9));
  }
};

TEST_F(LiveMeetingDiarizerTest, AFarEndReadThatThrowsIsAFailedAttemptNotAnEmptyMeeting) {
  LockedAudioStore locked;
  LiveMeetingDiarizer d(locked, tool(R"(printf '{"buckets":[],"processed_seconds":1}')"), (dir / "scratch").string(),
                        true, 0.1);
  EXPECT_EQ(d.diarize(meeting, 10), (DiarizeOutcome{LiveMeetingDiarizer::failedStatus, std::nullopt}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
  EXPECT_FALSE(std::filesystem::exists(dir / "size"));  // the tool never ran on a partial file
}

TEST_F(LiveMeetingDiarizerTest, NoFarEndAudioAndNoToolAreAnswersNotFailures) {
  store.startSegment(meeting, "them", 0, T, 0);
  EXPECT_EQ(run("exit 1"), (DiarizeOutcome{0, std::vector<VoiceBucket>{}}));
  LiveMeetingDiarizer missing(store, "/nonexistent/quorvan-diarize", (dir / "scratch").string(), true);
  EXPECT_EQ(missing.diarize(meeting, 1), (DiarizeOutcome{2, std::nullopt}));
}

TEST_F(LiveMeetingDiarizerTest, BurnsOnlyVerifiedFarEndAudioAndOnlyWhenArmed) {
  segment(0, T, 1);
  segment(1, T + 60, 1);
  store.setRecordingState(meeting, "them", 0, engine::RecordingState::verified);
  LiveMeetingDiarizer(store, "/x", (dir / "scratch").string(), false).burnThemAudio(meeting);
  EXPECT_TRUE(store.penAudio(meeting, "them", 0));
  LiveMeetingDiarizer(store, "/x", (dir / "scratch").string(), true).burnThemAudio(meeting);
  EXPECT_FALSE(store.penAudio(meeting, "them", 0));
  EXPECT_TRUE(store.penAudio(meeting, "them", 1));
}

}  // namespace
}  // namespace quorvan::platform
