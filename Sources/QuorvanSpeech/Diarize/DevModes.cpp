#include "QuorvanSpeech/Diarize/DevModes.h"

#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "QuorvanSpeech/Diarize/DiarizeTool.h"
#include "QuorvanSpeech/Diarize/DirazDiarizer.h"
#include "QuorvanSpeech/Diarize/Embeddings.h"
#include "QuorvanSpeech/Diarize/Fbank.h"
#include "QuorvanSpeech/Diarize/Npy.h"
#include "QuorvanSpeech/Diarize/VadProcessor.h"
#include "QuorvanSpeech/Tool/ToolExit.h"
#include "QuorvanSpeech/Tool/Wire.h"

namespace quorvan::speech::DevModes {

namespace {

std::string fixture(const std::string& root, const char* name) { return root + "/fixture/" + name; }
std::string wavOf(const std::string& root) { return root + "/far.wav"; }

DirazModels models() {
  const auto m = DirazModels::resolve(DirazModels::defaultDirectory());
  if (!m) die(DiarizeTool::name, ToolExit::modelNotReady, "models not present");
  return *m;
}

void say(const std::string& line) { Wire::writeAll(2, line + "\n"); }

float cosine(std::span<const float> a, std::span<const float> b) {
  if (a.empty()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return static_cast<float>(dot / (std::sqrt(na) * std::sqrt(nb)));
}

template <class F>
[[noreturn]] void guarded(F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    die(DiarizeTool::name, ToolExit::failed, e.what());
  }
  std::exit(0);
}

}  // namespace

std::vector<std::pair<double, double>> readSpans(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Error("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  const auto doc = nlohmann::json::parse(s.str(), nullptr, false);
  if (!doc.is_array()) throw Error("not a JSON array of [start, end] pairs: " + path);
  std::vector<std::pair<double, double>> out;
  for (const auto& p : doc) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
      throw Error("not a JSON array of [start, end] pairs: " + path);
    out.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  return out;
}

void writeSpans(const std::vector<std::pair<double, double>>& spans, const std::string& path) {
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& [a, b] : spans) doc.push_back({a, b});
  std::ofstream out(path, std::ios::trunc);
  out << doc.dump();
  if (!out) throw Error("cannot write " + path);
}

double peakRSSMB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) * 1024.0 / double(1 << 20);  // ru_maxrss is in KiB here
}

void parity(const std::string& root) {
  const auto m = models();
  guarded([&] {
    const auto spans = readSpans(fixture(root, "subsegments.json"));
    const auto features = Fbank().extract(wavOf(root), spans);
    const Matrix mine = Embeddings(m.embedding, 80).run(features);
    const Matrix ref = Npy::loadMatrix(fixture(root, "embeddings.npy"));
    const std::int64_t rows = std::min(mine.rows, ref.rows);
    double sum = 0, minCos = 2.0;
    int below = 0;
    for (std::int64_t i = 0; i < rows; ++i) {
      const auto b = ref.row(i);
      const float c = mine.cols <= ref.cols ? cosine(mine.row(i), b) : 0.0f;
      sum += c;
      minCos = std::min(minCos, double(c));
      if (c < 0.999f) ++below;
    }
    char line[200];
    std::snprintf(line, sizeof line, "PARITY fbank+CAM++: rows=%d meanCos=%.6f minCos=%.6f below0.999=%d",
                  int(mine.rows), mine.rows ? sum / double(mine.rows) : 0.0, minCos, below);
    say(line);
  });
}

void fbdump(const std::string& root) {
  models();
  guarded([&] {
    auto spans = readSpans(fixture(root, "subsegments.json"));
    if (spans.size() > 8) spans.resize(8);
    const auto f = Fbank().extract(wavOf(root), spans);
    Npy::saveMatrix(Matrix(std::int64_t(f.flat.size()) / f.featureDim, f.featureDim, f.flat), "/tmp/myfbank.npy");
    std::string frames;
    for (auto n : f.framesPerSub) frames += (frames.empty() ? "" : ", ") + std::to_string(n);
    say("frames=[" + frames + "] dim=" + std::to_string(f.featureDim));
  });
}

void seedsweep(const std::string& root, const std::string& seedList) {
  std::vector<std::uint64_t> seeds;
  std::stringstream parts(seedList);
  for (std::string piece; std::getline(parts, piece, ',');) {
    if (piece.empty()) continue;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc() && end == piece.data() + piece.size()) seeds.push_back(v);
  }
  const auto m = models();
  VadProcessor vad;
  if (!vad.loadModel(m.segmentation)) die(DiarizeTool::name, ToolExit::failed, "vad load");
  guarded([&] {
    std::vector<Span> speech;
    for (const auto& s : vad.processFileThrowing(wavOf(root))) speech.push_back({s.start, s.end});
    const auto windows = Pipeline::generateSubsegments(speech, 1.5, 0.6);
    if (windows.empty()) throw Error("the fixture WAV holds no speech");
    const Matrix x = Embeddings(m.embedding, 80).run(Fbank().extract(wavOf(root), windows));
    if (seeds.empty()) return;
    const auto clustering = DirazDiarizer::clustering();
    const auto stretches = DirazDiarizer::stretchesOf(windows);
    for (auto seed : seeds) {
      const auto labels = clustering(x, stretches, seed);
      const auto segs = Segments::fromLabels(labels, windows);
      nlohmann::json list = nlohmann::json::array();
      for (const auto& s : segs.merged) list.push_back({{"speaker", s.speaker}, {"start", s.start}, {"end", s.end}});
      std::ofstream out("/tmp/sweep_" + std::to_string(seed) + ".json", std::ios::trunc);
      out << nlohmann::json{{"segments", list}}.dump();
      if (!out) throw Error("cannot write /tmp/sweep_" + std::to_string(seed) + ".json");
      say("seed " + std::to_string(seed) + ": clusters=" +
          std::to_string(std::set<std::int64_t>(labels.begin(), labels.end()).size()) +
          " spans=" + std::to_string(segs.merged.size()));
    }
  });
}

}  // namespace quorvan::speech::DevModes
