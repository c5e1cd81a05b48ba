// TranscriptBatcher: cuts a list of transcript messages into batches in time order,
// each holding at most `maxBytes` of line bytes plus one line feed per line (a single
// longer line is never split). Messages without text still lend their files,
// continued sessions and folder to the batch they fall into. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "QuorvanEngine/Config.h"
#include "QuorvanEngine/Transcripts/TranscriptBatch.h"
#include "QuorvanEngine/Transcripts/TranscriptMessage.h"

namespace quorvan::engine::TranscriptBatcher {

inline constexpr std::int64_t laneLimit = Config::Transcripts::maxBatchBytes;

std::vector<TranscriptBatch> batches(const std::vector<TranscriptMessage>& messages, std::int64_t maxBytes);

}  // namespace quorvan::engine::TranscriptBatcher
