#include "QuorvanEngine/Transcribe/IdleTranscribeDrain.h"

namespace quorvan::engine {

std::optional<PassResult> IdleTranscribeDrain::tick() {
  const double t = now_();
  const DrainPace pace = mood_.pace();
  const auto key = queue_.next(t, pace == DrainPace::sprint);
  if (!key) return std::nullopt;
  if (willRun_) willRun_();
  const PassResult result = pass_(*key);
  switch (result.kind) {
    case PassResult::Kind::retryNoOp:
      queue_.enqueue(*key, t);
      break;
    case PassResult::Kind::failed:
      queue_.reenqueueFailed(*key, t, result.attempts);
      break;
    case PassResult::Kind::verified:
    case PassResult::Kind::skipped:
      break;
  }
  return result;
}

}  // namespace quorvan::engine
