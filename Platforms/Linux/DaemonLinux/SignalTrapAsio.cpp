#include "Platforms/Linux/DaemonLinux/SignalTrapAsio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quorvan::daemon::linux_live {

namespace {

// What the handler leaves for the trap's thread: one slot per signal, the last sender
// wins (a second TERM while the first is being told changes nothing that matters).
struct Noted {
  std::atomic<std::int32_t> pid{0};
  std::atomic<std::uint32_t> uid{0};
  std::atomic<bool> fromProcess{false};
};
constexpr std::array<int, 3> trapped{SIGTERM, SIGINT, SIGHUP};
std::array<Noted, 3> noted;
std::atomic<int> wakeFd{-1};

int slotOf(int sig) {
  for (std::size_t i = 0; i < trapped.size(); ++i)
    if (trapped[i] == sig) return static_cast<int>(i);
  return -1;
}

// Async-signal-safe: atomics and write(2) only.
void onSignal(int sig, siginfo_t* info, void*) {
  const int slot = slotOf(sig);
  if (slot < 0) return;
  const int saved = errno;
  // si_pid is the sender's for a signal a process sent (kill, sigqueue, tgkill).
  const bool fromProcess = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
  noted[static_cast<std::size_t>(slot)].fromProcess.store(fromProcess);
  noted[static_cast<std::size_t>(slot)].pid.store(fromProcess ? info->si_pid : 0);
  noted[static_cast<std::size_t>(slot)].uid.store(fromProcess ? info->si_uid : 0);
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(slot);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

std::string commandName(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether the process at `pid` is ending or gone: no longer there, or a zombie (its
// threads have all exited). A supervisor that is killed signals its children as its
// threads die, and for a moment is still their parent.
bool endingOrGone(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// The parent as a stop from the supervisor is handled: 1 once the supervisor is seen to
// be dying within a short look (it was killed), else the parent now.
std::int32_t parentAfterStop(std::int32_t supervisor, bool fromSupervisor) {
  if (fromSupervisor) {
    for (int i = 0; i < 30; ++i) {
      if (static_cast<std::int32_t>(::getppid()) != supervisor || endingOrGone(supervisor)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return static_cast<std::int32_t>(::getppid());
}

}  // namespace

struct SignalTrapAsio::State {
  std::function<void(const StopCause&)> tell;
  std::function<void()> onStop;
  std::int32_t parentAtStart = 0;  // the supervisor, before a death could hand the daemon on
  int pipe[2] = {-1, -1};
  std::thread thread;

  void run() {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (byte == 0xFF) return;  // the trap is going
      if (byte >= trapped.size()) continue;
      const Noted& seen = noted[byte];
      StopCause cause;
      cause.signal = trapped[byte];
      cause.supervisor = parentAtStart;
      cause.self = static_cast<std::int32_t>(::getpid());
      if (seen.fromProcess.load()) {
        cause.senderPid = seen.pid.load();
        cause.senderUid = seen.uid.load();
        cause.senderName = commandName(*cause.senderPid);
      }
      const bool fromSupervisor = parentAtStart > 1 && (!cause.senderPid || *cause.senderPid == parentAtStart);
      cause.parentNow = parentAfterStop(parentAtStart, fromSupervisor);
      if (tell) tell(cause);
      if (onStop) onStop();
    }
  }
};

SignalTrapAsio::SignalTrapAsio(std::function<void(const StopCause&)> tell) : state_(std::make_unique<State>()) {
  state_->tell = std::move(tell);
}

SignalTrapAsio::~SignalTrapAsio() {
  if (!state_->thread.joinable()) return;
  const unsigned char bye = 0xFF;
  [[maybe_unused]] const ssize_t n = ::write(state_->pipe[1], &bye, 1);
  state_->thread.join();
  // The handlers stay (a signal now finds no pipe and is dropped); the pipe goes.
  wakeFd.store(-1);
  ::close(state_->pipe[0]);
  ::close(state_->pipe[1]);
}

void SignalTrapAsio::install(std::function<void()> onStop) {
  if (state_->thread.joinable()) return;
  state_->onStop = std::move(onStop);
  state_->parentAtStart = static_cast<std::int32_t>(::getppid());
  if (::pipe2(state_->pipe, O_CLOEXEC) != 0) return;
  wakeFd.store(state_->pipe[1]);
  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : trapped) ::sigaction(sig, &action, nullptr);
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

}  // namespace quorvan::daemon::linux_live
