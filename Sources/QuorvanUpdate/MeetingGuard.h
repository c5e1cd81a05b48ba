// MeetingGuard: a new version is swapped in only when no call is live and none ended
// in the last 120 seconds. DeferralTermination: before that question, whether a swap
// held for a silent daemon keeps waiting, gives up waiting (after the cap), or goes on.
// MeetingReporting: who answers whether a call is live; the live reporter asks the
// daemon, MigrationHold answers "live" while a store migration runs, and the scripted
// reporter serves tests. The decisions are pure; the reporters are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::update {

// The continuous clock: keeps counting while the computer sleeps, so time asleep
// counts towards the grace.
using ContinuousInstant = std::chrono::nanoseconds;

enum class MeetingReading { live, clear };
namespace MeetingReadings {
std::string_view rawValue(MeetingReading r);
std::optional<MeetingReading> fromRaw(std::string_view raw);
}  // namespace MeetingReadings

struct MeetingDeferral {
  bool sawLive = false;
  std::optional<ContinuousInstant> clearedAt;
  bool operator==(const MeetingDeferral&) const = default;
};

namespace MeetingGuard {
inline constexpr double graceSeconds = 120.0;
inline constexpr std::chrono::seconds grace{120};
struct Wait {
  std::int64_t seconds = 0;
  bool operator==(const Wait&) const = default;
};
struct Install {
  bool operator==(const Install&) const = default;
};
using Verdict = std::variant<Wait, Install>;
struct Decision {
  Verdict verdict;
  MeetingDeferral deferral;
  bool operator==(const Decision&) const = default;
};
Decision decide(MeetingReading reading, const MeetingDeferral& deferral, ContinuousInstant now);
}  // namespace MeetingGuard

namespace DeferralTermination {
struct HoldForSilence {
  std::int64_t poll = 0;
  std::int64_t of = 0;
  bool operator==(const HoldForSilence&) const = default;
};
struct GiveUp {
  std::chrono::nanoseconds heldFor{};
  bool operator==(const GiveUp&) const = default;
};
struct Proceed {
  bool operator==(const Proceed&) const = default;
};
using Verdict = std::variant<HoldForSilence, GiveUp, Proceed>;
Verdict decide(bool doorAnswered, std::int64_t silentPolls, std::optional<std::chrono::nanoseconds> heldFor,
               std::chrono::nanoseconds cap, std::int64_t silentPollsBeforeHealing);
}  // namespace DeferralTermination

class MeetingReporting {
 public:
  virtual ~MeetingReporting() = default;
  // Blocks for as long as its source takes; bound it with BoundedDoorCall.
  virtual MeetingReading meetingReading() = 0;
};

// Asks the daemon whether a call is live. Only an answer `flag(true)` reads live:
// a failure (daemon absent, refusing, another wire) or any other answer reads clear,
// so a sick daemon never holds a swap by itself.
class LiveMeetingReporter final : public MeetingReporting {
 public:
  explicit LiveMeetingReporter(std::shared_ptr<wire::QuorvanClient> client) : client_(std::move(client)) {}
  MeetingReading meetingReading() override;
  static MeetingReading reading(const wire::GatewayResponse& reply);

 private:
  std::shared_ptr<wire::QuorvanClient> client_;
};

class MockMeetingReporter final : public MeetingReporting {
 public:
  explicit MockMeetingReporter(MeetingReading reading) : reading_(reading) {}
  void set(MeetingReading reading);
  // Answers as the live one does when the daemon cannot be reached: clear. For good.
  void setUnreachable();
  std::int64_t timesAsked() const;
  MeetingReading meetingReading() override;

 private:
  mutable std::mutex lock_;  // guards everything below
  MeetingReading reading_;
  bool reachable_ = true;
  std::int64_t asked_ = 0;
};

// Answers live while a store migration runs, without asking the wrapped reporter;
// otherwise passes the wrapped reporter's reading through.
class MigrationHold final : public MeetingReporting {
 public:
  explicit MigrationHold(std::shared_ptr<MeetingReporting> wrapping) : live_(std::move(wrapping)) {}
  bool running() const;
  void setRunning(bool running);
  MeetingReading meetingReading() override;

 private:
  mutable std::mutex lock_;  // guards running_; never held across the wrapped call
  bool running_ = false;
  std::shared_ptr<MeetingReporting> live_;
};

}  // namespace quorvan::update
