// The kernel's confinement of a mod run, on this kernel: a process confined to the
// gateway's folder dials the socket there and the sockets it makes itself, and no other
// socket named by a path, one made after it was confined in a folder it reads included.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanRules/Runtime/ModLandlock.h"

namespace quorvan::rules {
namespace {

// The address of a socket named by `path`, or in the abstract namespace by that name.
socklen_t addressOf(const std::string& path, bool abstract, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof addr.sun_path - 2);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() + 1);
}

int listeningAt(const std::string& path, bool abstract = false) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  const socklen_t size = addressOf(path, abstract, addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 0 when `path` answers a dial, else why not (errno).
int dialled(const std::string& path, bool abstract = false) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  const socklen_t size = addressOf(path, abstract, addr);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), size);
  const int why = errno;
  ::close(fd);
  return r == 0 ? 0 : why;
}

TEST(ModLandlock, KeepsARunFromEverySocketButTheGatewaysAndItsOwn) {
  const auto kernel = ModLandlock::kernel();
  if (!kernel.unixPaths || !kernel.scopes) GTEST_SKIP() << "this kernel's Landlock (version " << kernel.abi << ") cannot";
  quorvan::testing::TempDir dir;
  for (const char* f : {"gateway", "project", "elsewhere"}) std::filesystem::create_directories(dir / f);
  const std::string gateway = (dir / "gateway/gateway.sock").string();
  const std::string abstractName = "quorvan-test-" + std::to_string(::getpid());
  std::vector<int> kept{listeningAt(gateway), listeningAt((dir / "project/before.sock").string()),
                        listeningAt((dir / "elsewhere/other.sock").string()), listeningAt(abstractName, true)};
  for (const int fd : kept) ASSERT_GE(fd, 0);

  struct Case {
    std::string path;
    bool abstract;
    bool reached;
  };
  const Case cases[] = {
      {gateway, false, true},                                  // the one way to Quorvan
      {(dir / "project/own.sock").string(), false, true},      // made inside the run
      {(dir / "project/before.sock").string(), false, false},  // made before, in a folder it reads
      {(dir / "project/late.sock").string(), false, false},    // made outside once it runs
      {(dir / "elsewhere/other.sock").string(), false, false},
      {abstractName, true, false},  // another program's abstract socket
  };
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char verdict = ModLandlock::confineSelf(true, true, {(dir / "gateway").string()}).empty() ? 'c' : 'x';
    if (::write(toParent[1], &verdict, 1) != 1 || ::read(toChild[0], &verdict, 1) != 1) ::_exit(2);
    const int own = listeningAt((dir / "project/own.sock").string());
    std::string out;
    for (const auto& c : cases) out += dialled(c.path, c.abstract) == 0 ? 'y' : 'n';
    if (own >= 0) ::close(own);
    ::_exit(::write(toParent[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  char confined = 0;
  ASSERT_EQ(::read(toParent[0], &confined, 1), 1);
  ASSERT_EQ(confined, 'c');
  kept.push_back(listeningAt((dir / "project/late.sock").string()));
  ASSERT_GE(kept.back(), 0);
  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  char got[16] = {};
  const auto n = ::read(toParent[0], got, sizeof got);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(n, static_cast<ssize_t>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(got[i] == 'y', cases[i].reached) << cases[i].path;
  // Outside the confined run, every one of them answers.
  for (const auto& c : cases) {
    if (c.path.find("own.sock") == std::string::npos) {
      EXPECT_EQ(dialled(c.path, c.abstract), 0) << c.path;
    }
  }
  for (const int fd : kept) ::close(fd);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

#ifdef QUORVAN_RUN_CONFINE
// What the confiner said and how it ended.
struct Ran {
  std::string out, err;
  int exit = -1;
};

// quorvan-run-confine started with `args`, after the child has used up every layer of
// Landlock it may stack where `nested`, as a run nested in that many sandboxes would be.
Ran confiner(const std::vector<std::string>& args, bool nested = false) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    if (nested)
      for (int i = 0; i < 64 && ModLandlock::scopeSelf(); ++i) {
      }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv{const_cast<char*>(QUORVAN_RUN_CONFINE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(99);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0 && ::poll(fds, 2, -1) > 0;)
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[512];
      const auto n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? ran.out : ran.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  int status = 0;
  ::waitpid(child, &status, 0);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The confiner starts its program only confined as asked: never where the kernel cannot
// confine it (an older kernel, Landlock off, a restriction refused part way), never on
// arguments it cannot read; and what it starts holds it (no new privileges). Held on
// every kernel: what this one offers says which side each case is on.
TEST(ModLandlock, TheConfinerStartsItsProgramOnlyConfinedAsAsked) {
  const auto kernel = ModLandlock::kernel();
  quorvan::testing::TempDir dir;
  const std::string gateway = dir.path().string();
  const std::vector<std::string> program{"/bin/sh", "-c", "grep '^NoNewPrivs:' /proc/self/status; echo started"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), program.begin(), program.end());
    return head;
  };
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool nested;
    bool starts;
    int exit;
    const char* says;  // on standard error; empty: nothing
  } cases[] = {
      {"nothing asked", with({"--"}), false, true, 0, ""},
      {"sockets by path, the gateway reached", with({"--unix-paths", "--reach", gateway, "--"}), false,
       kernel.unixPaths, kernel.unixPaths ? 0 : 126,
       kernel.unixPaths ? ""
       : kernel.abi     ? "has no such right); the run does not start"
                        : "Landlock is off or missing); the run does not start"},
      {"scoped", with({"--scope", "--"}), false, kernel.scopes, kernel.scopes ? 0 : 126,
       kernel.scopes ? "" : "cannot scope a run's abstract sockets and signals"},
      {"a place to reach that is not there", with({"--unix-paths", "--reach", gateway + "/gone", "--"}), false,
       kernel.unixPaths, kernel.unixPaths ? 0 : 126,
       kernel.unixPaths ? "/gone (No such file or directory) is not reachable" : "the run does not start"},
      {"the kernel refuses the restriction (every layer used)", with({"--unix-paths", "--reach", gateway, "--"}),
       true, false, 126, kernel.unixPaths ? "the kernel did not confine the run" : "the run does not start"},
      {"--reach with no place", {"--unix-paths", "--reach"}, false, false, 64, "unknown argument --reach"},
      {"an argument it does not know", with({"--unix-path", "--"}), false, false, 64, "unknown argument --unix-path"},
      {"no -- before the program", with({"--unix-paths"}), false, false, 64, "unknown argument /bin/sh"},
      {"nothing after --", {"--scope", "--"}, false, false, 64, "no program to start after --"},
      {"no program at all", {}, false, false, 64, "no program to start after --"},
      {"a program that is not there", {"--", (dir / "none").string()}, false, false, 127, "could not start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ran = confiner(c.args, c.nested);
    EXPECT_EQ(ran.exit, c.exit) << ran.err;
    EXPECT_EQ(ran.out.find("started") != std::string::npos, c.starts) << ran.out << ran.err;
    if (*c.says) {
      EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    } else {
      EXPECT_EQ(ran.err, "");
    }
    // Confined, the program and all it starts hold it: it can gain no privilege.
    if (c.starts && c.args.front() != "--") {
      EXPECT_NE(ran.out.find("NoNewPrivs:\t1"), std::string::npos) << ran.out;
    }
  }
}
#endif

}  // namespace
}  // namespace quorvan::rules
