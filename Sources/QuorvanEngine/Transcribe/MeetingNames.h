// MeetingNames: folds a meeting's name sightings into its roster and finds learned
// names among the lines of a screen frame. MeetingNameBook: the names learned per
// meeting while it runs (first spelling per census key, at most bookCap per meeting);
// thread-safe, cleaning happens before its lock is taken.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcribe/NameSighting.h"

namespace quorvan::engine {

struct MeetingNames {
  static constexpr std::size_t bookCap = 128;

  static std::string key(std::string_view name);
  static std::optional<std::string> structural(std::string_view line);
  // One entry per exact name, in ascending name order.
  static std::vector<RosterEntry> roster(const std::vector<NameSighting>& sightings);
  static std::vector<std::string> onFrameText(std::string_view text, const std::vector<std::string>& known);
  static std::vector<std::string> onFrame(const std::vector<std::string>& lines, const std::vector<std::string>& known);
};

class MeetingNameBook {
 public:
  void learn(const std::string& meeting, std::string_view name);
  std::vector<std::string> known(const std::string& meeting) const;
  void forget(const std::string& meeting);

 private:
  struct Page {
    std::vector<std::string> order;
    std::map<std::string, std::string> byKey;
  };
  mutable std::mutex lock_;  // guards byMeeting_
  std::map<std::string, Page> byMeeting_;
};

}  // namespace quorvan::engine
