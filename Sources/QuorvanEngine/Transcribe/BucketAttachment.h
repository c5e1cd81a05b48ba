// BucketAttachment: names a whole anonymous far-end voice at once. Every timed name
// stamp votes for the first bucket speaking at that instant; a bucket takes the name
// that holds a clear majority of its votes, unless a rival real speaker holds enough
// of them to make the bucket impure. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcribe/NameCensus.h"
#include "QuorvanEngine/Transcribe/VoiceBucket.h"

namespace quorvan::engine {

// (rowid, name) to write: the common answer of every naming layer.
struct NamedRow {
  std::int64_t rowid = 0;
  std::string name;
  friend bool operator==(const NamedRow&, const NamedRow&) = default;
};

struct BucketAttachment {
  static constexpr double majorityRatio = 0.5;
  static constexpr int minStamps = 2;
  static constexpr double impureRatio = 0.2;

  using Tally = std::map<std::string, std::map<std::string, std::int64_t>>;

  struct Decision {
    std::string bucketId;
    std::optional<std::string> name;
    bool impure = false;
    std::map<std::string, std::int64_t> votes;
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  struct Row {
    std::int64_t rowid = 0;
    std::optional<std::string> bucketId;
    std::optional<std::string> speaker;
  };

  static std::optional<std::string> bucketCovering(Instant at, const std::vector<VoiceBucket>& buckets);
  static Tally tally(const std::vector<GlowStamp>& stamps, const std::vector<VoiceBucket>& buckets);
  static std::set<std::string> realSpeakers(const Tally& tally, const std::vector<std::string>& bucketOrder);
  static std::vector<Decision> decide(const Tally& tally, const std::vector<std::string>& bucketOrder);
  static std::vector<Decision> attach(const std::vector<GlowStamp>& stamps, const std::vector<VoiceBucket>& buckets);
  static std::vector<NamedRow> nameRows(const std::vector<Row>& rows, const std::vector<Decision>& decisions);
};

}  // namespace quorvan::engine
