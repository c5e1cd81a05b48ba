// MeetingTitleSeam: the meeting-titling worklist as the stores see it. A store holds
// one and tells it, on the writer's thread once a write is committed, which meeting
// needs a (new) title, or that every meeting must be looked at again. Calls cannot fail.
#pragma once

#include <string>

namespace quorvan::engine {

class MeetingTitleSeam {
 public:
  virtual ~MeetingTitleSeam() = default;
  virtual void needsTitle(const std::string& meeting) = 0;
  virtual void reseed() = 0;
};

}  // namespace quorvan::engine
