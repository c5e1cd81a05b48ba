// TranscribeWorkLane: the one serial lane every transcription pass (and with it every
// tool run and a complete meeting's diarization) runs on. It takes one piece of work
// at a time: submit() while a piece is queued or running answers false and drops the
// new one. The lane owns its thread ("quorvan.live.transcribe.pass"); destruction
// waits for the running piece and joins it. submit() is thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvan::engine {

class TranscribeWorkLane final {
 public:
  static constexpr const char* label = "quorvan.live.transcribe.pass";

  TranscribeWorkLane();
  ~TranscribeWorkLane();
  TranscribeWorkLane(const TranscribeWorkLane&) = delete;
  TranscribeWorkLane& operator=(const TranscribeWorkLane&) = delete;

  bool submit(std::function<void()> work);

 private:
  void loop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::function<void()> work_;  // guarded by lock_: the one queued piece
  bool busy_ = false;           // guarded by lock_: a piece is queued or running
  bool stopping_ = false;       // guarded by lock_
  std::thread thread_;
};

}  // namespace quorvan::engine
