#include "Platforms/Linux/TranscribeLinux/LiveMeetingDiarizer.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Data/PenWorkRoot.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/DiarizeJoin.h"
#include "QuorvanEngine/Transcribe/SegmentWavWriter.h"
#include "QuorvanEngine/Transcribe/Wav.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::platform {

namespace {

constexpr std::size_t maxReportBytes = 64u << 20;
constexpr const char* nicePath = "/usr/bin/nice";

struct ScratchFile {
  std::string path;
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

engine::DiarizeOutcome LiveMeetingDiarizer::diarize(const std::string& meeting, double timeout) {
  using namespace engine;
  if (::access(toolPath_.c_str(), X_OK) != 0) {
    Trace::log("transcribe", [&] {
      return "diarize helper not found at " + toolPath_ + " \u2014 no-op (models-not-ready style)";
    });
    return {DiarizeExit::modelNotReady, std::nullopt};
  }
  std::vector<SegmentAnchor> segments;
  try {
    segments = StoreLanes::tried(storeLane, [&] { return data_.themSegments(meeting); });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return "PERSIST FAILED \u2014 diarize themSegments for " + meeting + ": " + e.what(); });
    return {failedStatus, std::nullopt};
  }
  std::sort(segments.begin(), segments.end(),
            [](const SegmentAnchor& a, const SegmentAnchor& b) { return a.segment < b.segment; });

  ScratchFile scratch{(std::filesystem::path(scratch_) /
                       (std::string(PenWorkRoot::diarizeScratchPrefix) + Uuid::make() + ".wav"))
                          .string()};
  std::vector<DiarizeJoin::Segment> joined;
  try {
    // The writer starts the header at length zero and patches it once every sample is in.
    SegmentWavWriter writer(scratch.path);
    double offset = 0;
    for (const auto& seg : segments) {
      // Audio that is there but cannot be read fails the run: left out, the meeting
      // would be marked done and that audio deleted unheard. Absent or empty audio
      // has nothing to lose.
      const auto audio = data_.penAudio(meeting, std::string(Transcript::themStream), seg.segment);
      if (!audio) continue;
      const auto pcm = WavCodec::pcmBytes(*audio);
      if (!pcm) throw std::runtime_error("segment " + std::to_string(seg.segment) + " holds no readable WAV");
      if (pcm->size() < 2) continue;  // no positive duration
      std::vector<std::int16_t> samples(pcm->size() / 2);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((*pcm)[2 * i] | (*pcm)[2 * i + 1] << 8);
      // A scratch file that lost samples would misplace every later turn: give up.
      if (!writer.append(samples)) throw std::runtime_error("scratch WAV write failed");
      const double duration = double(samples.size() * 2) / Wav::byteRate;
      joined.push_back({offset, seg.anchorEpoch, duration});
      offset += duration;
    }
    writer.close();
    if (writer.failure()) throw std::runtime_error("scratch WAV close failed");
  } catch (const std::exception& e) {
    // A failed attempt, never an empty meeting: the pass counts it and keeps the audio.
    Trace::log("transcribe", [&] {
      return "diarize concat failed for " + meeting + " (a pen audio read or the WAV write): " + e.what();
    });
    return {failedStatus, std::nullopt};
  }
  if (joined.empty()) return {DiarizeExit::ok, std::vector<VoiceBucket>{}};

  // At low priority: a long meeting's diarization must not take the desktop's CPU.
  std::vector<std::string> args{toolPath_, scratch.path};
  if (::access(nicePath, X_OK) == 0) args.insert(args.begin(), {nicePath, "-n", "10"});
  if (!modelsDir_.empty()) args.insert(args.end(), {"--models", modelsDir_});
  const ToolRun run = runTool(args, timeout, graceSeconds_, maxReportBytes, ToolMode::tool, speechToolEnvironment());
  const auto quoted = [&] {
    return " \u2014 stdout head: " + toolOutputHead(run.output, 200) + " \u2014 stderr tail: " +
           toolErrorTail(run.errorTail, 400);
  };
  if (run.notInstalled) return {DiarizeExit::modelNotReady, std::nullopt};
  if (run.spawnFailed) {
    Trace::log("transcribe", [&] { return "diarize helper spawn failed: " + toolPath_; });
    return {failedStatus, std::nullopt};
  }
  if (run.timedOut) {
    Trace::log("transcribe", [&] {
      return "diarize helper TIMED OUT after " + std::to_string(static_cast<long long>(timeout)) + "s" + quoted();
    });
    return {timedOutStatus, std::nullopt};
  }
  faults_.report(modelFault("quorvan-diarize", run));
  const auto report =
      run.exitCode == 0 && !run.overflow ? DiarizeReport::decode(run.output) : std::optional<DiarizeReport>{};
  if (!report) {
    Trace::log("transcribe", [&] { return "diarize helper exit " + std::to_string(run.exitCode) + quoted(); });
    return {run.exitCode, std::nullopt};
  }
  const double joinedSeconds = joined.back().offset + joined.back().duration;
  if (report->processedSeconds < joinedSeconds - processedToleranceSeconds) {
    Trace::log("transcribe", [&] {
      return "diarize report for " + meeting + " covers " + std::to_string(report->processedSeconds) + " s of " +
             std::to_string(joinedSeconds) + " s joined \u2014 treated as a failed run, audio kept";
    });
    return {failedStatus, std::nullopt};
  }
  return {DiarizeExit::ok, DiarizeJoin::buckets(*report, joined)};
}

void LiveMeetingDiarizer::burnThemAudio(const std::string& meeting) {
  using namespace engine;
  if (!armed_) {
    Trace::log("transcribe", [&] { return "them-audio KEPT for " + meeting + " — media deletion disarmed on the dev profile"; });
    return;
  }
  try {
    // Audio that is not burnt stays on disk after its words are kept: a lane of its own.
    StoreLanes::tried("deleting meeting audio once transcribed", [&] {
      for (const auto& seg : data_.themSegments(meeting)) {
        const std::string them(Transcript::themStream);
        const auto row = data_.recording(meeting, them, seg.segment);
        if (row && row->state == RecordingState::verified) data_.markSegmentVerified(meeting, them, seg.segment);
      }
    });
  } catch (const std::exception& e) {
    Trace::log("store", [&] { return "PERSIST FAILED — them-audio burn for " + meeting + ": " + e.what(); });
  }
}

}  // namespace quorvan::platform
