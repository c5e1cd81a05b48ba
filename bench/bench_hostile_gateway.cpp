// The gateway service under hostile load: a listed client's small request while 50
// connections at once misbehave as a hostile program of the same user would. Admission
// is the real one (the peer's /proc entry, its executable hashed against a manifest
// signed here that lists this program), over a real socket. The hostile connections:
//   10 pipeline requests and never read a reply,
//   10 send frames carrying descriptors no entry names,
//   10 send frames of more entries than the cap, reconnecting when dropped,
//   10 send 8 MiB frames that decode to no request,
//   10 connect and hang up at once, over and over (each one admitted from scratch).
// The hostile connections come from a child process of their own, as a hostile program
// would: the daemon's process then holds only its own threads and buffers (and the
// listed client's), and admission reads another process's /proc entry, not its own.
// Reported: the listed client's p50 and p99 (target p99 <= 50 ms) with and without the
// load, in the same run, and the serving process's peak resident size (target < 200 MB),
// also as its growth over the size the process had when the run began.
// AdmissionHogs: a listed client's fresh connections beside unlisted programs that dial
// in a loop and one that holds hundreds of connections, and beside copies of the listed
// program itself run with a preload, each touching its executable as it dials (see there).
// With QUORVAN_BENCH_MALLINFO=1 the loaded run also reports, at its largest resident
// sample, the bytes malloc has handed out (live), the freed bytes it keeps, what of the
// live bytes is mmapped, and how many arenas it made.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <fstream>
#include <thread>
#include <vector>

#include "Percentiles.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/ProcessStart.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/internal/FrameCodec.h"

namespace {

using namespace quorvan;
namespace gw = quorvan::transport::GatewayWire;
using namespace std::chrono_literals;

double statusMegabytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

// The process's peak resident size since this call: the kernel's high-water mark is
// reset to the present size, so a run inside the all-benchmarks program is not charged
// for what the benchmarks before it left resident. Answers the resident size it started
// from.
double restartResidentPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusMegabytes("VmRSS");
}

// The serving process's resident size sampled through the load, and where the allocator
// stood at the largest sample: bytes handed out (live), bytes it keeps free, the arenas.
struct MemoryWatch {
  struct Sample {
    double residentMB = 0, liveMB = 0, freeHeldMB = 0, mmappedMB = 0;
  };
  explicit MemoryWatch(bool withAllocator) : allocator(withAllocator), thread([this] { run(); }) {}
  ~MemoryWatch() {
    stop = true;
    thread.join();
  }
  static double residentNow() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  }
  void run() {
    while (!stop) {
      Sample s;
      s.residentMB = residentNow();
      if (allocator) {
        struct mallinfo2 m = ::mallinfo2();
        s.liveMB = static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
        s.freeHeldMB = static_cast<double>(m.fordblks) / (1024.0 * 1024.0);
        s.mmappedMB = static_cast<double>(m.hblkhd) / (1024.0 * 1024.0);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (s.residentMB > peak.residentMB) peak = s;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  Sample peakSample() {
    std::lock_guard<std::mutex> lock(mutex);
    return peak;
  }
  const bool allocator;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Sample peak;
  std::thread thread;
};

// The arenas glibc made so far, counted from malloc_info's report.
int arenaCount() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return 0;
  ::malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

int rawDial(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

void sendAll(int fd, const std::string& bytes, const std::vector<int>& fds = {}) {
  iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::string control;
  if (!fds.empty()) {
    control.assign(CMSG_SPACE(sizeof(int) * fds.size()), '\0');
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

std::string frameOf(const transport::Message& m, std::uint64_t id) {
  return transport::internal::encodeFrame(transport::internal::Frame{id, 0, true, m}).bytes;
}

transport::Message smallRequest() {
  transport::Message m;
  gw::setWire(m, 1);
  gw::setData(m, gw::payloadKey, json::encodeText(wire::GatewayRequest(wire::ReadRequest::GetDay{"2024-03-01"})));
  return m;
}

// The frames the hostile connections send, made once and shared.
struct HostileFrames {
  std::string request = frameOf(smallRequest(), 1);
  std::string big;
  std::string bomb;
  HostileFrames() {
    transport::Message bigMessage;
    bigMessage.set("payload", transport::Bytes{std::string(8 << 20, '{')});
    big = frameOf(bigMessage, 1);
    // More entries than the cap: written by hand, the encoder refuses it.
    std::string body("\1\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\1", 17);
    const std::uint32_t count = 100000;
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((count >> (8 * i)) & 0xff));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string key = std::to_string(i);
      body.push_back(static_cast<char>(key.size()));
      body.push_back('\0');
      body += key + std::string("\5\1", 2);
    }
    std::string header;
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xff));
    bomb = header + body;
  }
};

// One hostile connection's loop until `stop`.
void hostile(int kind, const std::string& path, const HostileFrames& frames, const std::atomic<bool>& stop) {
  const std::string& request = frames.request;
  const std::string& big = frames.big;
  const std::string& bomb = frames.bomb;
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fd = -1;
  while (!stop) {
    if (fd < 0) fd = rawDial(path);
    if (fd < 0) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    switch (kind) {
      case 0:  // pipelines and never reads
        sendAll(fd, request);
        break;
      case 1:  // descriptors no entry names
        sendAll(fd, request, std::vector<int>(32, devNull));
        break;
      case 2:
        sendAll(fd, bomb);
        ::close(fd);
        fd = -1;
        break;
      case 3:
        sendAll(fd, big);
        break;
      default:  // connect and hang up
        ::close(fd);
        fd = -1;
        break;
    }
    char sink[4096];
    if (kind == 1 || kind == 3) {
      while (fd >= 0 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  }
  if (fd >= 0) ::close(fd);
  ::close(devNull);
}

void HostileGatewayLoad(benchmark::State& state) {
  const bool underLoad = state.range(0) == 1;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvan-bench-hostile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = gw::socketPath(dir.string(), "dev.quorvan.quorvan.gateway");
  transport::preparePrivateSocketFolder(gw::socketFolder(dir.string()));
  testing::SigningKey key;
  auto manifest = daemon::InstallManifest::verify(
      testing::manifestFile(key, testing::bodyListing("dev.quorvan.quorvan.ctl", engine::Sha256::fileHex("/proc/self/exe"))),
      key.publicKey());
  std::shared_ptr<const daemon::PeerFactsReader> reader = std::make_shared<daemon::PeerFactsReader>(manifest);
  daemon::XPCService::Options o;
  o.socketPath = path;
  o.gateway = [](const wire::GatewayRequest&) { return wire::GatewayResponse::text("ok"); };
  o.auth = daemon::ClientAuth{manifest ? std::optional<std::string>(manifest->team()) : std::nullopt,
                              static_cast<unsigned>(::geteuid())};
  o.admission = [reader](const transport::Connection& c) { return daemon::PeerFactsReader::admitted(reader, c); };
  const double residentAtStart = restartResidentPeak();
  daemon::XPCService service(std::move(o));
  service.start();

  // The child runs the hostile connections until the parent closes the pipe.
  pid_t attackers = -1;
  int stopPipe[2] = {-1, -1};
  if (underLoad) {
    const HostileFrames frames;
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    attackers = ::fork();
    if (attackers == 0) {
      ::close(stopPipe[1]);
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 50; ++i) threads.emplace_back([i, &path, &frames, &stop] { hostile(i % 5, path, frames, stop); });
      char byte;
      while (::read(stopPipe[0], &byte, 1) > 0) {
      }
      stop = true;
      for (auto& t : threads) t.join();
      ::_exit(0);
    }
    ::close(stopPipe[0]);
  }
  // QUORVAN_BENCH_MALLINFO=1 adds where the allocator stood at the resident peak
  // (mallinfo2 walks every arena: off by default, so the timings stay undisturbed).
  const bool allocatorFigures = std::getenv("QUORVAN_BENCH_MALLINFO") != nullptr;
  std::optional<MemoryWatch> watch;
  if (underLoad && allocatorFigures) watch.emplace(true);
  std::this_thread::sleep_for(underLoad ? 1s : 100ms);

  auto client = transport::Connection::dial(path);
  client->start({});
  const auto request = smallRequest();
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto r = client->call(request, 5s);
      if (r.outcome != transport::CallResult::Outcome::replied) {
        state.SkipWithError("the listed client was not answered");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(2ms);
    }
  }
  if (attackers > 0) {
    ::close(stopPipe[1]);
    int status = 0;
    ::waitpid(attackers, &status, 0);
  }
  client->close();
  service.stop();
  std::filesystem::remove_all(dir);
  state.counters["p50_ms"] = bench::percentile(ms, 0.50);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
  const double peak = statusMegabytes("VmHWM");
  state.counters["peak_rss_MB"] = peak;
  // What serving under this load added over the process as it stood: the figure that
  // means the same alone and after other benchmarks in one program.
  state.counters["peak_growth_MB"] = peak - residentAtStart;
  if (watch) {
    const auto largest = watch->peakSample();
    watch.reset();
    state.counters["at_peak_rss_MB"] = largest.residentMB;
    state.counters["at_peak_live_MB"] = largest.liveMB;
    state.counters["at_peak_mmapped_MB"] = largest.mmappedMB;
    state.counters["at_peak_free_held_MB"] = largest.freeHeldMB;
    state.counters["arenas"] = arenaCount();
  }
}

// The check the door makes before every request of an admitted peer (its process, its
// executable, no tracer, its end of the connection still held where it was), on this
// process holding one end of a socket pair, with the kernel's pidfd and without one.
// Compare with the round trip of HostileGatewayLoad/0 in the same run.
void PeerRecheck(benchmark::State& state) {
  const bool withPidfd = state.range(0) == 1;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  struct stat end {};
  ::fstat(pair[1], &end);
  daemon::PeerFactsReader reader(std::nullopt);
  transport::PeerCredentials self{::getpid(), ::geteuid(), ::getegid(),
                                  engine::processStartTicks(::getpid()).value_or(0)};
  int pidfd = withPidfd ? static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)) : -1;
  auto pinned = reader.admit(self, pidfd, static_cast<std::uint64_t>(end.st_ino));
  if (!pinned.pin || pinned.pin->endDescriptor != pair[1]) {
    state.SkipWithError("this process was not pinned");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(reader.stillSame(*pinned.pin));
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(pair[0]);
  ::close(pair[1]);
}

// ---- admission hogs ------------------------------------------------------------------
// Programs the manifest does not list, run from copies of this program (one byte
// longer, so their hash is unlisted too): each touches its own executable and dials in a
// loop (a cache keyed on the modification time would hash it afresh every time), or
// holds as many connections as it can get, up to 400, dialling again whatever is closed.
// They are started as "<copy> --quorvan-hog dial|hold <socket>" and found here before
// the benchmark library reads the command line.

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
  return out;
}

[[noreturn]] void runHog(const std::string& kind, const std::string& path) {
  const pid_t parent = ::getppid();
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  if (kind == "dial") {
    while (::getppid() == parent) {
      ::utimensat(AT_FDCWD, self, nullptr, 0);
      int fd = rawDial(path);
      if (fd >= 0) ::close(fd);
    }
  } else {
    std::vector<int> held;
    while (::getppid() == parent) {
      // Those the daemon closed read as ended: dial them again.
      for (auto& fd : held) {
        char byte;
        if (fd >= 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
          ::close(fd);
          fd = -1;
        }
      }
      std::erase(held, -1);
      while (held.size() < 400) {
        int fd = rawDial(path);
        if (fd < 0) break;
        held.push_back(fd);
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  ::_exit(0);
}

const bool kHogChecked = [] {
  auto args = ownArguments();
  if (args.size() >= 4 && args[1] == "--quorvan-hog") runHog(args[2], args[3]);
  return true;
}();

// A copy of this program at `to`, one byte longer than the listed one.
bool unlistedCopy(const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file("/proc/self/exe", to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
  std::ofstream(to, std::ios::binary | std::ios::app) << '\n';
  std::filesystem::permissions(to, std::filesystem::perms::owner_all, ec);
  return !ec;
}

// `preload`: the hog runs with LD_PRELOAD set (a system library the loader finds by name),
// as a program with an injected library does.
pid_t startHog(const std::filesystem::path& program, const char* kind, const std::string& socket, bool preload = false) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (preload) ::setenv("LD_PRELOAD", "libm.so.6", 1);
    const std::string exe = program.string();
    ::execl(exe.c_str(), exe.c_str(), "--quorvan-hog", kind, socket.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// A listed client that opens a fresh connection for each request, as the hook and each
// new quorvan-mcp do: its p50 and p99 (target p99 <= 50 ms) from the dial to the answer,
// and how many of its requests went unanswered (target 0), with no other peer (0),
// beside the unlisted hogs (1): six unlisted programs dialling in a loop and one holding
// hundreds of connections, and beside six preloaded hogs (2): this very listed program
// run from its listed path with LD_PRELOAD set, each touching its executable (the one
// the listed client runs too) and dialling in a loop. The manifest names its programs'
// paths, as an installed one does.
void AdmissionHogs(benchmark::State& state) {
  const bool hogs = state.range(0) == 1;
  const bool preloaded = state.range(0) == 2;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvan-bench-hogs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = gw::socketPath(dir.string(), "dev.quorvan.quorvan.gateway");
  transport::preparePrivateSocketFolder(gw::socketFolder(dir.string()));
  testing::SigningKey key;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string body =
      nlohmann::json{{"executables",
                      {{{"identifier", "dev.quorvan.quorvan.ctl"},
                        {"sha256", engine::Sha256::fileHex("/proc/self/exe")},
                        {"path", self.substr(1)}}}}}
          .dump();
  auto manifest = daemon::InstallManifest::verify(testing::manifestFile(key, body), key.publicKey());
  if (!manifest) {
    state.SkipWithError("no manifest");
    return;
  }
  manifest->placeAt("/");
  std::shared_ptr<const daemon::PeerFactsReader> reader = std::make_shared<daemon::PeerFactsReader>(manifest);
  daemon::XPCService::Options o;
  o.socketPath = path;
  o.gateway = [](const wire::GatewayRequest&) { return wire::GatewayResponse::text("ok"); };
  o.auth = daemon::ClientAuth{manifest->team(), static_cast<unsigned>(::geteuid())};
  o.admission = [reader](const transport::Connection& c) { return daemon::PeerFactsReader::admitted(reader, c); };
  o.prescreen = daemon::PeerFactsReader::prescreen(reader);
  daemon::XPCService service(std::move(o));
  service.start();

  std::vector<pid_t> started;
  if (hogs) {
    for (int i = 0; i < 6; ++i) {
      auto copy = dir / ("unlisted-" + std::to_string(i));
      if (!unlistedCopy(copy)) {
        state.SkipWithError("no copy of this program");
        return;
      }
      started.push_back(startHog(copy, "dial", path));
    }
    auto holder = dir / "unlisted-holder";
    if (unlistedCopy(holder)) started.push_back(startHog(holder, "hold", path));
    std::this_thread::sleep_for(1s);
  }
  if (preloaded) {
    for (int i = 0; i < 6; ++i) started.push_back(startHog(self, "dial", path, true));
    std::this_thread::sleep_for(1s);
  }

  const auto request = smallRequest();
  std::vector<double> ms;
  int unanswered = 0;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      bool answered = false;
      try {
        auto client = transport::Connection::dial(path, 5s);
        client->start({});
        answered = client->call(request, 5s).outcome == transport::CallResult::Outcome::replied;
        client->close();
      } catch (const std::exception&) {
      }
      if (!answered) ++unanswered;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(5ms);
    }
  }
  for (pid_t pid : started) ::kill(pid, SIGKILL);
  for (pid_t pid : started) ::waitpid(pid, nullptr, 0);
  service.stop();
  std::filesystem::remove_all(dir);
  state.counters["p50_ms"] = bench::percentile(ms, 0.50);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
  state.counters["unanswered"] = unanswered;
}

}  // namespace

BENCHMARK(AdmissionHogs)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeerRecheck)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileGatewayLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
