// Admission of real peer processes over the real socket: the test peer program is run
// listed in a manifest signed here, as an unlisted copy, under a tracer, with loader
// variables that bring in foreign code, as a listed program that turns into another
// after it was admitted, as a listed program that passes its connection to a child after
// it was admitted, as an unlisted program that leaves its connection with a child and
// turns into the listed one before the door reads it, and (as root) as another user.
// Only the listed, untraced, unaltered peer of our own user is answered; each refusal
// leaves the door's trace line.
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanTransport/GatewayWire.h"

#ifndef QUORVAN_TEST_PEER
#error "QUORVAN_TEST_PEER must name the test peer program"
#endif

namespace quorvan::testing {
namespace {

namespace fs = std::filesystem;
namespace gw = transport::GatewayWire;
using daemon::XPCService;

enum class Launch { plain, traced, otherUser };

std::vector<std::string> plainEnvironment() { return {"PATH=/usr/bin:/bin"}; }

struct Ran {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  bool tracingRefused = false;
};

// Runs the peer program and waits for it; a traced run is continued past each stop.
Ran run(const std::string& program, const std::string& socket, Launch how,
        std::vector<std::string> extraArguments = {}, std::vector<std::string> environment = plainEnvironment()) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  std::vector<const char*> argv{program.c_str(), socket.c_str()};
  for (const auto& a : extraArguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  for (const auto& e : environment) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  constexpr int kNoTrace = 77, kNoUser = 78;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (how == Launch::traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
    if (how == Launch::otherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(kNoUser);
    ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Ran ran;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFSTOPPED(status)) {
      // The exec stop (SIGTRAP) is swallowed; any other signal is handed on.
      int sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
      continue;
    }
    if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    break;
  }
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) ran.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  ran.tracingRefused = ran.status == kNoTrace;
  return ran;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RealDoor {
  TempDir dir;
  TempDir traces;
  SigningKey key;
  std::string program = QUORVAN_TEST_PEER;
  std::string socket = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  std::optional<daemon::InstallManifest> manifest = daemon::InstallManifest::verify(
      manifestFile(key, bodyListing("quorvan-ctl", engine::Sha256::fileHex(program))), key.publicKey());
  std::shared_ptr<const daemon::PeerFactsReader> reader = std::make_shared<daemon::PeerFactsReader>(manifest);
  std::unique_ptr<XPCService> service;

  // `stall`: how long admission waits before it reads a new peer, as a busy door would.
  explicit RealDoor(std::chrono::milliseconds stall = {}) {
    engine::Trace::redirect((traces / "trace.log").string(), (traces / "daemon.log").string());
    engine::Trace::setEnabled(true);
    transport::preparePrivateSocketFolder(gw::socketFolder(dir.path().string()));
    service = std::make_unique<XPCService>(XPCService::Options{
        socket, [](const wire::GatewayRequest&) { return wire::GatewayResponse::text("healthy"); },
        daemon::ClientAuth{manifest ? std::optional<std::string>(manifest->team()) : std::nullopt,
                           static_cast<unsigned>(::geteuid())},
        nullptr, nullptr, nullptr,
        [this, stall](const transport::Connection& c) {
          std::this_thread::sleep_for(stall);
          return daemon::PeerFactsReader::admitted(reader, c);
        },
        0});
    service->start();
  }
  ~RealDoor() {
    service->stop();
    engine::Trace::setEnabled(false);
  }
  std::string trace() const { return readAll(traces / "trace.log"); }
};

TEST(RealPeerAdmission, OnlyTheListedUntracedPeerOfOurUserIsAnswered) {
  RealDoor door;
  ASSERT_TRUE(door.manifest);
  const std::string team = door.manifest->team();

  auto listed = run(door.program, door.socket, Launch::plain);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("healthy"), std::string::npos) << listed.out;
  EXPECT_EQ(door.trace().find("REFUSED"), std::string::npos) << door.trace();

  // A copy with one byte more runs the same but is not the listed executable.
  const fs::path unlisted = door.dir / "unlisted-peer";
  fs::copy_file(door.program, unlisted);
  std::ofstream(unlisted, std::ios::app | std::ios::binary) << '\0';
  fs::permissions(unlisted, fs::perms::owner_all);
  auto stranger = run(unlisted.string(), door.socket, Launch::plain);
  EXPECT_EQ(stranger.status, 3) << stranger.out;
  EXPECT_NE(door.trace().find("REFUSED peer id=unreadable team=unset signer=false"), std::string::npos)
      << door.trace();

#if defined(__SANITIZE_ADDRESS__)
  // An instrumented peer's leak check cannot run under a tracer and ends it with its own
  // status before the refusal can be told apart.
  GTEST_SKIP() << "the traced peer is not told apart under AddressSanitizer";
#endif
  auto traced = run(door.program, door.socket, Launch::traced);
  if (traced.tracingRefused) {
    GTEST_SKIP() << "this machine does not let a test trace its child";
  }
  EXPECT_EQ(traced.status, 3) << traced.out;
  EXPECT_NE(door.trace().find("REFUSED peer id=quorvan-ctl team=" + team + " signer=false"), std::string::npos)
      << door.trace();
}

TEST(RealPeerAdmission, LoaderVariablesThatBringForeignCodeAreRefused) {
#if defined(__SANITIZE_ADDRESS__)
  // An instrumented peer refuses to start when another library is loaded before the
  // sanitizer's runtime, so the daemon never sees it.
  GTEST_SKIP() << "a preloaded peer does not start under AddressSanitizer";
#endif
  RealDoor door;
  ASSERT_TRUE(door.manifest);
  // A harmless system library: the variable alone is the refusal, whatever it names.
  const std::string library = "/usr/lib/x86_64-linux-gnu/libm.so.6";
  for (const std::string& variable :
       {"LD_PRELOAD=" + library, "LD_AUDIT=" + library, "LD_LIBRARY_PATH=" + door.dir.path().string()}) {
    auto environment = plainEnvironment();
    environment.push_back(variable);
    auto preloaded = run(door.program, door.socket, Launch::plain, {}, environment);
    EXPECT_EQ(preloaded.status, 3) << variable << ": " << preloaded.out;
  }
  EXPECT_NE(door.trace().find("REFUSED peer id=quorvan-ctl team=" + door.manifest->team() + " signer=false"),
            std::string::npos)
      << door.trace();
}

// The listed program carrying code on a page no file backs, as a preload that renamed
// its loader variable, copied itself there and unmapped its file leaves it: refused.
TEST(RealPeerAdmission, AListedPeerWithCodeNoFileBacksIsRefused) {
  RealDoor door;
  ASSERT_TRUE(door.manifest);
  auto hidden = run(door.program, door.socket, Launch::plain, {"--hidden-payload"});
  EXPECT_EQ(hidden.status, 3) << hidden.out;
  // Known by its listed executable, and refused all the same.
  EXPECT_NE(door.trace().find("REFUSED peer id=quorvan-ctl team=" + door.manifest->team() + " signer=false"),
            std::string::npos)
      << door.trace();
  auto plain = run(door.program, door.socket, Launch::plain);
  EXPECT_EQ(plain.status, 0) << plain.out;
}

TEST(RealPeerAdmission, APeerThatBecomesAnotherProgramAfterAdmissionIsClosedUnanswered) {
  RealDoor door;
  const fs::path unlisted = door.dir / "unlisted-peer";
  fs::copy_file(door.program, unlisted);
  std::ofstream(unlisted, std::ios::app | std::ios::binary) << '\0';
  fs::permissions(unlisted, fs::perms::owner_all);
  // The listed peer is answered, then runs the unlisted copy on the same connection.
  auto turned = run(door.program, door.socket, Launch::plain, {"--exec", unlisted.string()});
  EXPECT_EQ(turned.status, 3) << turned.out;
  EXPECT_NE(turned.out.find("healthy"), std::string::npos) << turned.out;
  EXPECT_NE(door.trace().find("changed since admission"), std::string::npos) << door.trace();

  // Running the same listed program again keeps the connection.
  auto same = run(door.program, door.socket, Launch::plain, {"--exec", door.program});
  EXPECT_EQ(same.status, 0) << same.out;
}

TEST(RealPeerAdmission, AConnectionPassedToAnotherProcessIsClosedUnanswered) {
  RealDoor door;
  // The listed peer is answered, then passes its only copy of the connection to a child
  // over SCM_RIGHTS and stays alive, unchanged, while the child asks on it.
  auto handed = run(door.program, door.socket, Launch::plain, {"--hand-off"});
  EXPECT_EQ(handed.status, 3) << handed.out;
  EXPECT_NE(door.trace().find("changed since admission"), std::string::npos) << door.trace();
}

TEST(RealPeerAdmission, AProgramThatConnectsThenBecomesTheListedOneIsRefused) {
  // Admission is held back long enough for the connecting program to have exec'd, so the
  // door finds the listed program behind the pid that connected.
  RealDoor door(std::chrono::milliseconds(400));
  const fs::path unlisted = door.dir / "unlisted-peer";
  fs::copy_file(door.program, unlisted);
  std::ofstream(unlisted, std::ios::app | std::ios::binary) << '\0';
  fs::permissions(unlisted, fs::perms::owner_all);
  for (const std::vector<std::string>& how :
       {std::vector<std::string>{"--fork-exec", door.program}, std::vector<std::string>{"--fork-exec", door.program, "--keep"}}) {
    auto forked = run(unlisted.string(), door.socket, Launch::plain, how);
    EXPECT_EQ(forked.status, 3) << how.size() << ": " << forked.out;
    EXPECT_EQ(forked.out.find("healthy"), std::string::npos) << forked.out;
  }
  // The listed program behind the same stall is answered.
  auto listed = run(door.program, door.socket, Launch::plain);
  EXPECT_EQ(listed.status, 0) << listed.out;
}

TEST(RealPeerAdmission, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  RealDoor door;
  // Let the other user reach the socket and run a copy of the peer, so that the
  // refusal is the door's and not the file system's.
  TempDir shared;
  const fs::path copy = shared / "peer";
  fs::copy_file(door.program, copy);
  for (const fs::path& p : {shared.path(), copy, door.dir.path(), fs::path(gw::socketFolder(door.dir.path().string())),
                            fs::path(door.socket)}) {
    fs::permissions(p, fs::perms::all, fs::perm_options::add);
  }
  auto other = run(copy.string(), door.socket, Launch::otherUser);
  ASSERT_NE(other.status, 78) << "could not switch to another user";
  EXPECT_EQ(other.status, 3) << other.out;
  EXPECT_NE(door.trace().find("REFUSED peer id=unreadable team=unset signer=false"), std::string::npos)
      << door.trace();
}

}  // namespace
}  // namespace quorvan::testing
