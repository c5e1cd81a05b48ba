#include "QuorvanRules/Delivery/Mods/DeclaredPaths.h"

namespace quorvan::rules {

std::optional<std::string> DeclaredPaths::set(const std::string& writer, const std::string& path,
                                              engine::Instant now) {
  std::lock_guard<std::mutex> g(lock_);
  std::optional<std::string> before;
  auto it = byWriter_.find(writer);
  if (it != byWriter_.end()) before = it->second.path;
  byWriter_[writer] = Entry{path, now.seconds};
  return before;
}

std::optional<std::string> DeclaredPaths::current(const std::string& writer, engine::Instant now) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = byWriter_.find(writer);
  if (it == byWriter_.end()) return std::nullopt;
  if (now.seconds - it->second.at > ttl_) {
    byWriter_.erase(it);
    return std::nullopt;
  }
  return it->second.path;
}

}  // namespace quorvan::rules
