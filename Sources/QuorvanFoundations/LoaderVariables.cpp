#include "QuorvanFoundations/LoaderVariables.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quorvan::engine::LoaderVariables {

bool isLoaderEntry(std::string_view entry) {
  for (std::string_view name : names)
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') return true;
  return false;
}

void startAgainWithoutThem(char** argv) {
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
  std::string marked = mark + "=1";
  kept.push_back(marked.data());
  kept.push_back(nullptr);
  ::execve("/proc/self/exe", argv, kept.data());
  // Not started again (no /proc): the program goes on as it is, and the daemon says why
  // it refuses it.
}

}  // namespace quorvan::engine::LoaderVariables
