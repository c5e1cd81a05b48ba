// WordTimings: the text form of a spoken line's word timings, kept in
// `utterance_words.timings`.
//
// Encoding flattens the words into [start, end, start, end, ...] seconds since 1970,
// each number the shortest plain decimal that reads back as the same double, a whole
// number keeping ".0" ([100.0,100.4,100.5,101.25]). Decoding accepts only a JSON array
// of an even, non-zero count of numbers; anything else means "no timings". Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Transcribe/WordStamp.h"

namespace quorvan::store {

struct WordTimings {
  static std::string encode(const std::vector<engine::WordStamp>& words);
  static std::vector<engine::WordStamp> decode(std::string_view text);
};

}  // namespace quorvan::store
