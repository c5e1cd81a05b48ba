#include "QuorvanEngine/Refs/GitRepoReader.h"
#include "QuorvanFoundations/Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <unicode/utf8.h>

#include "QuorvanEngine/Refs/internal/RefText.h"
#include "QuorvanFoundations/UserFolders.h"

namespace quorvan::engine {

ReadGate& ReadGate::shared() {
  static ReadGate gate;
  return gate;
}

void ReadGate::enter() {
  std::unique_lock<std::mutex> g(lock_);
  if (running_ < limit && waiting_.empty()) {
    ++running_;
    return;
  }
  std::uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  changed_.wait(g, [&] {
    for (auto t : handedOver_)
      if (t == ticket) return true;
    return false;
  });
  std::erase(handedOver_, ticket);
}

void ReadGate::leave() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!waiting_.empty()) {
      handedOver_.push_back(waiting_.front());  // the slot passes on; running_ unchanged
      waiting_.pop_front();
    } else {
      --running_;
      return;
    }
  }
  changed_.notify_all();
}

int ReadGate::running() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

namespace {

constexpr std::size_t kMaxOutput = 1 << 20;  // git's answers here are a few lines

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes over the gits that ran past their limit: each has had SIGTERM; its process
// group gets SIGKILL once the grace is over, and it is reaped, and its read slot given
// back, once it has exited. One thread for the whole process, started on first use and
// joined when the process ends; it sleeps while nothing is handed to it.
class GitReaper {
 public:
  static GitReaper& shared() {
    static GitReaper reaper;
    return reaper;
  }

  // The slot taken for `pid` is given back by the reaper.
  void takeOver(pid_t pid) {
    {
      std::lock_guard<std::mutex> g(lock_);
      const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(GitRepoReader::killGraceMs);
      pending_.push_back({pid, killAt, false});
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
  }

  // The gate is made first, so it is still there when the reaper is destroyed at exit
  // and gives back the slots of the gits it still holds.
  GitReaper() { ReadGate::shared(); }

  ~GitReaper() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Child {
    pid_t pid;
    std::chrono::steady_clock::time_point killAt;
    bool killed;
  };

  void run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      changed_.wait(g, [this] { return stopping_ || !pending_.empty(); });
      // At exit the remaining gits are killed and reaped at once.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (!it->killed && (stopping_ || std::chrono::steady_clock::now() >= it->killAt)) {
          ::kill(-it->pid, SIGKILL);
          ::kill(it->pid, SIGKILL);
          it->killed = true;
        }
        int status = 0;
        const pid_t r = ::waitpid(it->pid, &status, it->killed && stopping_ ? 0 : WNOHANG);
        if (r == it->pid || (r < 0 && errno == ECHILD)) {
          ReadGate::shared().leave();
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
      if (stopping_ && pending_.empty()) return;
      if (!pending_.empty()) changed_.wait_for(g, std::chrono::milliseconds(5));
    }
  }

  std::mutex lock_;  // guards pending_, stopping_, thread_
  std::condition_variable changed_;
  std::vector<Child> pending_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

GitRepoReader::GitRepoReader() : GitRepoReader(Options{}) {}
GitRepoReader::GitRepoReader(Options options) : options_(std::move(options)) {}

GitRepoReader::RunOutcome GitRepoReader::outcome(const std::vector<std::string>& args) const {
  GitReaper::shared();  // made (after the gate) before any git can be handed to it
  ReadGate::shared().enter();
  struct Slot {
    bool handedOver = false;
    ~Slot() {
      if (!handedOver) ReadGate::shared().leave();
    }
  } slot;
  // Past the limit: SIGTERM now, the rest (SIGKILL of the group, reaping, the slot)
  // is the reaper's, and the caller is answered at once.
  auto abandon = [&slot](pid_t pid) {
    ::kill(-pid, SIGTERM);
    slot.handedOver = true;
    GitReaper::shared().takeOver(pid);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMs);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  Fd readEnd{out[0]}, writeEnd{out[1]};

  std::vector<std::string> argv{options_.git};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::string path = "PATH=/usr/bin:/bin", locks = "GIT_OPTIONAL_LOCKS=0";
  char* envp[] = {path.data(), locks.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A process group of its own, so that whatever git starts goes with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, options_.git.c_str(), &actions, &attributes, cargv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(writeEnd.fd);
  writeEnd.fd = -1;
  if (rc != 0) return {};

  std::string bytes;
  bool expired = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      expired = true;
      break;
    }
    pollfd p{readEnd.fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      expired = r == 0;
      if (r < 0) expired = true;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    if (bytes.size() < kMaxOutput) bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (expired) {
    abandon(pid);
    return {};
  }
  int status = 0;
  pid_t w;
  // Output ended; git exits right after. Bound the wait by the same deadline.
  while ((w = ::waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      abandon(pid);
      return {};
    }
    ::usleep(500);
  }
  if (w < 0) return {true, std::nullopt};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {true, std::nullopt};
  if (!text::isValidUtf8(bytes)) return {true, std::nullopt};
  std::string text(reftext::trim(bytes));
  if (text.empty()) return {true, std::nullopt};
  return {true, std::move(text)};
}

RootProbe GitRepoReader::root(const std::string& cwd) {
  std::string folder = cwd;
  if (!folder.empty() && folder[0] == '~' && (folder.size() == 1 || folder[1] == '/')) {
    std::string home = options_.home.empty() ? UserFolders::current().home : options_.home;
    folder = home + folder.substr(1);
  }
  auto o = outcome({"-C", folder, "rev-parse", "--show-toplevel"});
  if (!o.completed) return RootProbe::unknown();
  return RootProbe::answer(o.value);
}

std::optional<std::string> GitRepoReader::remoteURL(const std::string& root) {
  return outcome({"-C", root, "remote", "get-url", "origin"}).value;
}

std::optional<std::string> GitRepoReader::firstCommit(const std::string& root) {
  auto o = outcome({"-C", root, "rev-list", "--max-parents=0", "HEAD"});
  if (!o.value) return std::nullopt;
  for (const auto& line : reftext::split(*o.value, "\n", true)) {
    std::string t(reftext::trim(line));
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::optional<std::string> GitRepoReader::branch(const std::string& root) {
  return outcome({"-C", root, "rev-parse", "--abbrev-ref", "HEAD"}).value;
}

}  // namespace quorvan::engine
