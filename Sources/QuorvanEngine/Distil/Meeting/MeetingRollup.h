#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/StoreRecords.h"
#include "QuorvanFoundations/Instant.h"

namespace quorvan::engine {

class DataStore;
class DataReader;

// A meeting's lines folded into its start, end, speakers, attendees and line counts. The
// statics serve the stores and the gateway; an instance derives and stores roll-ups.
struct MeetingRollup {
  struct Rollup {
    Instant started;
    Instant ended;
    std::int64_t utterances = 0;
    std::int64_t speakers = 0;
    std::vector<std::string> attendees;
    std::int64_t unnamedFarLines = 0;
    std::int64_t meLines = 0;
    // Voices heard: the named speakers, plus the near side's own voice when enough far
    // lines went unnamed that the near side was surely talking with someone.
    std::int64_t floorVoices() const { return speakers + (meLines >= 1 && unnamedFarLines >= 5 ? 1 : 0); }
    friend bool operator==(const Rollup&, const Rollup&) = default;
  };

  struct Row {
    bool titled = false;
    std::optional<Rollup> rollup;
    std::optional<Instant> derivedAt;
    friend bool operator==(const Row&, const Row&) = default;
  };

  static std::optional<Rollup> fold(const std::vector<MeetingLine>& lines);
  static std::int64_t speakerCount(const std::vector<MeetingLine>& lines);
  static std::vector<std::string> attendees(const std::vector<MeetingLine>& lines);
  static std::int64_t unnamedFarLines(const std::vector<MeetingLine>& lines);
  static std::int64_t meLines(const std::vector<MeetingLine>& lines);
  // The name without surrounding spaces, or nothing when missing or empty.
  static std::optional<std::string> name(const std::optional<std::string>& speaker);
  // Trimmed names without empties and repeats, in first order.
  static std::vector<std::string> displayNames(const std::vector<std::string>& names);

  MeetingRollup(DataStore& store, DataReader& reader, std::function<Instant()> now);
  // Both throw the store's errors unchanged.
  std::optional<Rollup> derive(const std::string& meeting);
  void refresh(const std::string& meeting);

 private:
  DataStore& store_;
  DataReader& reader_;
  std::function<Instant()> now_;
};

// Recomputes and stores meeting rows with the current wall-clock time. The second stops
// at the first error and throws it; the meetings before it keep their new rows.
void refreshMeetingRow(DataStore& store, DataReader& reader, const std::string& meeting);
void refreshMeetingRows(DataStore& store, DataReader& reader, const std::vector<std::string>& meetings);

}  // namespace quorvan::engine
