#include "QuorvanRules/Runtime/internal/ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quorvan::rules::internal {

std::optional<ProcStat> readProcStat(const std::string& procRoot, pid_t pid) {
  const std::string path = procRoot + "/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  const auto got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view stat(buf, static_cast<std::size_t>(got));
  // "pid (comm) state ppid pgrp session ... starttime(22) ...": the name may hold spaces
  // and parentheses, so the fields are counted from the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  const std::string_view rest = stat.substr(close + 2);
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < rest.size() && fields.size() < 20;) {
    const auto end = rest.find(' ', at);
    fields.emplace_back(rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (fields.size() < 4 || fields[0].size() != 1) return std::nullopt;
  const auto number = [&](std::size_t i) -> std::optional<long> {
    char* end = nullptr;
    const long v = std::strtol(fields[i].c_str(), &end, 10);
    if (end == fields[i].c_str() || v < 0) return std::nullopt;
    return v;
  };
  const auto parent = number(1), session = number(3);
  if (!parent || !session) return std::nullopt;
  ProcStat p;
  p.state = fields[0][0];
  p.parent = static_cast<pid_t>(*parent);
  p.session = static_cast<pid_t>(*session);
  if (fields.size() > 19) p.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return p;
}

}  // namespace quorvan::rules::internal
