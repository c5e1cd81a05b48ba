#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvanHook/FailOpenBelt.h"

namespace quorvan::hook {
namespace {

// Runs the body in a forked child with standard output on a pipe; gives what the child
// printed and its wait status.
std::pair<std::string, int> inChild(void (*body)()) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    body();
    ::_exit(7);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, status};
}

TEST(FailOpenBelt, FatalSignalsPrintTheFirstArmedSilenceAndExitZero) {
  const std::pair<void (*)(), std::string> cases[] = {{+[] {
                           FailOpenBelt::arm(std::string("{\"continue\":true}"));
                           FailOpenBelt::arm(std::string("{}"));
                           std::raise(SIGSEGV);
                         }, "{\"continue\":true}\n"},
                         {+[] {
                           FailOpenBelt::arm(std::string("{}"));
                           std::abort();
                         }, "{}\n"}};
  for (const auto& [body, expected] : cases) {
    const auto [out, status] = inChild(body);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, expected);
  }
}

TEST(FailOpenBelt, WithoutASilenceItPrintsNothingAndStillExitsZero) {
  const auto [out, status] = inChild(+[] {
    FailOpenBelt::arm(std::nullopt);
    std::raise(SIGSEGV);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "");
}

TEST(FailOpenBelt, TheWatchdogEndsAStuckHookWithItsSilence) {
  const std::pair<void (*)(), std::string> cases[] = {{+[] {
                                                         FailOpenBelt::arm(std::string("{}"), 0.05);
                                                         for (;;) ::pause();
                                                       },
                                                       "{}\n"},
                                                      {+[] {
                                                         FailOpenBelt::arm(std::nullopt, 0.05);
                                                         for (;;) ::pause();
                                                       },
                                                       ""},
                                                      // A reply already out: the watchdog adds nothing.
                                                      {+[] {
                                                         FailOpenBelt::arm(std::string("{}"), 0.05);
                                                         FailOpenBelt::beginReply();
                                                         ::write(1, "reply\n", 6);
                                                         FailOpenBelt::markAnswered();
                                                         for (;;) ::pause();
                                                       },
                                                       "reply\n"}};
  for (const auto& [body, expected] : cases) {
    const auto [out, status] = inChild(body);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, expected);
  }
}

TEST(FailOpenBelt, NothingMoreAfterTheReplyWentOut) {
  const auto [out, status] = inChild(+[] {
    FailOpenBelt::arm(std::string("{}"));
    ::write(1, "reply\n", 6);
    FailOpenBelt::markAnswered();
    std::raise(SIGBUS);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "reply\n");
}

}  // namespace
}  // namespace quorvan::hook
