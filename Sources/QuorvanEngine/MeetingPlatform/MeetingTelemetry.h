// Meeting flight events and accessibility snapshots: the vocabulary in which the
// moments of a meeting recording and the meeting app's accessibility trees are
// recorded for later diagnosis. MeetingEventDetail is an escaped key=value text;
// AXSnapshotCodec turns a snapshot into a line-oriented text and that text into a
// checksummed raw-DEFLATE blob and back. The recorder seams have no implementation in
// the product; holders keep an empty reference. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/MeetingPlatform/AXTreeSnapshot.h"
#include "QuorvanFoundations/Error.h"

namespace quorvan::engine {

enum class MeetingEventKind {
  captureStart, captureRefused, captureStop, captureDown, captureRetry, modeDegrade,
  tapAdopt, segmentOpen, segmentSeal, segmentCut, mute, mutePolicy
};

std::string_view rawValue(MeetingEventKind kind);
std::optional<MeetingEventKind> meetingEventKind(std::string_view raw);

using DetailPairs = std::vector<std::pair<std::string, std::string>>;

struct MeetingEventDetail {
  static std::string escape(std::string_view text);
  static std::string unescape(std::string_view text);
  static std::string encode(const DetailPairs& pairs);
  // Never fails: pieces it cannot read are skipped; a later key wins.
  static std::map<std::string, std::string> decode(std::string_view text);
};

struct MeetingEvent {
  Instant at;
  MeetingEventKind kind = MeetingEventKind::captureStart;
  std::string detail;
  MeetingEvent(Instant at, MeetingEventKind kind, std::string detail)
      : at(at), kind(kind), detail(std::move(detail)) {}
  MeetingEvent(Instant at, MeetingEventKind kind, const DetailPairs& pairs)
      : at(at), kind(kind), detail(MeetingEventDetail::encode(pairs)) {}
  friend bool operator==(const MeetingEvent&, const MeetingEvent&) = default;
};

class TelemetryError : public Error {
 public:
  enum class Kind { codecFailed, walkTimedOut };
  static TelemetryError codecFailed(const std::string& why) { return {Kind::codecFailed, why, 0}; }
  static TelemetryError walkTimedOut(double seconds) {
    return {Kind::walkTimedOut, "accessibility walk timed out", seconds};
  }
  Kind kind() const { return kind_; }
  double seconds() const { return seconds_; }

 private:
  TelemetryError(Kind kind, const std::string& what, double seconds)
      : Error(what), kind_(kind), seconds_(seconds) {}
  Kind kind_;
  double seconds_;
};

struct AXSnapshotCodec {
  static constexpr int version = 1;
  static constexpr int nodeCap = 4000;
  static constexpr double walkBudgetSeconds = 5.0;

  static std::string text(const AXTreeSnapshot& snapshot);
  static std::optional<AXTreeSnapshot> parse(std::string_view text);
  // Both throw TelemetryError (codecFailed) with the reason.
  static Bytes encode(const AXTreeSnapshot& snapshot);
  static AXTreeSnapshot decode(const Bytes& blob);
};

class TelemetryForgetSeam {
 public:
  virtual ~TelemetryForgetSeam() = default;
  // Drops everything the recorder holds; never fails.
  virtual void forgetAll() = 0;
};

class MeetingFlightRecorder : public TelemetryForgetSeam {
 public:
  // One MeetingEvent of one meeting, recorded inline at the moment itself; never fails.
  virtual void recordEvent(const std::string& meeting, MeetingEventKind kind, Instant at, const DetailPairs& pairs) = 0;
};

}  // namespace quorvan::engine
