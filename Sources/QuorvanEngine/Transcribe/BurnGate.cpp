#include "QuorvanEngine/Transcribe/BurnGate.h"

#include "QuorvanEngine/Transcribe/HelperExit.h"

namespace quorvan::engine {

BurnVerdict BurnGate::evaluate(const HelperOutcome& outcome, double segmentDuration, double tolerance) {
  if (outcome.exitCode == static_cast<std::int32_t>(HelperExit::modelNotReady)) return BurnVerdict::retryNoOp;
  if (outcome.exitCode != 0 || !outcome.report) return BurnVerdict::fail;
  return outcome.report->processedSeconds >= segmentDuration - tolerance ? BurnVerdict::verify : BurnVerdict::fail;
}

}  // namespace quorvan::engine
