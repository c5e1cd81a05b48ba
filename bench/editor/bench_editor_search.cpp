// The memory editor's search, keystroke to search page: the search field's text set to
// a fresh two-word term, the root's two questions (24 memories, 5 moments) answered and
// the page of sections built, timed over many terms.
//
//   live    - the live store through the gateway service on a Unix socket (admission,
//             JSON, the dispatcher) over an encrypted store of QUORVAN_BENCH_MEMORIES
//             memories (default 10,000) with its text index warmed;
//   seeded  - the seeded store's power-user world (449 memories, 18,442 moments);
//   wire    - baseline measured in the same run: one bare text-browse round trip for the
//             same terms through the same socket, without the editor.
// Prints p50 and p95 in milliseconds for each, with the goals beside them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanEditor/EditorRootModel.h"
#include "QuorvanEditor/EditorWorlds.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanKit/XPCClient.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"
#include "QuorvanRecall/Text/TextIndex.h"
#include "QuorvanWire/ClientInstance.h"

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;

// The main thread of the benchmark: tasks posted from the client's worker threads run
// when the driver pumps.
class PumpQueue final : public kit::MainQueue {
 public:
  void post(Task task) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  void postAfter(std::chrono::milliseconds, Task task) override { post(std::move(task)); }
  Clock::time_point now() const override { return Clock::now(); }
  // Runs tasks until `done` holds (waiting for posts in between).
  void pumpUntil(const std::function<bool()>& done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock<std::mutex> g(lock_);
        ready_.wait_for(g, std::chrono::seconds(5), [this] { return !tasks_.empty(); });
        if (tasks_.empty()) continue;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex lock_;  // guards tasks_
  std::condition_variable ready_;
  std::deque<Task> tasks_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

const char* const kWords[] = {"deploy", "staging", "database", "release", "invoice", "search",  "import", "design",
                              "standup", "export", "review",   "budget",  "rollout", "postgres", "audit", "migrate"};

std::vector<std::string> terms(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(kWords[i % 16]) + " " + kWords[(i * 7 + 3) % 16]);
  return out;
}

std::vector<double> keystrokes(editor::EditorStore& store, PumpQueue& main, const std::vector<std::string>& list) {
  editor::EditorRootModel root(store, main);
  bool settled = false;
  root.onSearchSettled([&] { settled = true; });
  std::vector<double> millis;
  for (const auto& term : list) {
    root.clearSearch();
    settled = false;
    const auto t0 = Clock::now();
    root.setSearchText(term);
    main.pumpUntil([&] { return settled; });
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return millis;
}

void print(const char* name, const std::vector<double>& ms, const char* goal) {
  std::printf("%-8s p50 %8.2f ms   p95 %8.2f ms   goal %s\n", name, percentile(ms, 0.5), percentile(ms, 0.95), goal);
}

}  // namespace

int main() {
  const int memories = std::getenv("QUORVAN_BENCH_MEMORIES") ? std::atoi(std::getenv("QUORVAN_BENCH_MEMORIES")) : 10'000;
  const auto dir = std::filesystem::temp_directory_path() / ("quorvan-bench-editor-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    auto store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                              std::string("bench passphrase"));
    std::deque<std::function<void()>> indexWork;
    auto index = recall::TextIndex::make(recall::BrowseIndex::defaultMaintainedKinds(),
                                         [&indexWork](double, std::function<void()> w) { indexWork.push_back(std::move(w)); });
    store->setTextIndex(index);
    daemon::GatewayRead read;
    read.reader = store;
    read.notesReader = store->notesStore();
    read.textIndex = index;
    read.daemonBuild = "bench";
    read.healthVerdict = [] { return std::optional<std::string>{}; };
    read.frontVerdict = [] { return engine::FrontVerdict::titleOnly; };
    read.meetingLive = [] { return false; };
    daemon::GatewayControl control;
    control.store = store;
    control.restart = [] {};
    control.shutdown = [](const std::optional<std::string>&) {};
    control.eraseTraceLog = [] {};
    control.clock = [] { return 1'780'000'000.0; };
    daemon::GatewayNotes notes;
    notes.repo = store->notesStore();
    notes.onMemoryChange = [] {};
    notes.home = dir.string();
    daemon::GatewayDoors doors{std::move(read), std::move(control), std::move(notes),
                               [](const wire::ControlRequest&) { return wire::GatewayResponse::failure("none"); },
                               daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1),
                                                         [](std::string_view, const std::function<std::string()>&) {},
                                                         [] { return 0.0; }),
                               [] { return engine::Instant(1'780'000'000); }};

    const char* const types[] = {"note", "decision", "ticket", "idea", "howto"};
    const char* const scopes[] = {"/", "/work", "/work/atlas", "/personal", "/finance"};
    const auto writeStart = Clock::now();
    for (int i = 0; i < memories; ++i) {
      wire::NotesRequest::Write w;
      w.text = std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " note " + std::to_string(i) + " about the " +
               kWords[(i * 5) % 16] + " plan";
      w.why = std::string("because the ") + kWords[(i * 3) % 16] + " matters";
      w.writer = "bench";
      w.type = types[i % 5];
      w.path = scopes[i % 5];
      doors.handle(wire::GatewayRequest(std::move(w)));
    }
    index->warm(store, store->notesStore(), std::make_shared<recall::EncryptedBrowseStore>(*store));
    while (!indexWork.empty()) {
      auto w = std::move(indexWork.front());
      indexWork.pop_front();
      w();
    }
    std::printf("store: %d memories written and indexed in %.1f s\n", memories,
                std::chrono::duration<double>(Clock::now() - writeStart).count());

    const std::string socket = (dir / "gateway.sock").string();
    daemon::XPCService service(daemon::XPCService::Options{
        socket, [&doors](const wire::GatewayRequest& r) { return doors.handle(r); },
        daemon::ClientAuth{std::nullopt, static_cast<unsigned>(::geteuid())}, nullptr,
        [](const transport::PeerCredentials&) {
          daemon::PeerFacts facts{true, std::string(wire::ClientInstance::settingsID), std::nullopt};
          facts.uid = static_cast<unsigned>(::geteuid());
          return facts;
        },
        {}});
    service.start();
    kit::XPCClient::Options options;
    options.locate = [socket](const std::string&) { return socket; };
    auto client = std::make_shared<kit::XPCClient>(std::string(wire::ClientInstance::gatewayID), options);

    const auto list = terms(80);
    std::vector<double> wireMs;
    for (const auto& term : list) {
      wire::ReadRequest::TextBrowse browse;
      browse.term = term;
      browse.limit = 24;
      browse.kind = "memory";
      const auto t0 = Clock::now();
      client->send(wire::GatewayRequest(std::move(browse)));
      wireMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    PumpQueue main;
    kit::ThreadWork work;
    editor::EditorWorlds worlds(client, editor::EditorWorld::realData, main, work, [](const std::string&) {},
                                [](const std::string&) {});
    main.pumpUntil([&] { return worlds.live().meetingsLoaded() || worlds.live().storeError().has_value(); });
    if (const auto error = worlds.live().storeError()) {
      std::printf("the live store did not load: %s\n", error->c_str());
      return 1;
    }
    const auto live = keystrokes(worlds.live(), main, list);
    editor::SeededStore seeded(editor::SeedWorld::powerUser);
    const auto seed = keystrokes(seeded, main, list);

    std::printf("keystroke to search page, %zu terms\n", list.size());
    print("live", live, "p95 <= 250 ms");
    print("seeded", seed, "p95 <= 30 ms");
    print("wire", wireMs, "baseline: one text browse alone");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
