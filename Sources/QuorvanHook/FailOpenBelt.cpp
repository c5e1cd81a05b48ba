#include "QuorvanHook/FailOpenBelt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace quorvan::hook {
namespace FailOpenBelt {

std::atomic<std::int32_t> answered{0};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

namespace {

// Written before any handler is installed and never freed, so the handler only reads.
char* buffer = nullptr;
std::size_t length = 0;
bool armed = false;
void* alternateStack = nullptr;
constexpr int kFatal[] = {SIGILL, SIGTRAP, SIGSEGV, SIGBUS, SIGFPE, SIGABRT};

// Async-signal-safe: write, errno and _exit only; no allocation.
void handler(int) {
  if (answered.load(std::memory_order_relaxed) == 0 && buffer) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::write(1, buffer + done, length - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ::_exit(0);
}

void installHandler(int signal) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGALRM);  // the watchdog never interrupts a handler already writing
  action.sa_flags = SA_ONSTACK;
  ::sigaction(signal, &action, nullptr);
}

sigset_t watchdogSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  return set;
}

}  // namespace

void arm(const std::optional<std::string>& silence, double watchdogSeconds) {
  if (armed) return;
  armed = true;
  if (silence) {
    const std::string text = *silence + "\n";
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) {
      std::memcpy(copy, text.c_str(), text.size() + 1);
      length = text.size();
      buffer = copy;
    }
  }
  if (!alternateStack) {
    alternateStack = std::malloc(kAlternateStackBytes);
    if (alternateStack) {
      stack_t stack{};
      stack.ss_sp = alternateStack;
      stack.ss_size = kAlternateStackBytes;
      stack.ss_flags = 0;
      ::sigaltstack(&stack, nullptr);
    }
  }
  for (int signal : kFatal) installHandler(signal);
  if (watchdogSeconds > 0) {
    installHandler(SIGALRM);
    itimerval timer{};
    const auto micros = static_cast<long long>(watchdogSeconds * 1e6);
    timer.it_value.tv_sec = static_cast<time_t>(micros / 1'000'000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
  }
}

void beginReply() {
  const sigset_t set = watchdogSet();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void markAnswered() {
  answered.store(1, std::memory_order_relaxed);
  const sigset_t set = watchdogSet();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace FailOpenBelt

namespace StackOverflowProbe {

__attribute__((noinline)) std::int64_t recurse(std::int64_t depth) {
  volatile std::int64_t frame[512];
  frame[0] = depth;
  frame[511] = depth;
  if (depth < 0) return frame[0];  // never taken; keeps the recursion a real call
  return recurse(depth + 1) + frame[0] + frame[511];
}

}  // namespace StackOverflowProbe
}  // namespace quorvan::hook
