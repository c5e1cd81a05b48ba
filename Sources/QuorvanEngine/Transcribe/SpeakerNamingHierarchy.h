// SpeakerNamingHierarchy: decides who spoke each far-end row of a meeting from layers
// of evidence, in a fixed order of precedence: witness naming (the highlight covered
// the row itself), the bucket vote (a clear majority of name stamps in the row's
// voice), direct badge naming (only fine-grained badge records, only rows neither
// layer above named), then pair elimination in a two-person call. Every chosen name
// is snapped to the meeting roster and written; the user's own lines take the user's
// name when the structural roster shows exactly one. Every layer skips rows that
// already carry a speaker, so naming again fills only what stayed unnamed.
// Copyable; usable as the diarization pass's SpeakerNaming. Runs inside a claim held
// by its caller; writes go through the hop, reads go to the store directly.
#pragma once

#include <memory>

#include "QuorvanEngine/Transcribe/DiarizePass.h"
#include "QuorvanEngine/Transcribe/RosterDictionary.h"

namespace quorvan::engine {

class SpeakerNamingHierarchy {
 public:
  SpeakerNamingHierarchy(DataStore& data, std::shared_ptr<const MeetingRosterSource> roster, StoreWriteHop hop);

  // Answers the counts, or nothing when a store read or the speaker write failed: a
  // diarization run's naming (reName false) then counts a failed attempt, a re-naming
  // only traces the refusal.
  std::optional<NamingCounts> operator()(const std::string& meeting, const std::vector<VoiceBucket>& joined,
                                         const std::vector<ThemBucketRow>& rows,
                                         const std::map<std::int64_t, std::vector<WordStamp>>& timings,
                                         const std::vector<RowBucket>& rowBucket, bool reName) const;

 private:
  DataStore* data_;
  std::shared_ptr<const MeetingRosterSource> roster_;
  StoreWriteHop hop_;
};

}  // namespace quorvan::engine
