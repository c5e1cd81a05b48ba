// A process killed in the middle of a write transaction leaves a store that opens,
// with every committed row intact and nothing of the interrupted write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "Fixtures/TempDir.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"

namespace {

// Made before main runs, so its destructor runs after every exit handler registered
// later, the crypto library's own clean-up among them.
std::unique_ptr<quorvan::store::EncryptedDataStore> gLeftOpen;

using namespace quorvan::store;
using quorvan::sql::Connection;
using quorvan::testing::TempDir;

TEST(KillSafety, ACommittedStoreSurvivesSigkillInTheMiddleOfAWrite) {
  TempDir dir;
  const auto truth = (dir / "truth.db").string();
  const auto frames = (dir / "frames").string();
  const std::string pass = "kill-pass";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      EncryptedDataStore store(truth, frames, pass);
      for (int i = 0; i < 200; ++i) store.putSetting("committed-" + std::to_string(i), "yes");
      store.db().write([&](Connection& c) {
        for (int i = 0; i < 20000; ++i) {
          c.execute("INSERT INTO setting (key, value) VALUES (?, ?)",
                    {"uncommitted-" + std::to_string(i), std::string(200, 'x')});
          if (i == 10000) {
            char b = 1;
            (void)!::write(ready[1], &b, 1);  // halfway: tell the parent, then keep writing
          }
        }
        ::pause();
      });
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(ready[1]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EncryptedDataStore store(truth, frames, pass);
  store.db().read([](Connection& c) {
    EXPECT_EQ(c.scalar<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM setting WHERE key LIKE 'committed-%'"), 200);
    EXPECT_EQ(c.scalar<std::int64_t>("SELECT COUNT(*) FROM setting WHERE key LIKE 'uncommitted-%'"), 0);
    EXPECT_EQ(c.scalar<std::int64_t>("PRAGMA user_version"), 26);
  });
  EXPECT_EQ(store.setting("committed-199"), "yes");
  store.putSetting("after", "works");
  EXPECT_EQ(store.setting("after"), "works");
}

TEST(KillSafety, AProcessThatExitsWithAStoreOpenExitsCleanly) {
  TempDir dir;
  const auto truth = (dir / "truth.db").string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      gLeftOpen = std::make_unique<EncryptedDataStore>(truth, (dir / "frames").string(), "exit-pass");
      gLeftOpen->putSetting("written", "before exit");
    } catch (...) {
      code = 3;
    }
    std::exit(code);  // runs the exit handlers and static destructors with the store open
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EncryptedDataStore store(truth, (dir / "frames").string(), "exit-pass");
  EXPECT_EQ(store.setting("written"), "before exit");
}

}  // namespace
