#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "Platforms/Linux/TranscribeLinux/LiveModelNap.h"
#include "Platforms/Linux/TranscribeLinux/LiveTranscribeHelper.h"
#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"

namespace quorvan::platform {
namespace {

using engine::HelperOutcome;
using engine::MicFloor;

// A tiny stand-in for the transcription tool: a shell script with the given body,
// which records its arguments and its process id beside itself.
class FakeTool {
 public:
  explicit FakeTool(const std::string& body) {
    path_ = (dir_ / "tool.sh").string();
    testing::writeFile(path_, "#!/bin/sh\necho \"$@\" > '" + (dir_ / "args").string() + "'\necho $$ > '" +
                                  (dir_ / "pid").string() + "'\n" + body + "\n");
    chmod(path_.c_str(), 0700);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return testing::readFile(dir_ / name); }
  // Running, as opposed to gone or a zombie waiting for whoever adopted it. A SIGKILL
  // lands asynchronously, so a process is given a moment to finish dying.
  static bool alive(const std::string& pidText) {
    const auto path = "/proc/" + std::to_string(std::stoi(pidText)) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const std::string stat = testing::readFile(path);
      const auto close = stat.rfind(')');
      const bool running = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
      if (!running || std::chrono::steady_clock::now() > deadline) return running;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  testing::TempDir dir_;
  std::string path_;
};

constexpr const char* goodReport = R"({"rows":[{"offset":0.5,"text":"hello"}],"processed_seconds":60})";

TEST(LiveTranscribeHelper, EachKindOfToolRunGivesItsOutcome) {
  struct Case {
    const char* name;
    std::string body;
    std::int32_t exitCode;
    bool report;
  } cases[] = {
      {"good", std::string("printf '%s' '") + goodReport + "'", 0, true},
      {"truncated JSON", R"(printf '{"rows":[{"offset":0.5,"te')", 0, false},
      {"wrong schema", R"(printf '{"lines":[],"processed":60}')", 0, false},
      {"garbage", "head -c 3000 /dev/urandom", 0, false},
      {"failed", "printf '%s' 'x'; exit 1", 1, false},
      {"bad command line", "exit 64", 64, false},
      {"report with failure status", std::string("printf '%s' '") + goodReport + "'; exit 70", 70, false},
      {"models not ready", "exit 2", 2, false},
      {"crash", "kill -SEGV $$", 128 + SIGSEGV, false},
  };
  for (const auto& c : cases) {
    FakeTool tool(c.body);
    LiveTranscribeHelper helper(tool.path(), 0.1);
    const HelperOutcome o = helper.transcribe("/tmp/x.wav", 10, std::nullopt);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(o.report.has_value(), c.report) << c.name;
    if (c.report) {
      EXPECT_EQ(o.report->rows.at(0).text, "hello");
    }
  }
}

TEST(LiveTranscribeHelper, AHangIsStoppedWithItsChildrenEvenWhenItIgnoresTerm) {
  for (const char* body : {"sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; wait",
                           "trap '' TERM; sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; wait; wait"}) {
    FakeTool tool(body);
    LiveTranscribeHelper helper(tool.path(), 0.1);
    const HelperOutcome o = helper.transcribe("/tmp/x.wav", 0.2, std::nullopt);
    EXPECT_EQ(o.exitCode, LiveTranscribeHelper::timedOutStatus) << body;
    EXPECT_FALSE(o.report);
    EXPECT_FALSE(FakeTool::alive(tool.file("pid"))) << body;
    EXPECT_FALSE(FakeTool::alive(tool.file("child"))) << body;
  }
}

// A tool that answers and exits while something it started still holds its output or
// error pipe: the answer counts at once, not at the deadline, and what was left in
// the tool's group is stopped. One straggler leaves the group (setsid); it cannot be
// stopped by the runner, but it must not hold the run either.
TEST(LiveTranscribeHelper, AStragglerHoldingAPipeDoesNotHoldTheRun) {
  const std::string report = std::string("printf '%s' '") + goodReport + "'";
  struct Case {
    const char* name;
    std::string body;
    bool leavesGroup;
  } cases[] = {
      {"holds stdout", "sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; " + report, false},
      {"holds stderr", "sleep 30 >/dev/null & echo $! > \"$(dirname \"$0\")/child\"; " + report, false},
      {"own session", "setsid sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; " + report, true},
  };
  for (const auto& c : cases) {
    FakeTool tool(c.body);
    LiveTranscribeHelper helper(tool.path(), 0.1);
    const auto started = std::chrono::steady_clock::now();
    const HelperOutcome o = helper.transcribe("/tmp/x.wav", 60, std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(o.exitCode, 0) << c.name;
    EXPECT_TRUE(o.report) << c.name;
    EXPECT_LT(took, std::chrono::seconds(30)) << c.name;  // the deadline was 60 s
    const std::string child = tool.file("child");
    if (c.leavesGroup) {
      if (!child.empty()) ::kill(std::stoi(child), SIGKILL);
    } else {
      EXPECT_FALSE(FakeTool::alive(child)) << c.name;
    }
  }
}

// The tool sees PATH and HOME and nothing else of the daemon's environment: no
// session bus, no token, no setting a tool could act on. (The shell adds PWD itself.)
TEST(LiveTranscribeHelper, TheToolGetsOnlyPathAndHome) {
  ::setenv("QUORVAN_TEST_SECRET", "hunter2", 1);
  FakeTool tool("env | grep -v '^PWD=' | sort > \"$(dirname \"$0\")/env\"");
  LiveTranscribeHelper helper(tool.path(), 0.1);
  helper.transcribe("/tmp/x.wav", 10, std::nullopt);
  ::unsetenv("QUORVAN_TEST_SECRET");
  EXPECT_EQ(tool.file("env"), "HOME=" + std::string(std::getenv("HOME")) + "\nPATH=/usr/bin:/bin\n");
  // Other callers of the runner keep what they inherit.
  EXPECT_NE(runTool({"/usr/bin/env"}, 10, 0.1, 1 << 20).output.find("HOME="), std::string::npos);
  EXPECT_EQ(runTool({"/usr/bin/env"}, 10, 0.1, 1 << 20, ToolMode::tool, ToolEnvironment{"A=1"}).output, "A=1\n");
}

// A tool that prints past the bound: what it printed is cut at the bound, and its pipe
// is closed so a tool that would print forever ends then, not at the deadline.
TEST(ToolProcess, OutputPastTheBoundIsCutAndEndsTheRun) {
  FakeTool tool("cat /dev/zero");
  const ToolRun run = runTool({tool.path()}, 60, 0.1, 4096);
  EXPECT_TRUE(run.overflow);
  EXPECT_LE(run.output.size(), 4096u);
  EXPECT_FALSE(run.timedOut) << "stopped by its closed pipe, not by the deadline";
  EXPECT_FALSE(FakeTool::alive(tool.file("pid")));
  FakeTool small("head -c 4096 /dev/zero");
  const ToolRun within = runTool({small.path()}, 60, 0.1, 4096);
  EXPECT_FALSE(within.overflow) << "output up to the bound is kept whole";
  EXPECT_EQ(within.output.size(), 4096u);
}

TEST(LiveModelNap, StopsTheModelAndNeverWaitsPastItsBound) {
  {
    FakeTool ollama("exit 0");
    LiveModelNap("qwen3:4b", ollama.path(), 5).nap();
    EXPECT_EQ(ollama.file("args"), "stop qwen3:4b\n");
  }
  {
    // A server that never answers: the pass goes on after the bound, the tool stopped.
    FakeTool hung("trap '' TERM; sleep 30 & echo $! > \"$(dirname \"$0\")/child\"; wait; wait");
    const auto started = std::chrono::steady_clock::now();
    LiveModelNap("qwen3:4b", hung.path(), 0.3).nap();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_FALSE(FakeTool::alive(hung.file("pid")));
    EXPECT_FALSE(FakeTool::alive(hung.file("child")));
  }
  LiveModelNap("qwen3:4b", "/nonexistent/ollama").nap();  // only logs
}

TEST(LiveTranscribeHelper, PassesTheFloorAsArgumentsNeverThroughAShell) {
  FakeTool tool("exit 0");
  LiveTranscribeHelper helper(tool.path());
  const std::string hostile = "/tmp/a b;touch pwned $(id).wav";
  helper.transcribe(hostile, 10, MicFloor{0.2, 0.25, 0.1});
  EXPECT_EQ(tool.file("args"), hostile + " --mic-floor 0.2 0.25 0.1\n");
  helper.transcribe("/tmp/x.wav", 10, std::nullopt);
  EXPECT_EQ(tool.file("args"), "/tmp/x.wav\n");
  // The progress file goes last, whether a floor is asked for or not.
  helper.transcribe("/tmp/x.wav", 10, MicFloor{0.2, 0.25, 0.1}, "/tmp/p q.jsonl");
  EXPECT_EQ(tool.file("args"), "/tmp/x.wav --mic-floor 0.2 0.25 0.1 --progress /tmp/p q.jsonl\n");
  helper.transcribe("/tmp/x.wav", 10, std::nullopt, "/tmp/p.jsonl");
  EXPECT_EQ(tool.file("args"), "/tmp/x.wav --progress /tmp/p.jsonl\n");
}

TEST(LiveTranscribeHelper, AMissingToolWaitsWithoutCostingAnAttempt) {
  LiveTranscribeHelper helper("/nonexistent/quorvan-transcribe");
  EXPECT_EQ(helper.transcribe("/tmp/x.wav", 1, std::nullopt), (HelperOutcome{2, std::nullopt}));
}

}  // namespace
}  // namespace quorvan::platform

namespace quorvan::platform {
namespace {

// A tool that found a model missing reaches the daemon log, once however often the
// pass retries; a tool that failed for another reason, or worked, says nothing there.
TEST(LiveTranscribeHelper, AMissingModelIsLoggedAsAFaultOnce) {
  constexpr const char* floorOff =
      "echo 'quorvan-transcribe: mic floor requested but VAD model absent at /x/diraz \\342\\200\\224 passing all rows' "
      ">&2; printf '%s' '{\"rows\":[],\"processed_seconds\":60}'";
  struct Case {
    const char* name;
    std::string body;
    const char* logged;  // what the fault line quotes; nullptr: no fault
    double timeout = 10;
  } cases[] = {
      {"no speech model", "echo 'quorvan-transcribe: model not ready (download/load failed): gone' >&2; exit 2",
       "model not ready (download/load failed): gone"},
      {"the floor ran without its model", floorOff, "VAD model absent at /x/diraz"},
      {"a failure", "echo 'quorvan-transcribe: could not read WAV' >&2; exit 1", nullptr},
      {"a clean run", std::string("echo 'note: 3 rows' >&2; printf '%s' '") + goodReport + "'", nullptr},
      {"a hang", "trap '' TERM; sleep 30", nullptr, 0.2},
  };
  for (const auto& c : cases) {
    FakeTool tool(c.body);
    std::vector<std::string> said;
    LiveTranscribeHelper helper(tool.path(), 0.1, {}, [&](const std::string& line) { said.push_back(line); });
    for (int i = 0; i < 2; ++i) helper.transcribe("/tmp/x.wav", c.timeout, MicFloor{0.2, 0.25, 0.1});
    ASSERT_EQ(said.size(), c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_TRUE(said[0].starts_with("quorvan: speech model missing (quorvan-transcribe)")) << said[0];
      EXPECT_NE(said[0].find(c.logged), std::string::npos) << said[0];
    }
  }
}

}  // namespace
}  // namespace quorvan::platform
