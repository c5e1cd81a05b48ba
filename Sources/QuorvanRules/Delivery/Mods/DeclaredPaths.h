// DeclaredPaths: the scope path each agent writer last declared for itself, kept for a
// time-to-live (two hours in the daemon). Declarations live only in memory and are lost
// at restart; an expired entry is dropped by the next read of that writer.
// Thread-safe: every access to the map happens under the object's lock, which is never
// held while calling out.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::rules {

class DeclaredPaths {
 public:
  static constexpr double defaultTTL = 7200;

  explicit DeclaredPaths(double ttl = defaultTTL) : ttl_(ttl) {}
  virtual ~DeclaredPaths() = default;

  // Records the writer's path at `now` and answers the path it declared before (however
  // old), or none for a first declaration.
  virtual std::optional<std::string> set(const std::string& writer, const std::string& path, engine::Instant now);
  // The writer's path while its age is at most the time-to-live; an older entry is
  // removed and none is answered.
  virtual std::optional<std::string> current(const std::string& writer, engine::Instant now);

 private:
  struct Entry {
    std::string path;
    double at = 0;
  };
  const double ttl_;
  std::mutex lock_;  // guards byWriter_
  std::map<std::string, Entry> byWriter_;
};

}  // namespace quorvan::rules
