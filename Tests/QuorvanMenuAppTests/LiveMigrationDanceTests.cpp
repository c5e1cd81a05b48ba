#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanMenuApp/LiveMigrationDance.h"

namespace quorvan::menu {
namespace {

using namespace std::chrono_literals;

void script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(LiveMigrationDance, ChildRunsEndWithTheirStatusOrTheWatchdog) {
  testing::TempDir dir;
  script(dir / "ok", "echo one\necho two >&2\nexit 0\n");
  script(dir / "refuses", "exit 2\n");
  script(dir / "hangs", "exec sleep 30\n");
  auto run = LiveMigrationDance::shell((dir / "ok").string(), {}, 5s);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"one", "two", ""}));
  EXPECT_EQ(LiveMigrationDance::shell((dir / "refuses").string(), {}, 5s).code, 2);
  EXPECT_EQ(LiveMigrationDance::shell((dir / "missing").string(), {}, 5s).code, -1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(LiveMigrationDance::shell((dir / "hangs").string(), {}, 1s).code, update::MigratorExit::budgetRanOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // A kill from another hand is not this watchdog's: the run keeps the signal.
  script(dir / "killed", "kill -9 $$\n");
  EXPECT_EQ(LiveMigrationDance::shell((dir / "killed").string(), {}, 5s).code, 9);
  // A log the run writes stays, with what it wrote.
  const auto log = (dir / "data.db.migrate.1.log").string();
  EXPECT_EQ(LiveMigrationDance::shell((dir / "ok").string(), {}, 5s, std::nullopt, log).code, 0);
  EXPECT_TRUE(std::filesystem::exists(log));
}

// The report the menu shows is the apply's log: the floor's own words are added to it,
// so a floor that refuses says why there, not only by its exit code.
TEST(LiveMigrationDance, TheFloorsOwnOutputGoesIntoTheApplysReport) {
  testing::TempDir dir;
  script(dir / "migrator",
         "case \"$*\" in\n"
         "  *--apply*) echo 'RUN     V999 — a step'; exit 0 ;;\n"
         "  *--floor*) echo 'FLOOR   store opens · RED: the self-test read no day'; exit 3 ;;\n"
         "esac\nexit 9\n");
  LiveMigrationDance dance(LiveMigrationDance::Seams{});
  const auto log = (dir / "data.db.migrate.1.log").string();
  const auto migrator = (dir / "migrator").string();
  EXPECT_EQ(dance.apply(migrator, (dir / "data.db").string(), dir.path().string(), log, nullptr).status, 0);
  EXPECT_EQ(dance.floor(migrator, (dir / "data.db").string(), nullptr), 3);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"RUN     V999 — a step", "FLOOR   exit 3",
                                             "        FLOOR   store opens · RED: the self-test read no day"}));
}

// A daemon that accepts the key request and never answers must not hold the dance.
TEST(LiveMigrationDance, TheKeyRequestHasADeadline) {
  testing::TempDir dir;
  const std::string path = (dir / "g.sock").string();
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(LiveMigrationDance::takeKeysFrom(path, 2, 300ms), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(LiveMigrationDance::takeKeysFrom((dir / "none.sock").string(), 2, 300ms), nullptr);
  ::close(server);
}

TEST(LiveMigrationDance, TheLatchAndTheKilledRunsLogAreReadFromTheStoreFolder) {
  testing::TempDir dir;
  const std::string store = (dir / "data.db").string();
  LiveMigrationDance live({});
  EXPECT_EQ(live.standingLatch(store), update::StandingLatch{});
  std::ofstream(store + ".migration-in-progress") << "pid 999999\nstarted-at-us 1700000000000000\n";
  EXPECT_EQ(live.standingLatch(store), update::StandingLatch{update::StandingLatch::Stale{999999}});
  std::ofstream(store + ".migrate.1.log") << "LATCH   x · pid 4 — y\n";
  std::ofstream(store + ".migrate.2.log") << "LATCH   x · pid 999999 — y\nBACKUP  a → b\n";
  const auto lines = live.killedApplyLog(store, 999999);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->at(1), "BACKUP  a → b");
  EXPECT_EQ(live.killedApplyLog(store, 99999), std::nullopt);
  live.lowerLatch(store);
  EXPECT_EQ(live.standingLatch(store), update::StandingLatch{});
}

// Where no service manager stops the daemon, the dance ends it behind a hold naming this
// process (its supervisor's restart waits on that), and lowering it is the start.
TEST(LiveMigrationDance, WithoutAServiceManagerTheDaemonIsEndedBehindAHold) {
  testing::TempDir dir;
  const std::string lock = (dir / "daemon.lock").string();
  const std::string hold = (dir / "data.db.migration-hold").string();
  // The daemon as the dance sees it: a process holding an exclusive flock on daemon.lock.
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execlp("python3", "python3", "-c",
             "import fcntl, sys, time\nf = open(sys.argv[1], 'w')\nfcntl.flock(f, fcntl.LOCK_EX)\ntime.sleep(60)\n",
             lock.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(daemon, 0);
  const auto held = [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return taken;
  };
  for (int i = 0; i < 1200 && !held(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(held());

  std::vector<std::string> said;
  bool started = false;
  LiveMigrationDance::Seams seams;
  seams.support = dir.path().string();
  seams.say = [&](const std::string& line) { said.push_back(line); };
  seams.stopService = [] { return false; };
  seams.startService = [&] {
    started = true;
    return true;
  };
  seams.serves = [](std::chrono::seconds) { return true; };
  seams.stopProbes = 5s;
  {
    LiveMigrationDance live(seams);
    EXPECT_TRUE(live.stopDaemon());
    int status = 0;
    EXPECT_EQ(::waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(hold));
    std::ifstream in(hold);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "pid " + std::to_string(::getpid()));
    EXPECT_EQ(said, (std::vector<std::string>{"ending the daemon (pid " + std::to_string(daemon) +
                                              ") so that its supervisor starts it again behind the hold"}));
    EXPECT_TRUE(live.startDaemon());
    EXPECT_TRUE(started);
    EXPECT_FALSE(std::filesystem::exists(hold));
  }

  // A lock this very process holds is no daemon to end: the dance says it would not
  // stop, and no hold is left behind.
  const int mine = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(mine, LOCK_EX | LOCK_NB), 0);
  seams.stopProbes = 1s;
  {
    LiveMigrationDance live(seams);
    EXPECT_FALSE(live.stopDaemon());
    EXPECT_FALSE(std::filesystem::exists(hold));
  }
  ::close(mine);
}

// Where a service manager stops the daemon, the hold is raised before it is asked, so a
// daemon started again meanwhile (a kickstart of the service by this app's own launch,
// say) waits off the store; starting the daemon lowers the hold before the service is
// started. A stop that does not free the store, or one that fails to be held, leaves
// no hold behind.
TEST(LiveMigrationDance, TheServiceManagerStopsTheDaemonBehindAHoldToo) {
  testing::TempDir dir;
  const std::string hold = (dir / "data.db.migration-hold").string();
  std::vector<std::string> order;
  LiveMigrationDance::Seams seams;
  seams.support = dir.path().string();
  seams.say = [&](const std::string& line) { order.push_back("say " + line); };
  seams.stopService = [&] {
    order.push_back(std::filesystem::exists(hold) ? "stop (held)" : "stop (not held)");
    return true;
  };
  seams.startService = [&] {
    order.push_back(std::filesystem::exists(hold) ? "start (held)" : "start (not held)");
    return true;
  };
  seams.serves = [](std::chrono::seconds) { return true; };
  seams.stopProbes = 1s;
  {
    LiveMigrationDance live(seams);
    EXPECT_TRUE(live.stopDaemon());
    EXPECT_TRUE(std::filesystem::exists(hold));
    EXPECT_TRUE(live.startDaemon());
    EXPECT_FALSE(std::filesystem::exists(hold));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"stop (held)", "start (not held)"}));

  // A stop cancelled by a start queued meanwhile (the launch heal's, say) is asked
  // again, behind the same hold, and nothing is killed.
  order.clear();
  int refusals = 1;
  seams.stopService = [&] {
    order.push_back(std::filesystem::exists(hold) ? "stop (held)" : "stop (not held)");
    return refusals-- <= 0;
  };
  {
    LiveMigrationDance live(seams);
    EXPECT_TRUE(live.stopDaemon());
    EXPECT_TRUE(live.startDaemon());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"stop (held)", "stop (held)", "start (not held)"}));
  seams.stopService = [&] {
    order.push_back(std::filesystem::exists(hold) ? "stop (held)" : "stop (not held)");
    return true;
  };

  // A store the stopped service still holds: no stop, and no hold left.
  const std::string lock = (dir / "daemon.lock").string();
  const pid_t other = ::fork();
  if (other == 0) {
    ::execlp("python3", "python3", "-c",
             "import fcntl, sys, time\nf = open(sys.argv[1], 'w')\nfcntl.flock(f, fcntl.LOCK_EX)\ntime.sleep(30)\n",
             lock.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto held = [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return taken;
  };
  for (int i = 0; i < 1200 && !held(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(held());
  {
    LiveMigrationDance live(seams);
    EXPECT_FALSE(live.stopDaemon());
    EXPECT_FALSE(std::filesystem::exists(hold));
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);

  // A folder where the hold cannot be written (a file stands where the folder would
  // be): the daemon is not stopped at all.
  std::ofstream(dir / "a-file") << "x";
  seams.support = (dir / "a-file" / "folder").string();
  order.clear();
  {
    LiveMigrationDance live(seams);
    EXPECT_FALSE(live.stopDaemon());
  }
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].rfind("say the daemon could not be held off the store: ", 0), 0u) << order[0];
}

}  // namespace
}  // namespace quorvan::menu

#include "QuorvanMenuApp/UpdateHost.h"

namespace quorvan::menu {
namespace {

TEST(DailyClock, TheFirstTickWaitsOnlyForWhatIsLeftOfThePeriod) {
  using std::chrono::seconds;
  const seconds day{86400};
  const std::int64_t now = 1'800'000'000;
  EXPECT_EQ(DailyClock::firstDelay(std::nullopt, now, day), seconds(0));
  EXPECT_EQ(DailyClock::firstDelay(now - 20 * 3600, now, day), seconds(4 * 3600));
  EXPECT_EQ(DailyClock::firstDelay(now - 30 * 3600, now, day), seconds(0));
  EXPECT_EQ(DailyClock::firstDelay(now - 86400, now, day), seconds(0));
  EXPECT_EQ(DailyClock::firstDelay(now + 3600, now, day), day);
  EXPECT_EQ(DailyClock::firstDelay(now - 30, now, seconds(60)), seconds(30));
}

}  // namespace
}  // namespace quorvan::menu
