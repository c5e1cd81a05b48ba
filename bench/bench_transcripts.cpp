// The JSON-lines transcript lane end to end: a 50,000-message Claude Code session read
// from a cold start (a new tailer, a young file read from its first byte), parsed,
// batched and written as moments into the in-memory store; and one idle pass over 200
// unchanged transcript files, which must only stamp them (no reads); and 10,000 session
// files of one project folder that all spoke since the last poll, with a new session
// among them: its line must be stored by the first poll, and that poll reads only its
// share of the files (newest first), beside the same poll reading every file at once.
// Goals: the big session under 2 s, the idle pass under 1 ms, the 10,000-file poll
// under 250 ms with the new session's line stored.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "QuorvanEngine/Capture/TranscriptWriter.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Transcripts/TranscriptLoop.h"

namespace {

using namespace quorvan::engine;

constexpr double kNow = 1'800'000'000;

class MemorySource : public TranscriptSource {
 public:
  struct File {
    TranscriptFileRef ref;
    std::string bytes;
    TranscriptFileStamp stamp;
  };
  std::map<std::string, File> files_;
  std::int64_t reads = 0;
  using TranscriptSource::files;
  std::vector<TranscriptFileRef> files() override {
    std::vector<TranscriptFileRef> out;
    out.reserve(files_.size());
    for (const auto& [p, f] : files_) out.push_back(f.ref);
    return out;
  }
  std::optional<TranscriptFileStamp> stamp(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second.stamp;
  }
  std::optional<std::string> read(const std::string& path, std::int64_t offset, std::int64_t limit) override {
    ++reads;
    const std::string& b = files_.at(path).bytes;
    if (offset >= static_cast<std::int64_t>(b.size())) return std::string();
    return b.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(limit));
  }
  void add(const std::string& path, std::string bytes, double born) {
    File f{TranscriptFileRef{.tool = "claude", .sessionID = path.substr(1), .path = path}, std::move(bytes), {}};
    f.stamp = TranscriptFileStamp{files_.size() + 1, static_cast<std::int64_t>(born), 0,
                                  static_cast<std::int64_t>(f.bytes.size()), static_cast<std::int64_t>(born)};
    files_[path] = std::move(f);
  }
};

class Open : public IdentityPolicy, public ContentPolicy {
 public:
  Treatment identityTreatment(const Surface&) const override { return Treatment::full; }
  bool blocks(std::string_view) const override { return false; }
};

std::string stampText(double t) {
  const auto s = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

std::string session(int messages) {
  std::string out;
  for (int i = 0; i < messages; ++i) {
    const std::string at = stampText(kNow - 60 + i * 0.001);
    if (i % 2 == 0)
      out += R"({"type":"user","timestamp":")" + at + R"(","cwd":"/work/app","uuid":"u)" + std::to_string(i) +
             R"(","message":{"role":"user","content":"please look at the failing test number )" + std::to_string(i) +
             R"( and fix it"}})" "\n";
    else
      out += R"({"type":"assistant","timestamp":")" + at + R"(","message":{"role":"assistant","content":[{"type":"text","text":"I changed the parser so the test passes."},{"type":"tool_use","name":"Edit","input":{"file_path":"/work/app/src/file)" +
             std::to_string(i % 50) + R"(.cpp"}}]}})" "\n";
  }
  return out;
}

struct Lane {
  explicit Lane(std::size_t readsPerPoll = TranscriptTailer::shippedReadsPerPoll)
      : tailer(std::make_shared<TranscriptTailer>(source, TranscriptTailer::shippedReadLimit,
                                                  TranscriptTailer::shippedRereadBytesPerPoll, std::nullopt,
                                                  [this] { return now; }, readsPerPoll)) {}
  double now = kNow;
  std::shared_ptr<MemorySource> source = std::make_shared<MemorySource>();
  std::shared_ptr<InMemoryDataStore> data = std::make_shared<InMemoryDataStore>();
  std::shared_ptr<TranscriptTailer> tailer;
  std::shared_ptr<Open> open = std::make_shared<Open>();
  std::shared_ptr<TranscriptWriter> writer = std::make_shared<TranscriptWriter>(
      Gate{open, open}, std::make_shared<MomentStore>(data), 1, TranscriptWriter::shippedAppNames());
  TranscriptLoop loop{tailer, writer, [](std::function<void()> f) { f(); }, [](std::function<void()> f) { f(); },
                      nullptr, true, TranscriptLoop::shippedProfiles([] { return kNow; }), TranscriptLoop::shippedTitles()};
};

void BM_ClaudeSession50kColdStart(benchmark::State& state) {
  const std::string bytes = session(50000);
  std::size_t moments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto lane = std::make_unique<Lane>();
    lane->source->add("/big.jsonl", bytes, kNow - 30);
    state.ResumeTiming();
    for (int tick = 0; tick < 10; ++tick) lane->loop.tick();
    state.PauseTiming();
    moments = lane->data->moments().size();
    lane.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["moments"] = static_cast<double>(moments);
}
BENCHMARK(BM_ClaudeSession50kColdStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdlePassOver200UnchangedFiles(benchmark::State& state) {
  Lane lane;
  for (int i = 0; i < 200; ++i) lane.source->add("/s" + std::to_string(i) + ".jsonl", session(20), kNow - 3600);
  lane.loop.tick();  // enrolment at their ends
  const std::int64_t reads = lane.source->reads;
  for (auto _ : state) lane.loop.tick();
  if (lane.source->reads != reads) state.SkipWithError("an idle pass read an unchanged file");
}
BENCHMARK(BM_IdlePassOver200UnchangedFiles)->Unit(benchmark::kMicrosecond);

// range(0): the reads a poll may make (0: every file, the baseline).
void BM_NewSessionAmong10kSpeakingFiles(benchmark::State& state) {
  const auto share = static_cast<std::size_t>(state.range(0));
  double stored = 0, reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto lane = std::make_unique<Lane>(share == 0 ? std::size_t{1} << 30 : share);
    for (int i = 0; i < 10000; ++i) lane->source->add("/p/s" + std::to_string(i) + ".jsonl", "", kNow - 7200);
    lane->loop.tick();  // every file enrolled at its (empty) end
    for (int i = 0; i < 10000; ++i) {
      auto& f = lane->source->files_.at("/p/s" + std::to_string(i) + ".jsonl");
      f.bytes = session(1);
      f.stamp.size = static_cast<std::int64_t>(f.bytes.size());
      f.stamp.mtimeSec = static_cast<std::int64_t>(kNow - 3600 + i % 600);
    }
    lane->now = kNow + 60;
    lane->source->add("/p/new.jsonl", session(1), kNow + 59);
    const std::int64_t readsBefore = lane->source->reads;
    state.ResumeTiming();
    lane->loop.tick();
    state.PauseTiming();
    reads = static_cast<double>(lane->source->reads - readsBefore);
    stored = 0;
    for (const auto& m : lane->data->moments())
      if (m.title == "new") stored = 1;
    lane.reset();
    state.ResumeTiming();
  }
  if (stored == 0) state.SkipWithError("the new session's line was not stored by the first poll");
  state.counters["reads"] = reads;
  state.counters["newStored"] = stored;
}
BENCHMARK(BM_NewSessionAmong10kSpeakingFiles)->Arg(0)->Arg(TranscriptTailer::shippedReadsPerPoll)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
