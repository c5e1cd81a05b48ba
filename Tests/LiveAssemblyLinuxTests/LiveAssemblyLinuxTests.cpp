// The runner assembled from the Linux sensors, over a real encrypted store and a
// temporary home: Claude Code and Codex sessions written while it runs (lines appended
// over time, a second session, a rotated file) become transcript moments within a few
// transcript periods, and the agents' databases, even broken ones, leave no snapshot
// folder behind.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fixtures/AgentLines.h"
#include "Fixtures/TempDir.h"
#include "Platforms/Linux/LiveAssemblyLinux/LiveAssemblyLinux.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngineLive/AgentFiles.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvan::testing;

double wallNow() { return engine::WallClock::now().seconds; }

struct Home {
  quorvan::testing::TempDir dir;
  Home() {
    auto folders = engine::UserFolders::underHome(dir.path().string());
    fs::create_directories(folders.tmpDir);
    engine::UserFolders::setCurrent(folders);
  }
  ~Home() { engine::UserFolders::setCurrent(std::nullopt); }
  std::vector<std::string> snapshotLeftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(engine::UserFolders::current().temporaryFolder()))
      if (e.path().filename().string().starts_with("quorvan-transcript-")) out.push_back(e.path().filename());
    return out;
  }
};

// A store of its own in the test's home, and the runner's inputs over it: no rules, the
// given never-record words, capture on, no pictures kept.
std::shared_ptr<store::EncryptedDataStore> storeIn(const Home& home) {
  return std::make_shared<store::EncryptedDataStore>((home.dir.path() / "data.db").string(),
                                                     (home.dir.path() / "frames").string(),
                                                     std::string("00112233445566778899aabbccddeeff"));
}

live::LiveRunnerInputs inputsOver(std::shared_ptr<store::EncryptedDataStore> store, engine::WordList words = {}) {
  live::LiveRunnerInputs in;
  in.data = std::move(store);
  in.rules = std::make_shared<engine::SwappableRules>();
  in.words = std::make_shared<engine::SwappableWords>(std::move(words));
  in.pause = std::make_shared<engine::CaptureSwitch>(false, wallNow());
  in.frameKeep = std::make_shared<engine::FrameKeep>(false);
  in.reelKeep = std::make_shared<engine::ReelKeep>(true);
  return in;
}

// Every stored moment's text, one after another.
std::string storedTexts(store::EncryptedDataStore& store) {
  std::string all;
  for (const auto& m : store.moments()) all += store.text(m.id).value_or("") + "\n";
  return all;
}

TEST(LiveAssemblyLinux, AgentSessionsWrittenWhileTheRunnerRunsBecomeMomentsInTheStore) {
  Home home;
  const auto agents = live::AgentFiles::current();
  // Broken databases of two agents: read through private snapshots that must not stay.
  appendBytes(agents.opencodeDatabase(), std::string(200, 'x'));
  appendBytes(agents.copilotDatabase(), "SQLite format 3");
  auto store = storeIn(home);
  live::LiveRunnerInputs in = inputsOver(store);
  live::LiveAssemblyOptions options;
  options.periods = {3600, 0.2, 3600};  // only the transcript timer matters here
  auto runner = assembleLiveRunner(in, options);
  in = {};

  const fs::path first = fs::path(agents.claudeProjects()) / "-w" / "0a1b2c3d-0000-4000-8000-00000000abcd.jsonl";
  appendBytes(first, claudeUserLine(wallNow(), "why is it red"));
  runner->start(3600, 3600, 3600);  // beats far apart: the desktop sensors stay quiet
  auto texts = [&] { return storedTexts(*store); };
  ASSERT_TRUE(eventually([&] { return texts().find("why is it red") != std::string::npos; })) << texts();
  appendBytes(first, claudeUserLine(wallNow(), "and now blue"));
  ASSERT_TRUE(eventually([&] { return texts().find("and now blue") != std::string::npos; })) << texts();
  appendBytes(fs::path(agents.claudeProjects()) / "-w" / "11111111-2222-3333-4444-555555555555.jsonl",
         claudeUserLine(wallNow(), "a second session"));
  ASSERT_TRUE(eventually([&] { return texts().find("a second session") != std::string::npos; })) << texts();
  const fs::path rollout = fs::path(agents.codexSessions()) / "2026" / "01" / "07" /
                           "rollout-2026-01-07T10-00-00-99999999-8888-4777-8666-555555555555.jsonl";
  appendBytes(rollout, R"({"type":"session_meta","timestamp":")" + isoUTC(wallNow()) +
                      R"(","payload":{"id":"99999999-8888-4777-8666-555555555555","cwd":"/w"}})" "\n" +
                      codexUserLine(wallNow(), "codex thread question"));
  ASSERT_TRUE(eventually([&] { return texts().find("codex thread question") != std::string::npos; })) << texts();
  // Rotated: the file is replaced by a new one; the lines written after the runner
  // notices arrive.
  fs::remove(first);
  appendBytes(first, claudeUserLine(wallNow(), "rotated"));
  int n = 0;
  ASSERT_TRUE(eventually([&] {
    appendBytes(first, claudeUserLine(wallNow(), "after rotation " + std::to_string(++n)));
    std::this_thread::sleep_for(100ms);
    return texts().find("after rotation") != std::string::npos;
  })) << texts();
  runner->stop();
  const std::string all = texts();
  EXPECT_EQ(all.find("why is it red"), all.rfind("why is it red"));  // written once
  EXPECT_TRUE(home.snapshotLeftovers().empty());
  runner.reset();
  EXPECT_EQ(store.use_count(), 1);
}

// The transcript period is an hour, so only the watch on the agents' folders can bring
// a line written after the start into the store while the test waits.
TEST(LiveAssemblyLinux, ALineWrittenIntoAnAgentsFolderReachesTheStoreWithoutWaitingForTheListing) {
  Home home;
  const auto agents = live::AgentFiles::current();
  auto store = storeIn(home);
  live::LiveRunnerInputs in = inputsOver(store);
  live::LiveAssemblyOptions options;
  options.periods = {3600, 3600, 3600};
  options.prompt = {0.05, 0.05};
  auto runner = assembleLiveRunner(in, options);
  in = {};
  runner->start(3600, 3600, 3600);
  auto texts = [&] { return storedTexts(*store); };
  // The projects folder does not exist yet: the watch waits for it through its parent.
  const fs::path session = fs::path(agents.claudeProjects()) / "-w" / "0a1b2c3d-0000-4000-8000-00000000abcd.jsonl";
  appendBytes(session, claudeUserLine(wallNow(), "watched line one"));
  ASSERT_TRUE(eventually([&] { return texts().find("watched line one") != std::string::npos; })) << texts();
  appendBytes(session, claudeUserLine(wallNow(), "watched line two"));
  ASSERT_TRUE(eventually([&] { return texts().find("watched line two") != std::string::npos; })) << texts();
  runner->stop();
  runner.reset();
  EXPECT_EQ(store.use_count(), 1);
}

// The never-record words over an agent's file as the runner tails it: a line holding the
// listed name percent-encoded twice in a link, or right after a "\n" escape in the JSON
// it quotes, is never stored; a line whose git describe hash holds the letters of the
// listed "Ed" is, as is an ordinary line of the same session.
TEST(LiveAssemblyLinux, AnAgentsLinesHoldingAListedWordInAnySpellingAreNeverStored) {
  Home home;
  const auto agents = live::AgentFiles::current();
  auto store = storeIn(home);
  live::LiveRunnerInputs in = inputsOver(store, engine::WordList({"quillmarsh", "Ed"}));
  live::LiveAssemblyOptions options;
  options.periods = {3600, 0.2, 3600};  // only the transcript timer matters here
  auto runner = assembleLiveRunner(in, options);
  in = {};
  runner->start(3600, 3600, 3600);
  auto texts = [&] { return storedTexts(*store); };
  // Lines as they stand inside the JSON strings of the agent's file. The session's first
  // question is an ordinary one (it names the session, and a session named by a listed
  // word is not stored at all); the git describe line is last: once it is stored, every
  // line before it has been read.
  const fs::path session = fs::path(agents.claudeProjects()) / "-w-QuillmarshApp" / "0a1b2c3d-0000-4000-8000-00000000abcd.jsonl";
  for (const char* line : {"Agent check: the word is heronquartz",
                           "Agent link check: https://r.example/l?u=%2551uillmarsh the word is koalaquiver",
                           R"(Agent escape check: {\"text\":\"hello\\nquillmarsh is here\"} the word is newtfathom)",
                           "Agent build check: built v2.3.1-14-g3ed47a1, the word is ibexlantern"})
    appendBytes(session, claudeUserLine(wallNow(), line, "/w/QuillmarshApp"));
  ASSERT_TRUE(eventually([&] { return texts().find("ibexlantern") != std::string::npos; })) << texts();
  runner->stop();
  const std::string all = texts();
  EXPECT_NE(all.find("heronquartz"), std::string::npos) << all;
  EXPECT_EQ(all.find("koalaquiver"), std::string::npos) << all;
  EXPECT_EQ(all.find("newtfathom"), std::string::npos) << all;
  runner.reset();
  EXPECT_EQ(store.use_count(), 1);
}

// A new user who had used Codex before installing: the rollouts from before the store
// was made, and a line written while the terms waited, are never stored, while a line
// written after agreeing is; a Claude Code line with a stray Latin-1 byte is kept, mended.
TEST(LiveAssemblyLinux, NothingFromBeforeTheStoreOrTheAgreementIsStored) {
  Home home;
  const auto agents = live::AgentFiles::current();
  const double started = wallNow();
  const auto rollout = [&](const std::string& uuid) {
    return fs::path(agents.codexSessions()) / "2026" / "01" / "07" / ("rollout-2026-01-07T10-00-00-" + uuid + ".jsonl");
  };
  const auto meta = [](const std::string& uuid, double at) {
    return R"({"type":"session_meta","timestamp":")" + isoUTC(at) + R"(","payload":{"id":")" + uuid +
           R"(","cwd":"/w"}})" "\n";
  };
  // Three rollouts written an hour before the install, their lines a month old.
  for (const char* uuid : {"11111111-0000-4000-8000-000000000001", "11111111-0000-4000-8000-000000000002",
                           "11111111-0000-4000-8000-000000000003"}) {
    appendBytes(rollout(uuid), meta(uuid, started - 30 * 86400) +
                                   codexUserLine(started - 30 * 86400, std::string("the api key is sk-old") + uuid[35]));
    fs::last_write_time(rollout(uuid), fs::file_time_type::clock::now() - 1h);
  }
  // One written while the terms waited: the agreement comes after it.
  const std::string open = "22222222-0000-4000-8000-000000000001";
  appendBytes(rollout(open), meta(open, started - 8) + codexUserLine(started - 8, "written while waiting"));
  std::this_thread::sleep_for(1100ms);
  auto store = storeIn(home);
  live::LiveRunnerInputs in = inputsOver(store);
  live::LiveAssemblyOptions options;
  options.periods = {3600, 0.2, 3600};
  const double agreed = wallNow();
  options.termsAgreedAt = [agreed] { return std::optional<double>(agreed); };
  auto runner = assembleLiveRunner(in, options);
  in = {};
  runner->start(3600, 3600, 3600);
  auto texts = [&] { return storedTexts(*store); };
  // These lines are dated to the second: a second after the agreement, they follow it.
  std::this_thread::sleep_for(1100ms);
  appendBytes(rollout(open), codexUserLine(wallNow(), "control after agreeing"));
  appendBytes(fs::path(agents.claudeProjects()) / "-w" / "0a1b2c3d-0000-4000-8000-00000000abcd.jsonl",
              claudeUserLine(wallNow(), "caf\xe9 au lait"));
  ASSERT_TRUE(eventually([&] { return texts().find("control after agreeing") != std::string::npos; })) << texts();
  ASSERT_TRUE(eventually([&] { return texts().find("caf\u00e9 au lait") != std::string::npos; })) << texts();
  runner->stop();
  const std::string all = texts();
  EXPECT_EQ(all.find("sk-old"), std::string::npos) << all;
  EXPECT_EQ(all.find("written while waiting"), std::string::npos) << all;
  runner.reset();
}

}  // namespace
}  // namespace quorvan::platform
