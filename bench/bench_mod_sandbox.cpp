// A mod run's start and its network: the sandbox's layout made for a run on a home of
// 60,000 files beside the same on an empty home (the layout walks nothing, so the two
// should match), and a request's round trip to a server on loopback through the run's
// proxy beside the same round trip made directly.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "QuorvanRules/Runtime/ModNetProxy.h"
#include "QuorvanRules/Runtime/ModSandbox.h"

namespace {

using namespace quorvan::rules;
namespace fs = std::filesystem;

// A home under a folder of its own, with `files` files in a build cache.
struct Home {
  fs::path root;
  ModSandboxPlaces at;
  explicit Home(int files) {
    root = fs::temp_directory_path() / ("quorvan-bench-sandbox-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(files));
    const auto home = root / "home";
    fs::create_directories(home / ".quorvan/harness");
    fs::create_directories(home / ".quorvan/mods/chores");
    for (int i = 0; i < files; ++i) {
      const auto d = home / ".cache/go-build" / std::to_string(i % 256);
      if (i < 256) fs::create_directories(d);
      std::ofstream(d / std::to_string(i));
    }
    at.home = home.string();
    at.configHome = at.home + "/.config";
    at.dataHome = at.home + "/.local/share";
    at.stateHome = at.home + "/.local/state";
    at.cacheHome = at.home + "/.cache";
    at.modsRoot = at.home + "/.quorvan/mods";
    at.runsScratch = at.home + "/.quorvan/harness";
    at.hidden = {at.dataHome + "/Quorvan", at.runsScratch};
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void ModRunLayout(benchmark::State& state) {
  static Home empty(0), big(60000);
  const Home& home = state.range(0) == 0 ? empty : big;
  const ModSandbox sandbox("/usr/bin/bwrap", "", true, home.at);
  const ModSpawn spawn("/usr/bin/claude", {"-p", "go"}, {{"HOME", home.at.home}, {"PATH", "/usr/bin:/bin"}}, "",
                       ModHarness::claude, std::nullopt, {}, {}, {});
  int run = 0;
  for (auto _ : state) {
    auto confined = sandbox.confine(spawn, "chores", "r" + std::to_string(run++));
    benchmark::DoNotOptimize(confined);
  }
  state.SetLabel(state.range(0) == 0 ? "empty home (baseline)" : "home of 60,000 files");
}
BENCHMARK(ModRunLayout)->Arg(0)->Arg(60000)->Iterations(300)->Unit(benchmark::kMicrosecond);

// A server on loopback that answers each line with one line, connection by connection.
struct Echo {
  int fd = -1, port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  Echo() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const int c = ::accept(fd, nullptr, nullptr);
        char buf[512];
        if (::recv(c, buf, sizeof buf, 0) > 0) ::send(c, "pong\n", 5, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Echo() {
    stop = true;
    thread.join();
    ::close(fd);
  }
};

std::string readAll(int fd) {
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

void LoopbackRoundTrip(benchmark::State& state) {
  static Echo echo;
  const bool proxied = state.range(0) == 1;
  const std::string socketPath =
      (fs::temp_directory_path() / ("quorvan-bench-proxy-" + std::to_string(::getpid()) + ".sock")).string();
  std::unique_ptr<ModNetProxy> proxy;
  if (proxied)
    proxy = std::make_unique<ModNetProxy>(socketPath, [](const std::string& host, int port) {
      return host == "127.0.0.1" && port == echo.port ? ModNetReach::tunnel : ModNetReach::refused;
    }, nullptr);
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(echo.port) + " HTTP/1.1\r\n\r\nping\n";
  for (auto _ : state) {
    int fd;
    if (proxied) {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    } else {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(echo.port));
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::send(fd, "ping\n", 5, MSG_NOSIGNAL);
    }
    benchmark::DoNotOptimize(readAll(fd));
    ::close(fd);
  }
  state.SetLabel(proxied ? "through a run's proxy" : "direct (baseline)");
}
BENCHMARK(LoopbackRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
