#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"
#include "QuorvanSpeech/Transcribe/StretchJournal.h"

namespace quorvan::speech {

namespace {

constexpr double framesPerSecond = 100.0;
// Stretches closer than this are decoded together; each keeps this much context.
constexpr double joinGap = 0.3;
constexpr double pad = 0.15;
// Stretches longer than this are decoded in parts (cut at the quietest pause found).
constexpr double maxStretch = 30.0;
constexpr std::size_t samplesPerFrame = 160;  // the decoder's 10-ms frame shift at 16 kHz

std::int16_t toPcm(float x) {
  const float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(std::lrint(v));
}

}  // namespace

struct PocketSphinxRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

bool PocketSphinxRecognizer::modelsPresent(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  return fs::is_directory(fs::path(dir) / "en-us", ec) && fs::exists(fs::path(dir) / "en-us.lm.bin", ec) &&
         fs::exists(fs::path(dir) / "cmudict-en-us.dict", ec);
}

PocketSphinxRecognizer::PocketSphinxRecognizer(const std::string& dir) : decoder_(std::make_unique<Decoder>()) {
  if (!modelsPresent(dir)) throw ModelNotReady("speech model folder incomplete: " + dir);
  const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin", dict = dir + "/cmudict-en-us.dict";
  // Search settings: a narrower search (3000 active HMMs a frame, two Gaussians per
  // mixture, phone-loop lookahead of 10) keeps a minute of speech under 0.3 of real
  // time on one core; bench/speech measures it with the error rate beside it.
  decoder_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-logfn", "/dev/null", "-beam", "1e-48", "-wbeam", "1e-34",
                                 "-maxhmmpf", "3000", "-pl_window", "10", "-topn", "2", nullptr);
  if (!decoder_->config) throw ModelNotReady("speech model configuration refused: " + dir);
  decoder_->ps = ps_init(decoder_->config);
  if (!decoder_->ps) throw ModelNotReady("speech models could not be loaded from " + dir);
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

std::optional<std::string> cleanRecognizedWord(const std::string& raw) {
  if (raw.empty() || raw.front() == '<' || raw.front() == '[' || raw.rfind("++", 0) == 0) return std::nullopt;
  std::string w = raw;
  if (const auto open = w.rfind('('); open != std::string::npos && open > 0 && w.back() == ')') w.resize(open);
  if (w.empty()) return std::nullopt;
  return w;
}

PocketSphinxRecognizer::Reading PocketSphinxRecognizer::decode(const std::vector<std::int16_t>& pcm, double at) {
  ++decodings_;
  if (ps_start_utt(decoder_->ps) < 0) throw Error("the recogniser refused to start an utterance");
  if (ps_process_raw(decoder_->ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
    ps_end_utt(decoder_->ps);
    throw Error("the recogniser failed on the audio");
  }
  if (ps_end_utt(decoder_->ps) < 0) throw Error("the recogniser failed to end an utterance");
  Reading r;
  std::int32_t score = 0;
  if (ps_get_hyp(decoder_->ps, &score)) r.score = score;
  for (ps_seg_t* seg = ps_seg_iter(decoder_->ps); seg; seg = ps_seg_next(seg)) {
    const char* raw = ps_seg_word(seg);
    const auto word = raw ? cleanRecognizedWord(raw) : std::nullopt;
    if (!word) continue;
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    r.words.push_back({*word, at + sf / framesPerSecond, at + (ef + 1) / framesPerSecond});
  }
  return r;
}

Recognition PocketSphinxRecognizer::recognize(const WavFile& audio, StretchJournal* journal) {
  // Where to decode: the voice-activity scorer's stretches, joined across short gaps.
  // Only one stretch (at most maxStretch seconds) of samples is held at a time.
  VadProcessor vad;
  vad.minDurationOn = 0.1;
  vad.minDurationOff = joinGap;
  vad.useBuiltIn();
  const std::uint64_t count = audio.sampleCount();
  const double total = double(count) / 16000.0;
  std::vector<std::pair<double, double>> stretches;
  for (const auto& s : vad.processWav(audio)) {
    double a = std::max(0.0, s.start - pad), b = std::min(total, s.end + pad);
    while (b - a > maxStretch) {
      stretches.push_back({a, a + maxStretch});
      a += maxStretch;
    }
    if (b > a) stretches.push_back({a, b});
  }

  Recognition out;
  out.words.emplace();
  std::vector<std::int16_t> pcm;
  const auto add = [&](const std::vector<RecognizedWord>& words) {
    for (const auto& w : words) {
      if (!out.text.empty()) out.text += ' ';
      out.text += w.text;
      out.words->push_back(w);
    }
  };
  for (const auto& stretch : stretches) {
    const double a = stretch.first, b = stretch.second;
    const auto from = static_cast<std::uint64_t>(a * 16000.0);
    const auto to = std::min(count, static_cast<std::uint64_t>(b * 16000.0));
    if (to <= from) continue;
    if (const auto done = journal ? journal->find(from, to) : std::nullopt) {
      add(done->words);
      continue;
    }
    const auto samples = audio.read(from, to - from);
    if (samples.size() != to - from) throw WavParseError("the data chunk could not be read whole");
    // Each phase decodes the stretch from a few milliseconds further in. Phases 0 and
    // half a frame first: a reading they share stands. Otherwise more phases are read
    // until one reading has a majority (two of three), or all four are read and the
    // reading most of them agree on is kept, the best-scored among those that tie: the
    // scores alone are swayed by a rounding of the samples, a reading the phases share
    // is not.
    std::vector<Reading> readings;
    const auto decodeAt = [&](int phase) {
      const std::size_t skip = std::size_t(samplesPerFrame * phase / phases);
      if (skip >= samples.size()) return;
      pcm.resize(samples.size() - skip);
      for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = toPcm(samples[i + skip]);
      readings.push_back(decode(pcm, a + double(skip) / 16000.0));
    };
    const auto sameWords = [](const Reading& x, const Reading& y) {
      return std::equal(x.words.begin(), x.words.end(), y.words.begin(), y.words.end(),
                        [](const RecognizedWord& p, const RecognizedWord& q) { return p.text == q.text; });
    };
    Reading* best = nullptr;
    std::size_t bestVotes = 0;
    const auto vote = [&] {
      best = nullptr;
      bestVotes = 0;
      for (auto& r : readings) {
        const auto votes = static_cast<std::size_t>(
            std::count_if(readings.begin(), readings.end(), [&](const Reading& o) { return sameWords(r, o); }));
        if (!best || votes > bestVotes || (votes == bestVotes && r.score > best->score)) best = &r, bestVotes = votes;
      }
    };
    // Half a frame apart first, then the phases between, until one reading holds more
    // than half of the phases read so far and at least two of them.
    static_assert(phases == 4, "the order below names the four phases");
    for (const int phase : {0, phases / 2, 1, 3}) {
      decodeAt(phase);
      vote();
      if (bestVotes >= 2 && 2 * bestVotes > readings.size()) break;
    }
    if (!best) continue;
    if (journal) journal->record({from, to, best->words});
    add(best->words);
  }
  return out;
}

}  // namespace quorvan::speech
