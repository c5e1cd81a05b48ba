// AudioAuthorization: whether the microphone, and other processes' audio, may be
// recorded. A denied microphone delivers zeros without an error, so the recorder
// records nothing without it; without system audio it records the microphone alone.
// Read from the recorder's threads under no engine lock; an implementation that
// caches guards its cache itself. Never throws.
#pragma once

namespace quorvan::engine {

class AudioAuthorization {
 public:
  virtual ~AudioAuthorization() = default;
  virtual bool micAuthorized() const = 0;
  virtual bool systemAudioAuthorized() const = 0;
};

}  // namespace quorvan::engine
