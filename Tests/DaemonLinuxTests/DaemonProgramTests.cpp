// The quorvan program as its supervisor sees it: exit statuses and the give-up journal,
// run as a child with its folders inside a temporary home.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Fixtures/TempDir.h"
#include "QuorvanFoundations/PrivateFiles.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string output;
};

// A file where the gateway's socket folder belongs: the door cannot be claimed, so
// every boot in this home fails.
void blockTheDoor(const fs::path& home) {
  fs::create_directories(home / "run");
  std::ofstream(home / "run" / "Quorvan").close();
}

// Runs the daemon with a private home; its output goes to a file in that home.
Result runDaemon(const fs::path& home, const std::vector<std::string>& args,
                 const std::string& program = QUORVAN_DAEMON_PATH) {
  const auto out = home / "out.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::unsetenv("QUORVAN_LOG_TO_HOME");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    FILE* f = std::freopen(out.c_str(), "w", stdout);
    if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream in(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

TEST(DaemonProgram, AnUnknownArgumentTouchesNothing) {
  ::quorvan::testing::TempDir home;
  fs::create_directories(home / "run");
  auto r = runDaemon(home.path(), {"--verbose"});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(r.output.find("quorvan: unknown argument \"--verbose\"."), std::string::npos);
  EXPECT_FALSE(fs::exists(home / "data" / "Quorvan"));
}

TEST(DaemonProgram, TheQuitSentinelKeepsItDown) {
  ::quorvan::testing::TempDir home;
  fs::create_directories(home / "data" / "Quorvan");
  fs::create_directories(home / "run");
  std::ofstream(home / "data" / "Quorvan" / "quit-requested").close();
  auto r = runDaemon(home.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("quorvan: boot → QUIT HELD · RELEASE"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(home / "data" / "Quorvan" / "data.db"));
}

// Installed as the install step lays it out (the program in libexec, the resources in
// share), the daemon's floor runs on the shipped list, not on the built-in seed.
TEST(DaemonProgram, TheInstalledDaemonLoadsTheShippedAdultList) {
  ::quorvan::testing::TempDir home;
  const fs::path root = home / "install";
  fs::create_directories(root / "libexec" / "quorvan");
  fs::create_directories(root / "share");
  fs::copy(QUORVAN_SHARE_DIR, root / "share" / "quorvan", fs::copy_options::recursive);
  const fs::path program = root / "libexec" / "quorvan" / "quorvan";
  fs::copy_file(QUORVAN_DAEMON_PATH, program);
  const fs::path list = root / "share" / "quorvan" / "Quorvan_QuorvanEngine.bundle" / "porn-domains.txt";
  std::ifstream in(list);
  int domains = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') ++domains;
  ASSERT_GT(domains, 11);  // more than the seed, or the test could not tell them apart

  fs::create_directories(home / "data" / "Quorvan");
  fs::create_directories(home / "run");
  std::ofstream(home / "data" / "Quorvan" / "quit-requested").close();
  auto r = runDaemon(home.path(), {}, program.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("adult floor → " + std::to_string(domains) + " domains from " +
                          fs::canonical(list).string()),
            std::string::npos)
      << r.output;

  // Without the bundle (a bare program), the boot says it runs on the seed.
  auto bare = runDaemon(home.path(), {});
  EXPECT_NE(bare.output.find("adult floor → the built-in seed of 11 domains"), std::string::npos) << bare.output;
}

// A boot that cannot serve fails; the fifth failure within the window stays down and
// the journal holds all five times.
TEST(DaemonProgram, GivesUpAfterFiveFailedStarts) {
  ::quorvan::testing::TempDir home;
  blockTheDoor(home.path());
  for (int i = 1; i <= 5; ++i) {
    auto r = runDaemon(home.path(), {});
    EXPECT_EQ(r.status, i < 5 ? 1 : 0) << "start " << i << "\n" << r.output;
    EXPECT_NE(r.output.find("quorvan: boot → FAILED · RELEASE"), std::string::npos) << r.output;
  }
  auto journal = ::quorvan::engine::PrivateFiles::read((home / "data" / "Quorvan" / "giveup.json").string());
  ASSERT_TRUE(journal);
  EXPECT_EQ(std::count(journal->begin(), journal->end(), ','), 4) << *journal;
}

}  // namespace

namespace {

// QUORVAN_LOG_TO_HOME exactly "1" sends both streams to the daemon log; anything else
// leaves them alone.
TEST(DaemonProgram, LogsToTheDaemonLogOnlyWhenAskedExactly) {
  for (const char* value : {"1", "1 ", "one"}) {
    ::quorvan::testing::TempDir home;
    blockTheDoor(home.path());
    ::setenv("QUORVAN_LOG_TO_HOME", value, 1);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", home.path().c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
      FILE* f = std::freopen((home / "out.txt").c_str(), "w", stdout);
      if (f == nullptr) ::_exit(99);
      ::execl(QUORVAN_DAEMON_PATH, QUORVAN_DAEMON_PATH, static_cast<char*>(nullptr));
      ::_exit(98);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::unsetenv("QUORVAN_LOG_TO_HOME");
    const auto log = home / "state" / "Quorvan" / "quorvan.log";
    std::ifstream out(home / "out.txt");
    const std::string printed((std::istreambuf_iterator<char>(out)), {});
    if (std::string(value) == "1") {
      std::ifstream in(log);
      const std::string logged((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(logged.find("quorvan: boot → FAILED"), std::string::npos);
      EXPECT_TRUE(printed.empty());
    } else {
      EXPECT_FALSE(fs::exists(log)) << "'" << value << "'";
      EXPECT_NE(printed.find("quorvan: boot → FAILED"), std::string::npos);
    }
  }
}

}  // namespace

#include "QuorvanEngineStore/MigrationLatch.h"

namespace {

// A latch beside the store keeps the daemon down before it touches the key or the store:
// a live migrator (this test process) and an unreadable latch.
TEST(DaemonProgram, AMigrationLatchKeepsItDownAndIsNeverRemoved) {
  ::quorvan::testing::TempDir home;
  fs::create_directories(home / "run");
  const auto root = home / "data" / "Quorvan";
  fs::create_directories(root);
  const auto latch = quorvan::store::MigrationLatch::besideStore((root / "data.db").string());
  latch.raise(quorvan::store::MigrationLatch::thisProcess((root / "data.db").string()),
              quorvan::engine::Instant(1000));
  auto held = runDaemon(home.path(), {});
  EXPECT_EQ(held.status, 0);
  EXPECT_NE(held.output.find("quorvan: boot → MIGRATION · RELEASE"), std::string::npos) << held.output;
  EXPECT_TRUE(fs::exists(latch.path()));

  std::ofstream(latch.path(), std::ios::trunc) << "not a latch";
  auto unreadable = runDaemon(home.path(), {});
  EXPECT_EQ(unreadable.status, 0);
  EXPECT_NE(unreadable.output.find("UNREADABLE MIGRATION LATCH · RELEASE"), std::string::npos) << unreadable.output;
  EXPECT_TRUE(fs::exists(latch.path()));
  EXPECT_FALSE(fs::exists(root / "data.db"));
}

}  // namespace

namespace {

// The probe reads Screen Recording once, prints nothing and touches no folder.
TEST(DaemonProgram, TheGrantProbeAnswersByItsStatusAlone) {
  ::quorvan::testing::TempDir home;
  fs::create_directories(home / "run");
  auto r = runDaemon(home.path(), {"grant-probe"});
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(r.status == 0 || r.status == 1);
  EXPECT_TRUE(r.output.empty()) << r.output;
  EXPECT_FALSE(fs::exists(home / "data"));
  EXPECT_FALSE(fs::exists(home / "state"));
}

}  // namespace
