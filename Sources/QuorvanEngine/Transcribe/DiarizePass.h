// DiarizePass: diarizes one meeting's far end once every segment has settled. It
// claims the meeting (a second caller stands down), has the tool split the far end
// into voices through MeetingDiarizer, cuts a far-end row the voices' turns cross into
// one row per voice, gives every far-end row its majority voice,
// hands the rows to the speaker naming, lays the done marker and has the far-end
// audio burned. Failures are counted per meeting; the fifth gives up for good, audio
// retained. It can also re-name one meeting from the buckets already stored, and runs
// the one-time scrap-name repair at boot. Writes go through the StoreWriteHop; the
// pass refuses to run on the hop's own lane. Reads go to the store directly. Copies
// share the store and seams; run() may be reached from several threads (the claim
// serialises per meeting).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Transcribe/Diarizer.h"
#include "QuorvanEngine/Transcribe/MeetingDiarizer.h"
#include "QuorvanEngine/Transcribe/NamingCounts.h"
#include "QuorvanEngine/Transcribe/StoreWriteHop.h"

namespace quorvan::engine {

class DataStore;

// One row's voice: (rowid, bucket id or none).
struct RowBucket {
  std::int64_t rowid = 0;
  std::optional<std::string> bucket;
  friend bool operator==(const RowBucket&, const RowBucket&) = default;
};

// The speaker naming over one meeting's far-end rows: answers the counts, or nothing
// when one of its store reads or writes failed (it has then counted the failure).
using SpeakerNaming = std::function<std::optional<NamingCounts>(
    const std::string& meeting, const std::vector<VoiceBucket>& joined, const std::vector<ThemBucketRow>& rows,
    const std::map<std::int64_t, std::vector<WordStamp>>& timings, const std::vector<RowBucket>& rowBucket,
    bool reName)>;

class DataReader;
class MeetingRosterSource;

// Counts one failed diarization attempt of the meeting; the fifth gives up for good
// (done stamped, audio retained). Shared by the pass and the naming it runs.
void diarizeHardFail(DataStore& data, const StoreWriteHop& hop, const std::string& meeting, const std::string& reason);

class DiarizePass final : public Diarizer {
 public:
  static constexpr std::string_view scrapRepairMarker = "m1547_scrap_name_repair_done";

  DiarizePass(DataStore& data, std::shared_ptr<MeetingDiarizer> worker, double timeout, SpeakerNaming naming,
              StoreWriteHop hop);
  // With the speaker-naming hierarchy over the roster source (none: an empty roster).
  DiarizePass(DataStore& data, std::shared_ptr<MeetingDiarizer> worker, double timeout,
              std::shared_ptr<const MeetingRosterSource> roster, StoreWriteHop hop);

  void diarizeIfComplete(const std::string& meeting) override;
  void run(const std::string& meeting);
  // Submits one sweep to the lane; refused when it is the hop's own lane.
  void startBootSweep(const std::shared_ptr<SerialLane>& on);
  std::vector<std::string> sweep();
  void hardFail(const std::string& meeting, const std::string& reason);
  // Re-runs only the naming of one meeting from its stored buckets: no tool, no
  // audio, the done marker neither read nor written.
  void nameAgain(const std::string& meeting);
  // Starts the one-time scrap-name repair on its own lane; refused on the hop's lane.
  // `reading` must outlive the repair.
  void startScrapNameRepair(const std::shared_ptr<SerialLane>& on, DataReader& reading);
  // Blanks far-end speakers that no tile or panel sighting of their meeting ever held,
  // re-names those meetings, and lays the marker once the walk is complete.
  void repairScrapNames(DataReader& reading);

 private:
  void runClaimed(const std::string& meeting);
  // Cuts the far-end lines whose words fall in two or more of the diarizer's turns,
  // so each line is one voice's (VoiceRecut::cutAtTurns), rewriting the segments that
  // held them; answers whether any was cut. A store that cannot be read or written
  // leaves the lines as they were. The user's lines are never touched.
  bool cutLinesAtTurns(const std::string& meeting, const std::vector<ThemBucketRow>& rows,
                       const std::map<std::int64_t, std::vector<WordStamp>>& words,
                       const std::vector<VoiceBucket>& joined);

  DataStore& data_;
  std::shared_ptr<MeetingDiarizer> worker_;
  double timeout_;
  SpeakerNaming naming_;
  StoreWriteHop hop_;
};

// Moves each completion check onto a lane of its own and returns at once.
class DeferredDiarizer final : public Diarizer {
 public:
  DeferredDiarizer(std::shared_ptr<Diarizer> inner, std::shared_ptr<SerialLane> on)
      : inner_(std::move(inner)), lane_(std::move(on)) {}
  void diarizeIfComplete(const std::string& meeting) override {
    lane_->async([inner = inner_, meeting] { inner->diarizeIfComplete(meeting); });
  }

 private:
  std::shared_ptr<Diarizer> inner_;
  std::shared_ptr<SerialLane> lane_;
};

}  // namespace quorvan::engine
