// ModelPrefetch: the speech models ahead of the first meeting. The speaker models are
// seeded from the copy the install ships; then `quorvan-transcribe prefetch` checks
// them and readies the speech-recognition model (on Linux the system's pocketsphinx
// model: a presence check and a load), writing one JSON line per event. PrefetchLine
// is one such line, PrefetchProgress turns lines into the two rows' states, and
// PrefetchBox holds that state under a lock while lines arrive on the reader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvanLocalModels/RowState.h"
#include "QuorvanLocalModels/SetupTypes.h"

namespace quorvan::localmodels {

struct PrefetchLine {
  std::optional<std::string> component;
  std::string event;
  std::optional<std::int64_t> op;
  std::optional<std::string> phase;
  std::optional<double> fraction;
  std::optional<std::int64_t> done;
  std::optional<bool> cached;
  std::optional<bool> present;
  std::optional<std::string> dir;
  std::optional<std::string> reason;
  std::optional<bool> ok;
  bool operator==(const PrefetchLine&) const = default;

  // None when the text is not one JSON object with a string "event" and rightly typed fields.
  static std::optional<PrefetchLine> decode(const std::string& text);
  std::string encode() const;
};

struct PrefetchProgress {
  // The speech model's measured size on this system (the pocketsphinx package's model
  // folder): the byte lines count towards it.
  static constexpr std::int64_t expectedBytes = 37861470;

  RowState asr = RowState::pending();
  RowState vad = RowState::pending();
  double shown = 0;
  std::optional<std::int64_t> asrBytes;
  std::optional<std::string> asrDir;

  void apply(const PrefetchLine& line);
  void applyRaw(const std::string& text);
};

class PrefetchBox {
 public:
  struct Change {
    std::optional<RowState> asr;
    bool log = true;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> dir;
  };
  Change apply(const std::string& line);
  std::pair<RowState, RowState> finish();

 private:
  std::mutex lock_;  // guards progress_
  PrefetchProgress progress_;
};

namespace ModelPrefetch {
// Runs "<binary> prefetch --models <voices>/diraz --asr-models <speech>" with only PATH
// and HOME in its environment; each output line goes to onLine on the reader thread.
// The child's exit status, or none when it could not start. Bounded by the env's tool
// time (scaled for a download) and ended on cancel.
std::optional<int> run(const SetupEnv& env, const std::string& binary, const std::function<void(const std::string&)>& onLine);
// Seeds the speaker models from the install the helper lies in; one sentence.
std::string seedDiraz(const std::string& helper, const std::string& dest);
}  // namespace ModelPrefetch

}  // namespace quorvan::localmodels
