// The gateway's connection table filled by many processes of one listed program, as a
// busy or hostile program of the user's own could: the user's other clients (here the
// test peer, standing for quorvan-mcp) are still admitted and answered, while a further
// process of the program that filled it is turned away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/Admission/RefusedPeers.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/TransportError.h"
#include "QuorvanWire/Contract.h"

#ifndef QUORVAN_TEST_PEER
#error "QUORVAN_TEST_PEER must name the test peer program"
#endif

namespace quorvan::testing {
namespace {

namespace gw = transport::GatewayWire;

int dialRaw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A process of this test program holding `count` connections until told to go.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  Holder(const std::string& socket, int count) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      for (int i = 0; i < count; ++i) (void)dialRaw(socket);
      char one = 1;
      (void)!::write(ready[1], &one, 1);
      (void)!::read(hold[0], &one, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char one = 0;
    (void)!::read(ready[0], &one, 1);
    ::close(ready[0]);
    release = hold[1];
  }
  ~Holder() {
    // Ended outright: later holders were forked with a copy of this one's pipe.
    if (release >= 0) ::close(release);
    int status = 0;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
};

// How the door met a further connection of this process (this program): turned away for
// room (it says so, then closes), refused by admission (closed after its refusal), or
// admitted (kept). The probe knocks and waits for the door's own word on it: the knock's
// answer comes only once admission has judged the connection, however long a crowded
// machine takes to hash the program, so no silence of some length is read as a slot
// given. The bound is only there so a hang fails the test instead of the run.
enum class Met { turnedAwayForRoom, refused, admitted };
constexpr std::chrono::minutes kDoorsWord{10};
using Kept = std::vector<std::shared_ptr<transport::Connection>>;
Met meet(const std::string& socket, Kept& kept) {
  std::shared_ptr<transport::Connection> c;
  try {
    c = transport::Connection::dial(socket, kDoorsWord);
  } catch (const transport::TransportError&) {
    return Met::refused;
  }
  auto busy = std::make_shared<std::atomic<bool>>(false);
  c->start([busy](const std::shared_ptr<transport::Connection>&, transport::Incoming in) {
    if (gw::isBusyNotice(in.message)) busy->store(true);
  });
  const auto answer = c->call(gw::knock(wire::WireContract::version), kDoorsWord);
  if (answer.outcome == transport::CallResult::Outcome::replied) {
    kept.push_back(std::move(c));
    return Met::admitted;
  }
  c->close();
  return busy->load() ? Met::turnedAwayForRoom : Met::refused;
}

int runPeer(const std::string& socket) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    const char* argv[] = {QUORVAN_TEST_PEER, socket.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConnectionTable, ManyProcessesOfOneListedProgramLeaveRoomForTheUsersOtherClients) {
  // The refusals are counted process-wide, for health: forgotten once the test ends.
  struct Forget {
    ~Forget() { daemon::RefusedPeers::reset(); }
  } forget;
#if defined(__SANITIZE_ADDRESS__)
  // The holders run this test program, which the instrumented build makes larger than the
  // bound on an executable hashed for admission: every one of them is refused, as it
  // should be, and the table never fills.
  if (std::filesystem::file_size("/proc/self/exe") > static_cast<std::uintmax_t>(daemon::PeerFactsReader::kMaxExecutableBytes))
    GTEST_SKIP() << "this AddressSanitizer build's test program is over the admission size bound";
#endif
  TempDir dir;
  TempDir traces;
  engine::Trace::redirect((traces / "trace.log").string(), (traces / "daemon.log").string());
  engine::Trace::setEnabled(true);
  SigningKey key;
  const std::string socket = gw::socketPath(dir.path().string(), "dev.quorvan.quorvan.gateway");
  auto manifest = daemon::InstallManifest::verify(
      manifestFile(key, bodyListing({{"dev.quorvan.quorvan.quorvan-mcp", engine::Sha256::fileHex(QUORVAN_TEST_PEER)},
                                     {"dev.quorvan.quorvan.quorvan-hook", engine::Sha256::fileHex("/proc/self/exe")}})),
      key.publicKey());
  ASSERT_TRUE(manifest);
  auto reader = std::make_shared<daemon::PeerFactsReader>(manifest);
  transport::preparePrivateSocketFolder(gw::socketFolder(dir.path().string()));
  daemon::XPCService service(daemon::XPCService::Options{
      socket, [](const wire::GatewayRequest&) { return wire::GatewayResponse::text("healthy"); },
      daemon::ClientAuth{manifest->team(), static_cast<unsigned>(::geteuid())}, nullptr, nullptr, nullptr,
      [reader](const transport::Connection& c) { return daemon::PeerFactsReader::admitted(reader, c); }, 0});
  service.start();

  // Six processes holding their whole share, then twenty-two holding three each: more
  // than the table, all of one listed program.
  std::vector<std::unique_ptr<Holder>> holders;
  for (int i = 0; i < 6; ++i) holders.push_back(std::make_unique<Holder>(socket, 32));
  for (int i = 0; i < 22; ++i) holders.push_back(std::make_unique<Holder>(socket, 3));
  // Full for that program once a further process of it is turned away; until admission
  // has judged the backlog, a probe may still get in and is kept (each one kept takes a
  // slot, so the tries end).
  Kept kept;
  Met met = Met::admitted;
  for (int tries = 0; tries < 60 && met == Met::admitted; ++tries) met = meet(socket, kept);
  ASSERT_EQ(met, Met::turnedAwayForRoom) << "the table never filled: " << [&] {
    std::ifstream in(traces / "trace.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).substr(0, 3000);
  }();

  EXPECT_EQ(runPeer(socket), 0) << "the user's other client was not answered";
  EXPECT_EQ(runPeer(socket), 0) << "nor a second time";
  EXPECT_EQ(meet(socket, kept), Met::turnedAwayForRoom) << "the program that filled the table got another slot";
  for (auto& c : kept) c->close();
  holders.clear();
  service.stop();
  engine::Trace::setEnabled(false);
}

}  // namespace
}  // namespace quorvan::testing
