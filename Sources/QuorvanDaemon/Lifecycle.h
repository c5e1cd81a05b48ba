// Restart policy: the exit status that tells the supervisor whether to start the
// daemon again, the orderly stop reasons, and the give-up journal that keeps a fault
// which repeats from turning into an endless launch loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::daemon {

// The build marker that banners and trace lines carry.
inline constexpr std::string_view buildMarker = "RELEASE";

enum class ExitDisposition { restart, giveUp };
std::int32_t exitCode(ExitDisposition disposition);

enum class StopReason { wipeRestart, userShutdown, migrationUnderway, staleMigrationLatch, foreignTeam };
ExitDisposition disposition(StopReason reason);
std::int32_t exitCode(StopReason reason);

// Times are wall-clock seconds since 1970.
class GiveUpJournal {
 public:
  virtual ~GiveUpJournal() = default;
  virtual void recordFailure(double at) = 0;
  virtual std::vector<double> failures() = 0;
  virtual void clear() = 0;
};

struct GiveUpPolicy {
  int threshold = 5;
  double window = 300;
  // Give up when at least `threshold` failures lie within `window` seconds of now
  // (a time from the future, after the clock went back, still counts).
  ExitDisposition onBootFailure(const std::vector<double>& recentFailures, double now) const;
  // A restart the daemon asks for itself is never a failure.
  static ExitDisposition onIntendedRestart() { return ExitDisposition::restart; }
};

// Records the failure, then asks the policy with the journal's whole history.
ExitDisposition dispositionAfterBootFailure(double at, GiveUpJournal& journal, const GiveUpPolicy& policy);

// The journal as a JSON array of numbers in a private file; never throws: an unreadable
// or corrupt file counts as no history, a write error is ignored.
class FileGiveUpJournal final : public GiveUpJournal {
 public:
  explicit FileGiveUpJournal(std::string path) : path_(std::move(path)) {}
  void recordFailure(double at) override;
  std::vector<double> failures() override;
  void clear() override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvan::daemon
