// quorvan-run-confine [--scope] [--unix-paths] [--reach PATH]... -- PROGRAM [ARG]...
//
// Started by a mod run's sandbox before anything of the run's: confines itself with the
// kernel's Landlock, then becomes PROGRAM, which holds the confinement with all it
// starts. --scope: no abstract socket or process outside the run is reached. --unix-paths:
// no Unix socket is dialled by its path except beneath each --reach PATH (the gateway's
// folder, the proxy's socket). What is asked for must hold: where it cannot, nothing of
// the run starts (exit 126) and the reason is said on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "QuorvanRules/Runtime/ModLandlock.h"

int main(int argc, char** argv) {
  bool scope = false, unixPaths = false;
  std::vector<std::string> reach;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--scope") scope = true;
    else if (arg == "--unix-paths") unixPaths = true;
    else if (arg == "--reach" && i + 1 < argc) reach.emplace_back(argv[++i]);
    else {
      std::fprintf(stderr, "quorvan-run-confine: unknown argument %s\n", arg.c_str());
      return 64;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "quorvan-run-confine: no program to start after --\n");
    return 64;
  }
  std::vector<std::string> skipped;
  if (const auto trouble = quorvan::rules::ModLandlock::confineSelf(scope, unixPaths, reach, &skipped);
      !trouble.empty()) {
    std::fprintf(stderr, "quorvan-run-confine: %s; the run does not start\n", trouble.c_str());
    return 126;
  }
  for (const auto& s : skipped) std::fprintf(stderr, "quorvan-run-confine: %s is not reachable in this run\n", s.c_str());
  ::execvp(argv[i], argv + i);
  std::fprintf(stderr, "quorvan-run-confine: could not start %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
