// AliasMap: which project a repository path stands for. MaybeStore: when each
// tentative person was last seen, aged out by a window. Plain in-memory caches with
// no persistence and no lock; each belongs to one caller.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine {

class AliasMap {
 public:
  void learn(const std::string& path, const std::string& project) { byPath_[path] = project; }
  std::optional<std::string> project(const std::string& path) const {
    auto it = byPath_.find(path);
    return it == byPath_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void wipe() { byPath_.clear(); }
  bool isEmpty() const { return byPath_.empty(); }

 private:
  std::map<std::string, std::string> byPath_;
};

class MaybeStore {
 public:
  void seen(const std::string& key, double at) { lastSeen_[key] = at; }
  // Keeps the entries seen within `window` of `now`, the boundary included.
  void ageOut(double now, double window) {
    std::erase_if(lastSeen_, [&](const auto& e) { return !(now - e.second <= window); });
  }
  bool contains(const std::string& key) const { return lastSeen_.contains(key); }
  std::vector<std::string> live() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : lastSeen_) out.push_back(k);
    return out;
  }

 private:
  std::map<std::string, double> lastSeen_;
};

}  // namespace quorvan::engine
