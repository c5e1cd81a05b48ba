// The privacy grants the daemon depends on: their kinds and states with their wire
// words, the reading seam (reading never prompts), the asking seam, and the gate that
// holds capture until Screen Recording and Accessibility are both in force.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::grants {

enum class GrantKind { screenRecording, accessibility, microphone };
inline constexpr std::array<GrantKind, 3> allGrantKinds = {GrantKind::screenRecording, GrantKind::accessibility,
                                                          GrantKind::microphone};
std::string_view rawValue(GrantKind kind);
std::string_view wire(GrantKind kind);
std::string_view displayName(GrantKind kind);
std::string notGrantedReason(GrantKind kind);
std::optional<GrantKind> grantKindFromWire(std::string_view text);
std::optional<GrantKind> grantKindFromRaw(std::string_view text);

enum class GrantState { granted, denied, notYetAsked, unknown };
std::string_view rawValue(GrantState state);
std::string_view wire(GrantState state);
std::optional<GrantState> grantStateFromRaw(std::string_view text);
inline bool isGranted(GrantState state) { return state == GrantState::granted; }

struct GrantStatus {
  GrantKind kind;
  GrantState state;
  bool operator==(const GrantStatus&) const = default;
};

class GrantReading {
 public:
  virtual ~GrantReading() = default;
  // Never throws, never prompts.
  virtual GrantState read(GrantKind kind) = 0;
  std::vector<GrantStatus> census();
  bool holds(GrantKind kind) { return isGranted(read(kind)); }
};

class GrantAsking {
 public:
  virtual ~GrantAsking() = default;
  // Starts the system's own request; the outcome is learned by reading again.
  virtual void ask(GrantKind kind) = 0;
};

// A reading over a map, for tests and for the self tests' fixtures.
class MockGrantReading final : public GrantReading {
 public:
  explicit MockGrantReading(std::map<GrantKind, GrantState> states = {}) : states_(std::move(states)) {}
  static MockGrantReading granting(const std::set<GrantKind>& granted);
  GrantState read(GrantKind kind) override;
  void set(GrantKind kind, GrantState state);
  std::vector<GrantKind> reads() const;

 private:
  mutable std::mutex lock_;
  std::map<GrantKind, GrantState> states_;
  std::vector<GrantKind> reads_;
};

class MockGrantAsking final : public GrantAsking {
 public:
  void ask(GrantKind kind) override;
  std::vector<GrantKind> asked() const;

 private:
  mutable std::mutex lock_;
  std::vector<GrantKind> asked_;
};

// Capture needs Screen Recording and Accessibility; the microphone gates nothing. It can
// also be made to wait for the user's agreement to the terms (`setupFinished`, read on
// every ask): nothing on screen, in a meeting or in an agent's transcript is captured
// before the user agreed, whatever the grants.
class GrantGate {
 public:
  static constexpr std::array<GrantKind, 2> required = {GrantKind::screenRecording, GrantKind::accessibility};
  static constexpr std::string_view setupUnfinishedReason = "Not recording \u2014 finish setting up to start";
  explicit GrantGate(GrantReading& reading, std::function<bool()> setupFinished = {})
      : reading_(&reading), setupFinished_(std::move(setupFinished)) {}
  // The terms first; then Screen Recording; Accessibility only when Screen Recording holds.
  bool captureAllowed() const;
  bool setupFinished() const { return !setupFinished_ || setupFinished_(); }
  std::vector<GrantKind> missing() const;
  // The unfinished setup alone, or else the missing kinds' reasons joined with "; ";
  // absent when nothing is missing.
  std::optional<std::string> healthReason() const;
  GrantReading& reading() const { return *reading_; }

 private:
  GrantReading* reading_;
  std::function<bool()> setupFinished_;
};

}  // namespace quorvan::grants
