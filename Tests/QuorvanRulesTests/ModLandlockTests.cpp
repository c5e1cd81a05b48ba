// The kernel's confinement of a mod run, on this kernel: a process confined to the
// gateway's folder dials the socket there and the sockets it makes itself, and no other
// socket named by a path, one made after it was confined in a folder it reads included.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvan::rules
