#include "QuorvanEngine/Transcribe/TranscribePass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/BurnGate.h"
#include "QuorvanEngine/Transcribe/EchoWordCheck.h"
#include "QuorvanEngine/Transcribe/EchoPath.h"
#include "QuorvanEngine/Transcribe/ReelThinner.h"
#include "QuorvanEngine/Transcribe/WavCodec.h"
#include "QuorvanFoundations/PrivateFiles.h"
#include "QuorvanFoundations/Sha256.h"
#include "QuorvanFoundations/Uuid.h"

namespace quorvan::engine {

namespace {

constexpr std::string_view passTag = "transcribe";

std::string fixed(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

bool isRowTextBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::size_t tokenCount(const std::string& text) {
  std::size_t n = 0;
  bool in = false;
  for (char c : text) {
    if (isRowTextBlank(c)) {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Creates the scratch file owner-only before any audio reaches it.
void writeScratch(const std::string& path, const Bytes& audio) {
  if (!PrivateFiles::createExclusive(path)) throw std::runtime_error("cannot create " + path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The seconds of the far end read around a user segment: the echo of a word said just
// before it starts arrives inside it.
constexpr double farMargin = 2;

}  // namespace

bool TranscribePass::farEndPending(DataStore& data, const SegmentKey& key) {
  if (key.stream != Transcript::meStream) return false;
  std::optional<RecordingRow> far;
  try {
    far = data.recording(key.meeting, std::string(Transcript::themStream), key.segment);
  } catch (const std::exception&) {
    return false;  // unreadable: the user's words are not held back for it
  }
  return far && (far->state == RecordingState::recorded || far->state == RecordingState::transcribing ||
                 far->state == RecordingState::failed);
}

std::vector<EchoWordCheck::Word> TranscribePass::farWords(DataStore& data, const std::string& meeting, double from,
                                                          double to) {
  std::vector<EchoWordCheck::Word> out;
  try {
    const auto stamps = data.themWordStamps(meeting);
    for (const auto& row : data.themBucketRows(meeting)) {
      if (row.at.seconds < from - 60 || row.at.seconds > to) continue;  // a line is one recogniser row, under a minute
      std::optional<std::vector<std::pair<double, double>>> timed;
      if (const auto it = stamps.find(row.rowid); it != stamps.end()) {
        timed.emplace();
        for (const auto& w : it->second) timed->push_back({w.start.seconds, w.end.seconds});
      }
      for (auto& w : EchoWordCheck::lineWords(row.text, row.at.seconds, timed))
        if (w.end >= from && w.start <= to) out.push_back(std::move(w));
    }
  } catch (const std::exception& e) {
    Trace::log(passTag, [&] {
      return std::string("far-end words unreadable for the echo check of ") + meeting + ": " + e.what() +
             " — the user's lines are stored as heard";
    });
    out.clear();
  }
  return out;
}

std::optional<EchoPath> TranscribePass::echoPath(DataStore& data, const SegmentKey& key, const RecordingRow& mic) {
  try {
    const auto far = data.recording(key.meeting, std::string(Transcript::themStream), key.segment);
    if (!far) return std::nullopt;
    const auto micAudio = data.penAudio(key.meeting, std::string(Transcript::meStream), key.segment);
    const auto farAudio = data.penAudio(key.meeting, std::string(Transcript::themStream), key.segment);
    if (!micAudio || !farAudio) return std::nullopt;
    const auto pcm = [](const Bytes& wav) {
      std::vector<std::int16_t> out;
      if (const auto bytes = WavCodec::pcmBytes(wav)) {
        out.resize(bytes->size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i)
          out[i] = static_cast<std::int16_t>(std::uint16_t((*bytes)[2 * i]) | (std::uint16_t((*bytes)[2 * i + 1]) << 8));
      }
      return out;
    };
    return EchoPath::measure(pcm(*micAudio), pcm(*farAudio), far->anchorEpoch - mic.anchorEpoch);
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: the check runs as where a path is
  }
}

TranscribePass::TranscribePass(DataStore& data, TranscribeHelper& helper,
                               std::function<std::optional<std::string>()> selfLabel, std::string scratch,
                               std::shared_ptr<Diarizer> diarize, double timeout, bool mediaDeletionArmed)
    : data_(data),
      helper_(helper),
      selfLabel_(std::move(selfLabel)),
      diarize_(std::move(diarize)),
      scratch_(std::move(scratch)),
      timeout_(timeout),
      mediaDeletionArmed_(mediaDeletionArmed) {}

std::string TranscribePass::progressFile(const std::string& scratch, const SegmentKey& key, const std::string& source,
                                        const Bytes& audio) {
  Sha256 h;
  for (const std::string& part : {key.meeting, key.stream, std::to_string(key.segment), source}) {
    h.update(part);
    h.update(std::string_view("\0", 1));
  }
  h.update(audio.data(), audio.size());
  return (std::filesystem::path(scratch) / (std::string(progressPrefix) + h.finishHex().substr(0, 32) + ".jsonl"))
      .string();
}

std::optional<std::string> TranscribePass::cleanEmptyReason(double duration, const std::string&) {
  if (duration <= cleanEmptySilenceSeconds) return "all-muted or silent";
  if (duration < transcriberInputMinimumSeconds)
    return "under the ASR engine's " + fixed("%.2f", transcriberInputMinimumSeconds) +
           "s input minimum — the transcriber refuses it, so every attempt fails identically";
  return std::nullopt;
}

std::string TranscribePass::transcriptionSource(DataStore& data, const SegmentKey& key) {
  if (key.stream == Transcript::meStream) {
    try {
      if (data.penAudio(key.meeting, std::string(Transcript::cleanedMicStream), key.segment))
        return std::string(Transcript::cleanedMicStream);
    } catch (const std::exception&) {
    }
  }
  return key.stream;
}

std::optional<std::vector<WordStamp>> TranscribePass::wordStamps(const TranscribeRow& row,
                                                                 const RecordingRow& recording, const SegmentKey& key) {
  if (key.stream != Transcript::themStream || !row.words || row.words->empty()) return std::nullopt;
  const std::size_t pieces = tokenCount(row.text);
  if (pieces != row.words->size()) {
    Trace::log(passTag, [&] {
      return "word timings DROPPED for a row in " + key.description() + " — " + std::to_string(pieces) +
             " text token(s) but " + std::to_string(row.words->size()) +
             " timing(s); the line stays whole rather than being cut at a position the timings can't justify";
    });
    return std::nullopt;
  }
  std::vector<WordStamp> out;
  for (const auto& w : *row.words) out.push_back({recording.at(w.offset), recording.at(w.end)});
  return out;
}

std::int64_t TranscribePass::failSegment(const SegmentKey& key, const std::string& progress) {
  try {
    data_.markSegmentFailed(key.meeting, key.stream, key.segment);
  } catch (const std::exception&) {
  }
  std::optional<RecordingRow> row;
  try {
    row = data_.recording(key.meeting, key.stream, key.segment);
  } catch (const std::exception&) {
  }
  if (!row) {
    Trace::log(passTag, [&] {
      return "post-fail state read-back FAILED for " + key.description() +
             " — cannot tell whether this fail was the attempts-cap flip, so the meeting-completion check is "
             "SKIPPED. If that segment did go failed_permanent its meeting waits for the next boot sweep to be "
             "diarized";
    });
    return 0;
  }
  if (row->state == RecordingState::failedPermanent) {
    Trace::log(passTag, [&] {
      return key.description() +
             " is now failed_permanent (attempts cap) — running the meeting-completion check: a permanent fail is "
             "TERMINAL, so this segment may have been the last one holding the meeting open";
    });
    if (!progress.empty()) removeQuietly(progress);  // nothing will continue it
    if (diarize_) diarize_->diarizeIfComplete(key.meeting);
  }
  return row->attempts;
}

void TranscribePass::settled(const std::string& meeting) {
  if (diarize_) diarize_->diarizeIfComplete(meeting);
}

PassResult TranscribePass::run(const SegmentKey& key) {
  std::optional<RecordingRow> row;
  try {
    row = data_.recording(key.meeting, key.stream, key.segment);
  } catch (const std::exception&) {
    return PassResult::skipped();
  }
  if (!row || (row->state != RecordingState::recorded && row->state != RecordingState::failed))
    return PassResult::skipped();
  // The user's words are judged against the far end's of the same minute: they wait
  // until the far end's segment has its lines (or has failed for good).
  if (farEndPending(data_, key)) {
    Trace::log(passTag, [&] { return key.description() + " waits for the far end's words of its minute"; });
    return PassResult::retryNoOp();
  }

  const std::string source = transcriptionSource(data_, key);
  std::optional<Bytes> audio;
  try {
    audio = data_.penAudio(key.meeting, source, key.segment);
  } catch (const std::exception&) {
    return PassResult::skipped();
  }
  if (!audio) return PassResult::skipped();
  const auto duration = WavCodec::durationSeconds(*audio);
  if (!duration) return PassResult::skipped();

  if (const auto reason = cleanEmptyReason(*duration, key.stream)) {
    try {
      data_.replaceUtterances(key.meeting, key.stream, key.segment, std::vector<UtteranceLine>{});
      data_.setRecordingState(key.meeting, key.stream, key.segment, RecordingState::verified);
    } catch (const std::exception& e) {
      Trace::log(passTag, [&] { return "clean-empty write FAILED for " + key.description() + ": " + e.what(); });
      return PassResult::failed(failSegment(key));
    }
    Trace::log(passTag, [&] {
      return "VERIFIED " + key.description() + " — CLEAN-EMPTY (" + fixed("%.2f", *duration) + "s audio, " + *reason +
             "), 0 utterances, audio kept";
    });
    settled(key.meeting);
    if (mediaDeletionArmed_) ReelThinner(data_, reelKeepEvery).thinIfComplete(key.meeting);
    return PassResult::verified();
  }

  try {
    data_.setRecordingState(key.meeting, key.stream, key.segment, RecordingState::transcribing);
  } catch (const std::exception&) {
  }

  const std::string wav = (std::filesystem::path(scratch_) / ("qv-transcribe-" + Uuid::make() + ".wav")).string();
  try {
    writeScratch(wav, *audio);
  } catch (const std::exception& e) {
    Trace::log(passTag, [&] { return "pen WAV write failed for " + key.description() + ": " + e.what(); });
    removeQuietly(wav);
    return PassResult::failed(failSegment(key));
  }

  const std::optional<MicFloor> floor =
      key.stream == Transcript::meStream ? std::optional<MicFloor>(micFloor) : std::nullopt;
  // Kept across failed runs (a run stopped at its deadline is continued by the next),
  // removed once the lines are stored.
  const std::string progress = progressFile(scratch_, key, source, *audio);
  const HelperOutcome outcome = helper_.transcribe(wav, timeout_, floor, progress);
  switch (BurnGate::evaluate(outcome, *duration, BurnGate::toleranceSeconds)) {
    case BurnVerdict::retryNoOp:
      try {
        data_.setRecordingState(key.meeting, key.stream, key.segment, RecordingState::recorded);
      } catch (const std::exception&) {
      }
      Trace::log(passTag, [&] { return "model not ready — " + key.description() + " stays recorded (no attempt burned)"; });
      removeQuietly(wav);
      return PassResult::retryNoOp();
    case BurnVerdict::fail: {
      Trace::log(passTag, [&] {
        return "pass FAILED (exit " + std::to_string(outcome.exitCode) + ") — " + key.description() +
               "; audio retained";
      });
      const auto result = PassResult::failed(failSegment(key, progress));
      removeQuietly(wav);
      return result;
    }
    case BurnVerdict::verify:
      break;
  }

  const TranscribeReport& report = *outcome.report;
  if (report.micFloorDroppedSeconds && *report.micFloorDroppedSeconds > 0) {
    Trace::log(passTag, [&] {
      return "mic floor dropped " + fixed("%.1f", *report.micFloorDroppedSeconds) + "s of non-speech — " +
             key.description();
    });
  }
  std::vector<TimedUtteranceLine> lines;
  std::vector<EchoWordCheck::Word> far;
  std::optional<EchoPath> path;
  bool checkEcho = false;
  if (key.stream == Transcript::meStream) {
    path = echoPath(data_, key, *row);
    // No echo path (a headset, speakers muted): every word heard is the user's.
    checkEcho = !path || path->present();
    if (checkEcho) {
      far = farWords(data_, key.meeting, row->at(0).seconds - farMargin, row->at(*duration).seconds + farMargin);
    } else {
      Trace::log(passTag, [&] {
        return "echo check SKIPPED for " + key.description() + " — no echo path (" +
               fixed("%.1f", 10 * std::log10(std::max(path->gain(), 1e-9))) + " dB at most)";
      });
    }
  }
  const double micStart = row->at(0).seconds;
  const auto farSpoke = [&](const EchoWordCheck::Word& w) {
    return path->farSpokeInto(w.start - micStart, w.end - micStart);
  };
  std::size_t echoWords = 0, echoLines = 0, echoAloneLines = 0;
  for (const auto& r : report.rows) {
    std::optional<std::string> speaker;
    std::string text = r.text;
    if (key.stream == Transcript::meStream) {
      if (selfLabel_) speaker = selfLabel_();
      std::optional<std::vector<std::pair<double, double>>> timed;
      if (r.words) {
        timed.emplace();
        for (const auto& w : *r.words) timed->push_back({row->at(w.offset).seconds, row->at(w.end).seconds});
      }
      if (!checkEcho) {
        lines.push_back({text, speaker, row->at(r.offset), wordStamps(r, *row, key)});
        continue;
      }
      const auto words = EchoWordCheck::lineWords(r.text, row->at(r.offset).seconds, timed);
      const auto verdict = path && timed && timed->size() == words.size()
                               ? EchoWordCheck::judge(words, far, farSpoke)
                               : EchoWordCheck::judge(words, far);
      echoWords += verdict.echoWords;
      if (!verdict.text) {
        ++echoLines;
        continue;
      }
      // A line the recogniser made of the echo alone holds none of the far end's words
      // it could be matched by; the two recordings at the same moments tell it.
      if (path && path->present()) {
        const double from = timed && !timed->empty() ? timed->front().first - micStart : r.offset;
        const double to = timed && !timed->empty() ? timed->back().second - micStart
                                                   : r.offset + 0.35 * double(words.size());
        if (path->echoAlone(from, to)) {
          ++echoLines, ++echoAloneLines;
          continue;
        }
      }
      if (verdict.echoWords > 0) text = *verdict.text;
    }
    lines.push_back({text, speaker, row->at(r.offset), wordStamps(r, *row, key)});
  }
  if (echoWords > 0 || echoLines > 0) {
    Trace::log(passTag, [&] {
      return "echo check — " + std::to_string(echoWords) + " word(s) of the far end taken out of " + key.description() +
             ", " + std::to_string(echoLines) + " line(s) of echo dropped (" + std::to_string(echoAloneLines) +
             " of them the echo alone by the recordings' sound)";
    });
  }
  const bool burn = mediaDeletionArmed_ && (key.stream == Transcript::meStream || !diarize_);
  try {
    data_.replaceUtterances(key.meeting, key.stream, key.segment, lines);
    if (burn) {
      data_.markSegmentVerified(key.meeting, key.stream, key.segment);
    } else {
      data_.setRecordingState(key.meeting, key.stream, key.segment, RecordingState::verified);
    }
  } catch (const std::exception& e) {
    Trace::log(passTag, [&] { return "utterance write FAILED for " + key.description() + ": " + e.what(); });
    const auto result = PassResult::failed(failSegment(key, progress));
    removeQuietly(wav);
    return result;
  }
  Trace::log(passTag, [&] {
    if (burn) return "VERIFIED " + key.description() + " — " + std::to_string(lines.size()) + " utterances, audio burned";
    return "VERIFIED " + key.description() + " — " + std::to_string(lines.size()) + " utterances" +
           (source != key.stream ? " (from mic-cleaned)" : "") + ", audio KEPT (them → diarizer)";
  });
  removeQuietly(progress);
  settled(key.meeting);
  if (mediaDeletionArmed_) {
    ReelThinner(data_, reelKeepEvery).thinIfComplete(key.meeting);
  } else {
    Trace::log(passTag, [] { return std::string("reel thinning SKIPPED — disarmed on the dev profile"); });
  }
  removeQuietly(wav);
  return PassResult::verified();
}

}  // namespace quorvan::engine
