// MeetingTitleChore: names finished meetings with the local model, a couple per run, only
// while no call may be in progress and only once a meeting's last line is ten minutes
// old. When the model has nothing usable to say, the meeting is named from its app and
// far-end speakers instead ("Zoom call with Ana"), so no meeting waits forever. Which
// meetings to look at comes from the worklist, which the store notifies on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Distil/Meeting/MeetingQuiet.h"
#include "QuorvanEngine/Distil/Meeting/MeetingTitleSeam.h"
#include "QuorvanEngine/Distil/TitleModels.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

class MeetingTitleWorklist final : public MeetingTitleSeam {
 public:
  void needsTitle(const std::string& meeting) override;
  void reseed() override;
  // Merges the store's backlog once (read outside the lock) and returns a copy of the list.
  std::vector<std::string> candidates(const std::function<std::vector<std::string>()>& seed);
  void remove(const std::string& meeting);

 private:
  std::mutex lock_;  // guards pending_ and seeded_
  std::vector<std::string> pending_;
  bool seeded_ = false;
};

class MeetingTitleChore final {
 public:
  static constexpr std::int64_t usefulLineWords = 4;
  static constexpr std::int64_t usefulLineFloor = 8;
  static constexpr double settleSeconds = 600;
  static constexpr std::int64_t transcriptCap = 6000;
  static constexpr std::int64_t utteranceCap = 1200;
  static constexpr std::int64_t seedCap = 500;
  static constexpr std::int64_t walkPerRun = 32;
  static constexpr std::int64_t nameCap = 40;
  static constexpr std::int64_t pageLines = 200;
  static constexpr std::string_view unknownApp = "Call";

  MeetingTitleChore(DataStore& store, DataReader& reader, const MeetingTitleModel& model,
                    std::function<MeetingQuiet()> quiet, std::function<Instant()> now, std::int64_t perRun,
                    std::int64_t maxAttempts, MeetingTitleWorklist& worklist, std::function<bool()> modelReady);

  // One run. Never throws.
  void run();

  static std::string appOf(std::string_view meeting);
  static std::vector<std::string> speakers(const std::vector<Utterance>& lines);
  static bool isUseful(std::string_view text);
  static std::string evidence(const std::vector<Utterance>& lines, std::int64_t cap);
  static std::string clean(std::string_view answer);
  static bool sane(std::string_view title, std::string_view evidence);
  static std::optional<std::string> sanitize(std::string_view name, std::int64_t cap);
  static std::string derivedTitle(std::string_view app, const std::vector<std::string>& speakers);

 private:
  void standDown();
  std::vector<Utterance> readLines(const std::string& meeting);
  void bank(const std::string& meeting, const std::string& title, MeetingTitleSource source, const std::string& why);

  DataStore& store_;
  DataReader& reader_;
  const MeetingTitleModel& model_;
  std::function<MeetingQuiet()> quiet_;
  std::function<Instant()> now_;
  std::int64_t perRun_;
  std::int64_t maxAttempts_;
  std::map<std::string, std::int64_t> attempts_;  // transport failures; memory only
  std::function<bool()> modelReady_;
  MeetingTitleWorklist& worklist_;
};

}  // namespace quorvan::engine
