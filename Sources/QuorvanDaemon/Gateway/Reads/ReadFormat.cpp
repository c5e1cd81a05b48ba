#include "QuorvanDaemon/Gateway/Reads/ReadFormat.h"

namespace quorvan::daemon::ReadFormat {

std::string duration(std::int64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  std::int64_t h = s / 3600, r = s % 3600;
  if (r < 60) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + std::to_string(r / 60) + "m";
}

}  // namespace quorvan::daemon::ReadFormat
