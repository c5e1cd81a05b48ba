// Admission of real peer processes over the real socket: the test peer program is run
// listed in a manifest signed here, as an unlisted copy, under a tracer, with loader
// variables that bring in foreign code, as a listed program that turns into another
// after it was admitted, as a listed program that passes its connection to a child after
// it was admitted, as an unlisted program that leaves its connection with a child and
// turns into the listed one before the door reads it, and (as root) as another user.
// Only the listed, untraced, unaltered peer of our own user is answered; each refusal
// leaves the door's trace line.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/LoaderVariables.h"
#include "QuorvanTransport/GatewayWire.h"

#include <nlohmann/json.hpp>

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
  std::string identifier = "quorvan-ctl";
  std::string socket = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  std::optional<daemon::InstallManifest> manifest = daemon::InstallManifest::verify(
      manifestFile(key, bodyListing(identifier, engine::Sha256::fileHex(program))), key.publicKey());
  std::shared_ptr<const daemon::PeerFactsReader> reader = std::make_shared<daemon::PeerFactsReader>(manifest);
  std::unique_ptr<XPCService> service;

  // `stall`: how long admission waits before it reads a new peer, as a busy door would.
  // Listing `listed` under `as` in place of the test peer.
  RealDoor(std::string listed, std::string as) : RealDoor({}, std::move(listed), std::move(as)) {}
  explicit RealDoor(std::chrono::milliseconds stall = {}, std::optional<std::string> listed = std::nullopt,
                    std::string as = "quorvan-ctl")
      : program(listed.value_or(QUORVAN_TEST_PEER)),
        identifier(std::move(as)),
        manifest(daemon::InstallManifest::verify(
            manifestFile(key, bodyListing(identifier, engine::Sha256::fileHex(program))), key.publicKey())) {
    daemon::RefusedPeers::reset();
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
    daemon::RefusedPeers::reset();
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


#ifdef QUORVAN_MCP_BINARY
// quorvan-mcp run as an agent runs it, with `environment`, handed one search: the text of
// its answer (a result's, or an error's).
std::string mcpSearch(const std::string& binary, const fs::path& runtime, std::vector<std::string> environment) {
  TempDir io;
  std::ofstream(io / "in.jsonl")
      << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{"name":"t"}}})"
      << "\n"
      << R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"search","arguments":{"query":"ninja build"}}})"
      << "\n";
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  environment.push_back("HOME=" + runtime.string());
  std::vector<const char*> envp;
  for (const auto& e : environment) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  const std::string in = (io / "in.jsonl").string(), out = (io / "out.jsonl").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    const int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    if (i < 0 || o < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0) ::_exit(126);
    const char* argv[] = {binary.c_str(), nullptr};
    ::execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::ifstream replies(out);
  for (std::string line; std::getline(replies, line);) {
    const auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || reply.value("id", 0) != 2) continue;
    if (reply.contains("error")) return "error: " + reply["error"].value("message", std::string());
    return reply.dump();
  }
  return "no answer (status " + std::to_string(status) + ")";
}

// The real MCP server over the real door: started from a shell that sets the loader's
// variables, it starts again without them and searches; one whose preload set itself
// again after that start (as the mark of a started-again program says), or an unlisted
// copy, is told the cause of its refusal and what would mend it, never a cause that is
// not its own; health counts each refusal by its cause.
TEST(RealPeerAdmission, TheMCPServerStartedWithLoaderVariablesSearchesAndARefusedOneIsToldWhy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a preloaded program does not start under AddressSanitizer";
#endif
  RealDoor door(QUORVAN_MCP_BINARY, "quorvan-mcp");
  ASSERT_TRUE(door.manifest);
  const fs::path unlisted = door.dir / "quorvan-mcp";
  fs::copy_file(door.program, unlisted);
  std::ofstream(unlisted, std::ios::app | std::ios::binary) << '\0';
  fs::permissions(unlisted, fs::perms::owner_all);
  const std::string library = "/usr/lib/x86_64-linux-gnu/libm.so.6";
  const std::string restarted = std::string(engine::LoaderVariables::restartedMark) + "=1";
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> environment;
    const char* told;  // in the refusal; none: it searches
  };
  const std::vector<Case> cases{
      {"a plain shell", door.program, {"PATH=/usr/bin:/bin"}, nullptr},
      {"LD_LIBRARY_PATH set (CUDA)", door.program, {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/usr/local/cuda/lib64"}, nullptr},
      {"LD_LIBRARY_PATH set empty", door.program, {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH="}, nullptr},
      {"LD_PRELOAD set", door.program, {"PATH=/usr/bin:/bin", "LD_PRELOAD=" + library}, nullptr},
      {"LD_PRELOAD set again after the start", door.program, {"PATH=/usr/bin:/bin", "LD_PRELOAD=" + library, restarted},
       "Quorvan is running but refused this connection \u2014 it was started with LD_PRELOAD, LD_AUDIT or "
       "LD_LIBRARY_PATH set, which could bring foreign code into it; start it from an environment without them"},
      {"an unlisted copy", unlisted.string(), {"PATH=/usr/bin:/bin"},
       "refused this connection \u2014 this program is not in the daemon's signed install manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = mcpSearch(c.program, door.dir.path(), c.environment);
    if (!c.told) {
      EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
      EXPECT_NE(answer.find("\"result\""), std::string::npos) << answer;
      EXPECT_NE(answer.find("healthy"), std::string::npos) << answer;
      continue;
    }
    EXPECT_NE(answer.find(c.told), std::string::npos) << answer;
    if (std::string(c.name) == "LD_PRELOAD set again after the start") {
      EXPECT_EQ(answer.find("install manifest"), std::string::npos) << answer;
    }
  }
  // Counted by connection (a refused client dials again once): each cause at least once.
  EXPECT_GE(daemon::RefusedPeers::count("started with the loader's variables set"), 1);
  EXPECT_GE(daemon::RefusedPeers::count("not in the signed install manifest"), 1);
  const auto counted = daemon::RefusedPeers::sentence();
  EXPECT_EQ(counted.rfind("refused ", 0), 0u) << counted;
  for (const char* cause : {"started with the loader's variables set", "not in the signed install manifest"})
    EXPECT_NE(counted.find(cause), std::string::npos) << counted;
}
#endif

}  // namespace
}  // namespace quorvan::testing
