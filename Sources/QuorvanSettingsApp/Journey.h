// Journey: the first-run window's vocabulary and its three decisions. Which screen the
// journey shows is never stored: it is derived from a reading of the system (a
// JourneyWorld) every time the window opens and on every poll. Also the rail's marks
// and the geometry of the three-circle permission stepper. Pure values and functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvan::settings {

// Raw values 1..10; the order is the journey's (warming, shown before sayHello, is last).
enum class JourneyScreen {
  welcome = 1,
  screenRecording,
  accessibility,
  microphone,
  recoveryKey,
  plugIn,
  localModels,
  sayHello,
  done,
  warming
};
std::string_view name(JourneyScreen screen);
std::optional<JourneyScreen> journeyScreen(int raw);

enum class JourneyStep { welcome = 0, permissions, recoveryKey, plugIn, localModels, sayHello };
inline constexpr std::array<JourneyStep, 6> allSteps = {JourneyStep::welcome,  JourneyStep::permissions,
                                                        JourneyStep::recoveryKey, JourneyStep::plugIn,
                                                        JourneyStep::localModels, JourneyStep::sayHello};
enum class StepMark { done, current, todo };
JourneyStep stepFor(JourneyScreen screen);
StepMark mark(JourneyStep step, JourneyScreen on);

struct JourneyWorld {
  bool screenRecording = false;
  bool accessibility = false;
  bool microphone = false;  // granted, or waived by the user on a machine without one
  bool aiWired = false;
  bool storePresent = false;
  bool helloReceived = false;
  bool warm = false;
  bool recoveryPassed = false;
  bool termsAgreed = false;
  bool operator==(const JourneyWorld&) const = default;
};

// The daemon's grants as the journey reads them.
struct GrantPair {
  bool screenRecording = false;
  bool accessibility = false;
  bool microphone = false;
  bool microphoneDenied = false;
  bool operator==(const GrantPair&) const = default;
};

namespace Journey {
// The screen a journey opens on.
JourneyScreen derive(const JourneyWorld& world);
// Where the welcome screen's setup button leads.
JourneyScreen afterSetup(const JourneyWorld& world);
// Where the poll (welcome, warming) and the permission screens' next button move to.
JourneyScreen advanced(JourneyScreen from, const JourneyWorld& world);
// The screens on which the two-second poll runs.
bool pollable(JourneyScreen screen);
}  // namespace Journey

namespace PermissionStepper {
inline constexpr std::array<JourneyScreen, 3> screens = {JourneyScreen::screenRecording, JourneyScreen::accessibility,
                                                         JourneyScreen::microphone};
struct LineSpan {
  double x = 0;
  double width = 0;
  bool operator==(const LineSpan&) const = default;
};
// Three marks on a permission screen, none elsewhere.
std::optional<std::vector<StepMark>> marks(JourneyScreen on, const std::optional<GrantPair>& grants);
bool lineFilled(const std::vector<StepMark>& marks, std::size_t after);
std::vector<LineSpan> lineSpans(int count, double column, double circle, double gap);
}  // namespace PermissionStepper

}  // namespace quorvan::settings
