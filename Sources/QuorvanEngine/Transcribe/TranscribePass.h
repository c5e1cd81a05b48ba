// TranscribePass: takes one recorded segment from recorded (or failed) to verified with
// its lines stored, or counts a failed attempt. A segment too short to transcribe is
// verified empty; otherwise its audio (the echo-cleaned microphone when the recorder
// kept it) goes to a private scratch WAV, the tool runs through TranscribeHelper, and
// the report is judged against the audio's length. The user's lines are checked
// against the far end's words of the same minute (EchoWordCheck): a "me" segment waits
// while the far end's segment of its number is still to be transcribed, and words the
// far end said just before are taken out of the user's lines as echo, only where the
// segment's recordings show an echo path (EchoPath: none on a headset, where every word
// heard is the user's) and never a word said while the far end was silent; a line whose
// sound in the microphone's recording is the far end's echo alone (EchoPath::echoAlone,
// the two recordings at the same moments, whatever the recogniser made of it and however
// late a starved capture left the far end's recording) is dropped whole. Verified audio is deleted unless
// the far end still has to be diarized or deletion is disarmed; audio is never deleted
// on a failure. Then the diarizer hears that the meeting may be complete.
// The tool keeps the stretches it finished in a progress file of the scratch folder,
// named by the segment and its audio: a run stopped at its deadline (or failed) leaves
// it, so the next pass over the same audio continues where that one stopped; the file
// goes once the segment's lines are stored (and with the scratch folder at boot).
//
// Called from one thread at a time (the transcription work lane); run() blocks for the
// whole tool run and never throws. The diarizer runs on the same thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanEngine/Data/Transcript.h"
#include "QuorvanEngine/Transcribe/Diarizer.h"
#include "QuorvanEngine/Transcribe/EchoPath.h"
#include "QuorvanEngine/Transcribe/EchoWordCheck.h"
#include "QuorvanEngine/Transcribe/MicFloor.h"
#include "QuorvanEngine/Transcribe/PassResult.h"
#include "QuorvanEngine/Transcribe/SegmentKey.h"
#include "QuorvanEngine/Transcribe/TranscribeHelper.h"
#include "QuorvanEngine/Transcribe/WordStamp.h"

namespace quorvan::engine {

class DataStore;

class TranscribePass final {
 public:
  static constexpr double cleanEmptySilenceSeconds = Transcript::emptyAudioMaxSeconds;
  static constexpr double transcriberInputMinimumSeconds = Transcript::asrMinimumInputSeconds;
  static constexpr MicFloor micFloor{Transcript::micFloorMinSpeechSeconds, Transcript::micFloorVadMinDurationOn,
                                     Transcript::micFloorVadMinDurationOff};
  static constexpr double reelKeepEvery = 2;

  TranscribePass(DataStore& data, TranscribeHelper& helper, std::function<std::optional<std::string>()> selfLabel,
                 std::string scratch, std::shared_ptr<Diarizer> diarize, double timeout, bool mediaDeletionArmed);

  PassResult run(const SegmentKey& key);

  static constexpr std::string_view progressPrefix = "qv-transcribe-progress-";

  static std::optional<std::string> cleanEmptyReason(double duration, const std::string& stream);
  // The progress file of a segment's run over `audio` read from `source`: the same for
  // every pass over the same audio, another for other audio.
  static std::string progressFile(const std::string& scratch, const SegmentKey& key, const std::string& source,
                                  const Bytes& audio);
  // "mic-cleaned" for a "me" segment whose cleaned audio is stored, else the key's stream.
  static std::string transcriptionSource(DataStore& data, const SegmentKey& key);
  // Whether a "me" segment's far-end twin (same number) still waits for its lines.
  static bool farEndPending(DataStore& data, const SegmentKey& key);
  // The far end's words of the meeting that overlap [from, to] (the meeting's clock).
  static std::vector<EchoWordCheck::Word> farWords(DataStore& data, const std::string& meeting, double from, double to);
  // The echo path of a "me" segment, from its microphone's and the far end's recordings
  // of the same number; nullopt when either is gone or they measure nothing.
  static std::optional<EchoPath> echoPath(DataStore& data, const SegmentKey& key, const RecordingRow& mic);
  static std::optional<std::vector<WordStamp>> wordStamps(const TranscribeRow& row, const RecordingRow& recording,
                                                          const SegmentKey& key);

 private:
  // A segment failed for good takes its progress file with it.
  std::int64_t failSegment(const SegmentKey& key, const std::string& progress = {});
  void settled(const std::string& meeting);

  DataStore& data_;
  TranscribeHelper& helper_;
  std::function<std::optional<std::string>()> selfLabel_;
  std::shared_ptr<Diarizer> diarize_;
  std::string scratch_;
  double timeout_;
  bool mediaDeletionArmed_;
};

}  // namespace quorvan::engine
