// MeetingProcessTree: the running processes of a meeting's application, found from the
// meeting's identity string. Empty when the platform is unknown or none of its
// processes runs (the recorder then starts mic-only with tap adoption armed). Called
// from the recorder's threads; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::engine {

class MeetingProcessTree {
 public:
  virtual ~MeetingProcessTree() = default;
  virtual std::vector<std::int32_t> pids(const std::string& forMeeting) const = 0;
};

}  // namespace quorvan::engine
