// The store key's keyring against a gnome-keyring of the test's own, on a private bus
// that starts nothing by itself: a keyring that stops answering is given up on at the
// look's bound (never waited on for ever) and read again once it answers; one started
// before any login keyring was made says that it has no default keyring, never that it
// cannot be reached.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures/TempDir.h"
#include "MachineSenseLinuxTests/PrivateBus.h"
#include "Platforms/Linux/KeyringLinux/SecretServiceKeyring.h"

extern char** environ;

namespace quorvan::daemon::linux_live {
namespace {

using keyring::StoreKeyError;
using keyring::linux_live::SecretServiceKeyring;
using namespace std::chrono_literals;

// The session bus address of this process, pointed at the private bus while it lives.
class BusAddress {
 public:
  explicit BusAddress(const std::string& address) {
    if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) was_ = was;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~BusAddress() {
    if (was_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", was_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> was_;
};

// A gnome-keyring-daemon on `bus` over a home of its own; `unlock`: given a password on
// its standard input, so that it makes and unlocks the login keyring as a login does.
class OwnKeyring {
 public:
  OwnKeyring(const std::string& bus, bool unlock) {
    namespace fs = std::filesystem;
    for (const char* sub : {"data", "run"}) fs::create_directories(home_ / sub);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string password = (home_ / "password").string();
    std::ofstream(password) << "quorvan-own-keyring";
    std::string program = "/usr/bin/gnome-keyring-daemon", foreground = "--foreground",
                components = "--components=secrets", unlockArg = "--unlock";
    char* argv[] = {program.data(), foreground.data(), components.data(), unlock ? unlockArg.data() : nullptr, nullptr};
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus, "HOME=" + home_.path().string(),
                                    "XDG_DATA_HOME=" + (home_ / "data").string(),
                                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::access(program.c_str(), X_OK) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, password.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~OwnKeyring() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  quorvan::testing::TempDir home_;
  pid_t pid_ = 0;
};

// Reads until the keyring answers at all (it takes the service's name a moment after it
// starts), for up to 30 s; the last error when it never did.
std::optional<StoreKeyError> firstAnswer(SecretServiceKeyring& keychain) {
  std::optional<StoreKeyError> last;
  for (int i = 0; i < 300; ++i) {
    try {
      keychain.read();
      return std::nullopt;
    } catch (const StoreKeyError& e) {
      last = e;
      if (e.kind() == StoreKeyError::Kind::interactionNotAllowed) return std::nullopt;
      if (e.value() != SecretServiceKeyring::statusNotAvailable) return e;
    }
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

template <class F>
std::optional<StoreKeyError> errorOf(F&& look) {
  try {
    look();
  } catch (const StoreKeyError& e) {
    return e;
  }
  return std::nullopt;
}

// Each case runs in a process of its own, started afresh, whose session bus is the
// private bus from its first call on (GLib keeps one session bus connection a process).
// Its failures fail it; what it said is shown.
void inAProcessOfItsOwn(void (*body)()) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0)
    GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void stopsAnsweringThenAnswers() {
  quorvan::live::PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  OwnKeyring keyring(bus.address, true);
  ASSERT_GT(keyring.pid(), 0);
  BusAddress here(bus.address);
  ::quorvan::testing::TempDir dir;
  SecretServiceKeyring keychain("Quorvan store key", "own", (dir / "keyring.lock").string(), 1000ms);
  ASSERT_EQ(firstAnswer(keychain), std::nullopt);
  const std::string key(16, '\x5a');
  keychain.add(key);
  ASSERT_EQ(keychain.read(), key);

  // Stopped, it holds every call it is sent: each look ends at its bound, said as no
  // answer (a look that is waited on for ever would hang the test here).
  ASSERT_EQ(::kill(keyring.pid(), SIGSTOP), 0);
  const auto noAnswer = StoreKeyError::keychain(SecretServiceKeyring::statusNoAnswer);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { keychain.read(); }), noAnswer);
  EXPECT_EQ(errorOf([&] { keychain.add(std::string(16, '\x11')); }), noAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2000ms) << "given up on before the bound";

  ASSERT_EQ(::kill(keyring.pid(), SIGCONT), 0);
  EXPECT_EQ(keychain.read(), key) << "the keyring answering again is read again, the key as it was";
}

void noDefaultKeyringYet() {
  quorvan::live::PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  // Started with no password over a home that never had a login keyring: as a keyring
  // the bus started by itself before the login made one.
  OwnKeyring keyring(bus.address, false);
  ASSERT_GT(keyring.pid(), 0);
  BusAddress here(bus.address);
  ::quorvan::testing::TempDir dir;
  SecretServiceKeyring keychain("Quorvan store key", "own", (dir / "keyring.lock").string(), 5000ms);
  ASSERT_EQ(firstAnswer(keychain), std::nullopt);
  EXPECT_EQ(keychain.read(), std::nullopt);
  EXPECT_EQ(errorOf([&] { keychain.add(std::string(16, '\x22')); }),
            StoreKeyError::keychain(SecretServiceKeyring::statusNoDefaultKeyring));
  EXPECT_EQ(keychain.read(), std::nullopt) << "nothing was minted";
}

TEST(KeyringOfItsOwn, AKeyringThatStopsAnsweringIsGivenUpOnAtTheBoundAndReadAgainOnceItAnswers) {
  inAProcessOfItsOwn(stopsAnsweringThenAnswers);
}

TEST(KeyringOfItsOwn, AKeyringWithNoDefaultKeyringYetSaysSoAndMintsNothing) {
  inAProcessOfItsOwn(noDefaultKeyringYet);
}

}  // namespace
}  // namespace quorvan::daemon::linux_live
