#include "QuorvanMenuApp/DaemonBounce.h"

#include <charconv>

namespace quorvan::menu {

std::optional<std::int64_t> DaemonBounce::build(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  for (char c : *text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text->data() + text->size();
  const auto [at, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

DaemonBounce::Verdict DaemonBounce::decide(const std::optional<std::string>& ownBuild,
                                           const std::optional<std::string>& daemonBuild) {
  const auto own = build(ownBuild);
  const auto daemon = build(daemonBuild);
  return own && daemon && *daemon < *own ? Verdict::kickstart : Verdict::leaveAlone;
}

}  // namespace quorvan::menu
