// InstalledDaemon: the built daemon installed under a temporary root whose manifest is
// signed in the test, run as a child with its folders in a temporary home, and a
// client kit connection to it. Shared by the tests that talk to a running daemon.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Fixtures/TempDir.h"
#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanDaemonTests/ManifestSigning.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanKit/MarkerFiles.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanTransport/GatewayWire.h"

namespace quorvan::testing {

namespace daemonfs = std::filesystem;

// A production build keeps its store key in the Secret Service; a development build
// opens its store without one.
inline bool keyCustodyReady() {
  if (!engine::Profile::current().encryptionArmed()) return true;
  const char* up = std::getenv("QUORVAN_TEST_KEYRING");
  return up != nullptr && std::string(up) == "1";
}

// An AddressSanitizer build's test program can be larger than the bound on an
// executable the daemon hashes for admission; the daemon then refuses it as a client,
// as it should, so the tests that talk to the daemon from this program cannot run.
inline bool clientOverAdmissionBound() {
  std::error_code unreadable;
  const auto size = daemonfs::file_size("/proc/self/exe", unreadable);
  return !unreadable && size > static_cast<std::uintmax_t>(daemon::PeerFactsReader::kMaxExecutableBytes);
}
inline constexpr const char* kOverAdmissionBound = "this test program is over the admission size bound (a sanitizer build)";

class InstalledDaemon {
 public:
  // Installs the built daemon under a temporary root; the manifest lists the daemon and,
  // when `listClient`, this test program as a command-line client, or as the client
  // `clientID` names (the menu, to ask what only the menu asks).
  explicit InstalledDaemon(bool listClient = true, std::string clientID = "dev.quorvan.quorvan.ctl") {
    const auto libexec = home_ / "install" / "libexec" / "quorvan";
    daemonfs::create_directories(libexec);
    // A hard link keeps the large debug build off the disk twice; a copy where it cannot.
    std::error_code linked;
    daemonfs::create_hard_link(QUORVAN_DAEMON_PATH, libexec / "quorvan", linked);
    if (linked) daemonfs::copy_file(QUORVAN_DAEMON_PATH, libexec / "quorvan");
    daemon_ = (libexec / "quorvan").string();
    std::vector<std::pair<std::string, std::string>> listed{
        {"dev.quorvan.quorvan.gateway", engine::Sha256::fileHex(daemon_)}};
    if (listClient) listed.emplace_back(std::move(clientID), engine::Sha256::fileHex("/proc/self/exe"));
    ::quorvan::testing::writeInstall(key_, home_ / "install", listed);
    daemonfs::create_directories(home_ / "run");
    daemonfs::permissions(home_ / "run", daemonfs::perms::owner_all);
    socket_ = transport::GatewayWire::socketPath((home_ / "run").string(), "dev.quorvan.quorvan.gateway");
  }
  ~InstalledDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  daemonfs::path support() const { return home_ / "data" / "Quorvan"; }
  std::string termsReceipt() const { return kit::TermsReceipt::path((home_ / "data").string()); }
  // The home of a user who agreed to the terms, as the first start finds it unless the
  // test says otherwise (a fresh home makes its store only once they are agreed); later
  // starts find the receipt as the test left it.
  void beforeTheTerms() {
    termsChosen_ = true;
    daemonfs::remove(termsReceipt());
  }
  void agreeToTheTerms() {
    termsChosen_ = true;
    kit::TermsReceipt::markAgreed(termsReceipt());
  }
  const std::string& socket() const { return socket_; }

  // Without `display` the daemon reaches no X server, so it reads no screen grant and
  // boots gated: the store served, no capture beat.
  void start(bool display = true) {
    if (!termsChosen_) agreeToTheTerms();  // where it cannot be written (a data folder not there), none
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!display) ::unsetenv("DISPLAY");
      useThisHome();
      FILE* f = std::freopen((home_ / "out.txt").c_str(), "w", stdout);
      if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
      ::execl(daemon_.c_str(), daemon_.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
  }

  // Waits for the socket to appear; false when the daemon ended or 30 s went by.
  bool serving() {
    for (int i = 0; i < 3000; ++i) {
      if (daemonfs::exists(socket_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The exit status once the daemon ends within `limit`, else none.
  std::optional<int> ended(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // A second daemon started in this home beside the first, its output in `log` (a name
  // in the home); its pid, for the caller to wait for.
  pid_t startAnother(const std::string& log) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      useThisHome();
      FILE* f = std::freopen((home_ / log).c_str(), "w", stdout);
      if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
      ::execl(daemon_.c_str(), daemon_.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
    return pid;
  }

  // The housekeeping (a distil pass and its chores, every 30 s) every `seconds` instead,
  // from the next start on: for a test that waits on a repair the chores make.
  void housekeepingEvery(int seconds) { housekeepingSeconds_ = seconds; }

  std::unique_ptr<kit::XPCClient> client() const {
    kit::XPCClient::Options o;
    o.locate = [p = socket_](const std::string&) { return p; };
    o.serviceRegistered = [p = socket_] { return daemonfs::exists(p); };
    o.clientLineage = [] { return kit::ClientLineage::foreign(); };
    o.redial = kit::DoorRedial(std::chrono::milliseconds(50), std::chrono::seconds(1));
    o.firstAttemptLimit = std::chrono::seconds(20);
    return std::make_unique<kit::XPCClient>("dev.quorvan.quorvan.gateway", o);
  }

  std::string output() const {
    std::ifstream in(home_ / "out.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The installed daemon's path; and a second name for it in the same installation
  // (`name` beside it), which a supervisor looking for this daemon's process does not
  // take for it.
  const std::string& daemonPath() const { return daemon_; }
  std::string daemonAlsoAs(const std::string& name) const {
    const auto path = daemonfs::path(daemon_).parent_path() / name;
    std::error_code linked;
    daemonfs::create_hard_link(daemon_, path, linked);
    if (linked) daemonfs::copy_file(daemon_, path);
    return path.string();
  }

  // A direct supervisor (quorvan-service --direct) of `daemon` in this home, its output
  // in `log` (a name in the home); its pid.
  pid_t supervise(const std::string& service, const std::string& daemon, const std::string& log) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      useThisHome();
      FILE* f = std::freopen((home_ / log).c_str(), "w", stdout);
      if (f == nullptr || ::dup2(::fileno(stdout), STDERR_FILENO) < 0) ::_exit(99);
      ::execl(service.c_str(), service.c_str(), "--direct", "--daemon", daemon.c_str(), static_cast<char*>(nullptr));
      ::_exit(98);
    }
    return pid;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(home_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // In a forked child, before its exec: the daemon's folders are this home's.
  void useThisHome() const {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::unsetenv("QUORVAN_LOG_TO_HOME");
    ::unsetenv("QUORVAN_TEAM_ID");
    if (housekeepingSeconds_ > 0)
      ::setenv("QUORVAN_TEST_HOUSEKEEPING_SECONDS", std::to_string(housekeepingSeconds_).c_str(), 1);
    else
      ::unsetenv("QUORVAN_TEST_HOUSEKEEPING_SECONDS");
  }

  TempDir home_;
  ::quorvan::testing::SigningKey key_;
  std::string daemon_;
  std::string socket_;
  pid_t pid_ = -1;
  int housekeepingSeconds_ = 0;
  bool termsChosen_ = false;
};


}  // namespace quorvan::testing
