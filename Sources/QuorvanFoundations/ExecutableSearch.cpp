#include "QuorvanFoundations/ExecutableSearch.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::engine {

std::optional<std::string> executableOnPath(std::string_view name, std::string_view searchPath) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = searchPath.find(':', start);
    std::string entry(searchPath.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (entry.empty()) entry = ".";
    const std::string candidate = entry + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

}  // namespace quorvan::engine
