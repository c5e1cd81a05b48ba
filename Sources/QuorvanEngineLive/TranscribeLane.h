// TranscribeLane: the daemon's driver of live meetings. Every 5 seconds it reads the
// engine's meeting box and turns changes of the current meeting into recorder starts
// and stops; every second while the box shows a meeting or one is recorded it reads the
// user's mute state and ticks the recorder (with none, that poll rests until the box
// says one began, and then steps at once); on every tick it offers one step of
// background transcription to the work lane (one pass at a time, never on the lane's
// own queue). Sleep, wake and default-device switches
// become the recorder's restart hooks. At construction it re-queues segments a previous
// run left untranscribed.
//
// Switches: while the user's pause switch is on, or the meeting-audio switch is off,
// there is no current meeting: the one-second poll (which runs while a meeting is on
// screen or recorded) stops a running recording within a second, so nothing is written
// while either is set, and the next tick after they clear starts a fresh segment.
//
// Threads: the lane owns two serial queues of its own ("quorvan.live.transcribe.lane"
// and the recorder's "quorvan.live.audio.aec.process"). Construction, start and stop
// come from one outside thread; stop waits for the recorder to stop and joins both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanEngine/Capture/HaltSignal.h"
#include "QuorvanEngine/Capture/MeetingLatch.h"
#include "QuorvanEngine/Capture/MutePolicy.h"
#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngineLive/LiveSensors.h"
#include "QuorvanEngineLive/MeetingRecorder.h"

namespace quorvan::live {

class TranscribeLane final : public std::enable_shared_from_this<TranscribeLane> {
 public:
  struct Transition {
    enum class Kind { started, rejoined, idle, ended };
    Kind kind = Kind::idle;
    std::string key;
    friend bool operator==(const Transition&, const Transition&) = default;
  };

  struct Parts {
    std::shared_ptr<engine::DataStore> data;
    engine::DataReader* reader = nullptr;  // the same store's reads; required
    std::shared_ptr<engine::MeetingBox> meetingBox;
    std::shared_ptr<const engine::MeetingAudioGate> gate;
    std::shared_ptr<const engine::HaltSignal> pause;  // absent: never paused
    std::shared_ptr<engine::TranscribeQueue> queue;
    std::function<double()> now;                   // default: wall-clock seconds
    std::shared_ptr<engine::MuteReader> muteReader;  // absent: the mute state is unreadable
    bool burnsOnVerify = true;
  };

  // Throws std::invalid_argument without a store, its reads, a box, a gate or a queue.
  static std::shared_ptr<TranscribeLane> make(Parts parts, LiveMeetingAudio audio);
  ~TranscribeLane();

  void start(double every, double muteEvery);
  void stop();

  // One step of each timer, run on the lane's queue (tests call them through these).
  void tickNow();
  void pollNow(double now);
  // Whether the one-second poll is at rest (no meeting to follow) until the box shows one.
  bool mutePollQuiet() const;

  std::shared_ptr<MeetingRecorder> recorder() const { return recorder_; }
  std::optional<std::string> latched() const;

  static bool shouldAssemble(bool masterEnabled, bool storeReads) { return masterEnabled && storeReads; }
  static Transition transition(const std::optional<std::string>& latched, const std::optional<std::string>& current);
  static std::optional<std::string> latch(const std::string& key, MeetingRecorder::StartOutcome after) {
    if (after == MeetingRecorder::StartOutcome::refusedTransient) return std::nullopt;
    return key;
  }

  struct Impl;
  TranscribeLane(Parts parts, LiveMeetingAudio audio);  // use make()

 private:
  void tick();
  void pollMute(double now);
  void armMutePoll();     // the poll's next step, a second from now
  void mutePollStep();    // one step; arms the next while there is a meeting to follow
  void wakeMutePoll();    // a change in the box: a quiet poll steps at once
  std::optional<std::string> currentKey() const;
  void startFor(const std::string& key);

  Parts parts_;
  LiveMeetingAudio audio_;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<MeetingRecorder> recorder_;
  std::optional<std::string> lastMeeting_;  // only touched on the lane queue
  std::optional<std::string> pollStarted_;  // the meeting the one-second poll last started, same queue
  engine::MutePolicy mutePolicy_;           // only touched on the lane queue
};

}  // namespace quorvan::live
