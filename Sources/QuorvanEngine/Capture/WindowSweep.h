// The window sweep: once a minute, every window on screen whose picture changed since
// the last sweep is written as a screen moment when it is in front or belongs to an AI
// tool (a delegate), so an agent's work in a background window reaches the memory.
//
// SweepLoop::tick runs on the sweep's serial queue and owns `lastFrames` (no lock). It
// asks the identity policy before taking any picture; each changed window's costly work
// (text recognition and the write) goes to `apply`, which the daemon points at the
// capture queue. SweepWriter writes only what the gate keeps in full and drops a text
// that repeats the window's last written state (TwinGate, no lock: used only from the
// queue behind `apply`). WindowFilter is the live window source's "is this a real
// window" test. Each full pass says in the diagnostic log what it made of the windows
// on screen (SweepLoop::Pass), so a check can wait on the next pass instead of a minute.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "QuorvanEngine/Capture/CaptureSeams.h"
#include "QuorvanEngine/Capture/DelegateList.h"
#include "QuorvanEngine/Capture/MeetingLatch.h"
#include "QuorvanEngine/Capture/SeqWell.h"
#include "QuorvanEngine/Moment/MomentStore.h"
#include "QuorvanEngine/Privacy/Gate.h"

namespace quorvan::engine {

struct WindowCandidate {
  std::string bundleID;
  std::string title;
  double width = 0;
  double height = 0;
  std::int64_t level = 0;
};

namespace WindowFilter {
bool isReal(const WindowCandidate& candidate, const std::set<std::string>& own);
}

class TwinGate final {
 public:
  explicit TwinGate(std::int64_t capacity = 512) : capacity_(capacity) {}
  bool isTwin(const WindowID& window, FocusState focusState, const std::optional<std::string>& text);
  std::size_t size() const { return keyByWindow_.size(); }

 private:
  struct Entry {
    std::string key;
    std::list<WindowID>::iterator at;
  };
  std::unordered_map<WindowID, Entry> keyByWindow_;
  std::list<WindowID> order_;  // least recently used first
  std::int64_t capacity_;
};

class SweepWriter final {
 public:
  SweepWriter(Gate gate, std::shared_ptr<MomentStore> store, double floor, DelegateList delegates,
              std::shared_ptr<SeqWell> seq);

  struct Window {
    WindowID window;
    std::string app;
    std::optional<std::string> bundleID;
    Kind kind = Kind::app;
    std::string title;
    std::optional<Rect> rect;
    Surface surface;
  };
  std::optional<Moment> sweep(const Window& w, const std::function<std::optional<Sub>()>& sub,
                              const std::function<std::optional<std::string>()>& session, Route route, bool isFront,
                              double changeMagnitude, const std::optional<std::string>& frame, Instant at,
                              const std::optional<Sequence>& meeting, const std::function<std::string()>& readText,
                              const std::function<std::optional<std::vector<TextLine>>()>& lineBoxes);

  double floor() const { return floor_; }
  const DelegateList& delegates() const { return delegates_; }

 private:
  double floor_;
  DelegateList delegates_;
  Gate gate_;
  std::shared_ptr<MomentStore> store_;
  std::shared_ptr<SeqWell> seq_;
  TwinGate twins_;
};

class SweepLoop final {
 public:
  struct Parts {
    std::shared_ptr<WindowSource> source;
    std::shared_ptr<FrameCamera> camera;
    std::shared_ptr<ScreenOCR> ocr;
    std::shared_ptr<const IdentityPolicy> identity;
    std::shared_ptr<SweepWriter> writer;
    std::function<double(const Bytes&, const Bytes&)> delta;
    std::function<void(std::int64_t, const Bytes&, Instant)> frameSink;
    std::function<void(std::function<void()>)> apply;  // runs deferred work on the capture queue
    std::shared_ptr<const HaltSignal> halt;             // optional
    std::shared_ptr<WorkspaceReader> workspace;         // optional
    std::shared_ptr<MeetingBox> meetingBox;
  };
  // What one full pass made of the windows on screen, each counted once by where it
  // stopped (a window handed on to be read is `read`).
  struct Pass {
    std::int64_t number = 0;  // 1 for the first full pass since start
    std::int64_t windows = 0;
    std::int64_t browsers = 0;    // left to the focused window's read
    std::int64_t privateOrUndecided = 0;
    std::int64_t ruledOut = 0;    // the identity policy keeps nothing of it
    std::int64_t noPicture = 0;   // the probe or the shot could not be taken
    std::int64_t firstLooks = 0;  // a baseline only
    std::int64_t unchanged = 0;   // below the change floor
    std::int64_t behind = 0;      // changed, behind another and not an AI tool's
    std::int64_t read = 0;
    double millis = 0;  // from the window list's read to the pass's end
    std::string line() const;
  };
  explicit SweepLoop(Parts parts) : parts_(std::move(parts)) {}
  void tick(Instant now);
  std::size_t baselines() const { return lastFrames_.size(); }
  const Pass& lastPass() const { return pass_; }

 private:
  bool halted() const { return parts_.halt && parts_.halt->halted(); }
  Parts parts_;
  std::map<std::string, Bytes> lastFrames_;
  Pass pass_;
};

}  // namespace quorvan::engine
