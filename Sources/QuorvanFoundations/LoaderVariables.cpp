#include "QuorvanFoundations/LoaderVariables.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace quorvan::engine::LoaderVariables {

bool isLoaderEntry(std::string_view entry) {
  for (std::string_view name : names)
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') return true;
  return false;
}

namespace {

// The exit of a trial start of this program with `env`, within a few seconds; none when
// it could not be started or did not end (it is then killed and reaped).
std::optional<int> trialExit(char** argv, std::vector<char*> env) {
  // Built in place: g++ 12 at -O2 takes the move out of a temporary `std::string(...) + "=1"`
  // for a copy past the end of a short string and warns (array-bounds) where none is.
  std::string trial(trialMark);
  trial += "=1";
  env.insert(env.end() - 1, trial.data());
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0) return std::nullopt;
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return std::nullopt;
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

}  // namespace

void startAgainWithoutThem(char** argv) {
  // A trial start: loaded, which is all it was started to show.
  if (std::getenv(std::string(trialMark).c_str()) != nullptr) ::_exit(0);
  const std::string mark(restartedMark);
  if (std::getenv(mark.c_str()) != nullptr) {
    // Started again already: the mark goes no further than this process.
    ::unsetenv(mark.c_str());
    return;
  }
  if (argv == nullptr || argv[0] == nullptr) return;
  bool any = false;
  std::vector<char*> kept;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (isLoaderEntry(*e)) {
      any = true;
      continue;
    }
    kept.push_back(*e);
  }
  if (!any) return;
  kept.push_back(nullptr);
  if (const auto exit = trialExit(argv, kept); exit != 0) {
    std::fprintf(stderr,
                 "%s: started with LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH set, and not started again without them: "
                 "%s; going on as started (Quorvan refuses a program started with them: start it where the loader "
                 "finds its libraries without LD_LIBRARY_PATH)\n",
                 argv[0],
                 exit ? ("without them it does not load (it ended with exit " + std::to_string(*exit) + ")").c_str()
                      : "a trial start without them did not end");
    return;
  }
  std::string marked = mark + "=1";
  kept.insert(kept.end() - 1, marked.data());
  ::execve("/proc/self/exe", argv, kept.data());
  // Not started again (no /proc): the program goes on as it is, and the daemon says why
  // it refuses it.
}

}  // namespace quorvan::engine::LoaderVariables
