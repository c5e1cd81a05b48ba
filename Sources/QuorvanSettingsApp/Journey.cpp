#include "QuorvanSettingsApp/Journey.h"

namespace quorvan::settings {

std::string_view name(JourneyScreen screen) {
  switch (screen) {
    case JourneyScreen::welcome: return "welcome";
    case JourneyScreen::screenRecording: return "screenRecording";
    case JourneyScreen::accessibility: return "accessibility";
    case JourneyScreen::microphone: return "microphone";
    case JourneyScreen::recoveryKey: return "recoveryKey";
    case JourneyScreen::plugIn: return "plugIn";
    case JourneyScreen::localModels: return "localModels";
    case JourneyScreen::sayHello: return "sayHello";
    case JourneyScreen::done: return "done";
    case JourneyScreen::warming: return "warming";
  }
  return "?";
}

std::optional<JourneyScreen> journeyScreen(int raw) {
  if (raw < 1 || raw > 10) return std::nullopt;
  return static_cast<JourneyScreen>(raw);
}

JourneyStep stepFor(JourneyScreen screen) {
  switch (screen) {
    case JourneyScreen::welcome: return JourneyStep::welcome;
    case JourneyScreen::screenRecording:
    case JourneyScreen::accessibility:
    case JourneyScreen::microphone: return JourneyStep::permissions;
    case JourneyScreen::recoveryKey: return JourneyStep::recoveryKey;
    case JourneyScreen::plugIn: return JourneyStep::plugIn;
    case JourneyScreen::localModels: return JourneyStep::localModels;
    case JourneyScreen::sayHello:
    case JourneyScreen::done:
    case JourneyScreen::warming: return JourneyStep::sayHello;
  }
  return JourneyStep::welcome;
}

StepMark mark(JourneyStep step, JourneyScreen on) {
  if (on == JourneyScreen::done) return StepMark::done;
  const int here = static_cast<int>(stepFor(on));
  const int s = static_cast<int>(step);
  if (s == here) return StepMark::current;
  return s < here ? StepMark::done : StepMark::todo;
}

namespace Journey {

JourneyScreen derive(const JourneyWorld& w) {
  if (!w.termsAgreed) return JourneyScreen::welcome;
  if (!w.screenRecording) return (w.accessibility || w.aiWired) ? JourneyScreen::screenRecording : JourneyScreen::welcome;
  if (w.accessibility && w.microphone && w.aiWired && w.recoveryPassed) {
    if (w.storePresent && w.helloReceived) return JourneyScreen::done;
    return w.warm ? JourneyScreen::sayHello : JourneyScreen::warming;
  }
  if (w.accessibility && w.microphone && w.recoveryPassed) return JourneyScreen::plugIn;
  if (!w.accessibility) return JourneyScreen::screenRecording;
  if (w.microphone) return JourneyScreen::recoveryKey;
  return JourneyScreen::microphone;
}

JourneyScreen afterSetup(const JourneyWorld& w) {
  if (!(w.termsAgreed && w.screenRecording && w.accessibility)) return JourneyScreen::screenRecording;
  if (!(w.microphone && w.recoveryPassed)) return w.microphone ? JourneyScreen::recoveryKey : JourneyScreen::microphone;
  if (!w.aiWired) return JourneyScreen::plugIn;
  if (w.storePresent && w.helloReceived) return JourneyScreen::done;
  return w.warm ? JourneyScreen::sayHello : JourneyScreen::warming;
}

JourneyScreen advanced(JourneyScreen from, const JourneyWorld& w) {
  const auto rest = [&w]() {
    if (!w.recoveryPassed) return JourneyScreen::recoveryKey;
    return JourneyScreen::plugIn;
  };
  switch (from) {
    case JourneyScreen::welcome:
    case JourneyScreen::warming: return derive(w);
    case JourneyScreen::screenRecording:
      if (!w.screenRecording) return JourneyScreen::screenRecording;
      if (!w.accessibility) return JourneyScreen::accessibility;
      if (!w.microphone) return JourneyScreen::microphone;
      return rest();
    case JourneyScreen::accessibility:
      if (!w.accessibility) return JourneyScreen::accessibility;
      if (!w.microphone) return JourneyScreen::microphone;
      return rest();
    case JourneyScreen::microphone:
      if (!w.accessibility || !w.microphone) return JourneyScreen::microphone;
      return rest();
    default: return from;
  }
}

bool pollable(JourneyScreen s) {
  return s != JourneyScreen::recoveryKey && s != JourneyScreen::plugIn && s != JourneyScreen::done;
}

}  // namespace Journey

namespace PermissionStepper {

std::optional<std::vector<StepMark>> marks(JourneyScreen on, const std::optional<GrantPair>& grants) {
  int i = -1;
  for (int k = 0; k < 3; ++k)
    if (screens[static_cast<std::size_t>(k)] == on) i = k;
  if (i < 0) return std::nullopt;
  std::vector<StepMark> out;
  for (int k = 0; k < 3; ++k) {
    if (k == i) {
      out.push_back(StepMark::current);
    } else if (k < i) {
      const bool granted = grants && (k == 0 ? grants->screenRecording : k == 1 ? grants->accessibility : grants->microphone);
      out.push_back(granted ? StepMark::done : StepMark::todo);
    } else {
      out.push_back(StepMark::todo);
    }
  }
  return out;
}

bool lineFilled(const std::vector<StepMark>& marks, std::size_t after) { return marks.at(after) == StepMark::done; }

std::vector<LineSpan> lineSpans(int count, double column, double circle, double gap) {
  std::vector<LineSpan> out;
  for (int j = 1; j < count; ++j) {
    const double x = column * (j - 1) + column / 2 + circle / 2 + gap;
    const double end = column * j + column / 2 - circle / 2 - gap;
    out.push_back({x, end - x});
  }
  return out;
}

}  // namespace PermissionStepper
}  // namespace quorvan::settings
