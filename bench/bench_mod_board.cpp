// The Mods board read, as the Memories window asks it: the assembled gateway over a real
// encrypted store, served on its socket, asked for the board of the newest 60 runs.
// The run ledger holds four runs of a mod, each with a report of
// QUORVAN_BENCH_MOD_REPORT_BYTES (default 3,000,000) in three ways:
//   reports:0  each a small report (a paragraph): the baseline;
//   reports:1  each banked through the daemon's own run ledger, which keeps a bounded part;
//   reports:2  each kept whole, as a build before the ledger's bound left them.
// Each repetition is one read; p50, p95 and the longest are counters, with the bytes of
// reports the board carried back.
#include <benchmark/benchmark.h>

#include "Percentiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanDaemon/Mods/StoreModRunLog.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanTransport/Listener.h"

namespace {

using namespace quorvan;
using namespace std::chrono_literals;
namespace gw = quorvan::transport::GatewayWire;
using quorvan::bench::percentile;

constexpr int kRuns = 4;

std::size_t reportBytes() {
  const char* v = std::getenv("QUORVAN_BENCH_MOD_REPORT_BYTES");
  return v && *v ? static_cast<std::size_t>(std::atoll(v)) : 3000000;
}

// A report as an agent writes one: lines of prose with accents and an emoji now and
// then, so that the board's cut walks real clusters.
std::string report(std::size_t bytes) {
  static const std::string line =
      "Tidied the task list: moved the café invoices to Done, split \"release notes\" in two \xF0\x9F\x93\x9D, "
      "and asked about the naïve retry in the sync job.\n";
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

rules::ModRunRow run(int i, std::string text) {
  rules::ModRunRow row;
  row.mod = "tasks";
  row.behavior = "tidy";
  row.scope = "/";
  row.trigger = "cron 0 * * * *";
  const double at = engine::WallClock::now().seconds - 3600.0 * (kRuns - i);
  row.startedAt = engine::Instant(at);
  row.endedAt = engine::Instant(at + 40);
  row.exit = 0;
  row.turns = 3;
  row.outcome = "ok";
  row.report = std::move(text);
  row.mutations = 2;
  row.firedBy = "trigger";
  return row;
}

struct ServedBoard {
  std::filesystem::path dir;
  std::shared_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<daemon::AssembledGateway> gateway;
  std::unique_ptr<daemon::XPCService> service;
  std::shared_ptr<transport::Connection> connection;

  explicit ServedBoard(int kind) {
    dir = std::filesystem::temp_directory_path() /
          ("quorvan-bench-mod-board-" + std::to_string(::getpid()) + "-" + std::to_string(kind));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    store = std::make_shared<store::EncryptedDataStore>((dir / "truth.db").string(), (dir / "frames").string(),
                                                        std::string("bench passphrase"));
    daemon::StoreModRunLog ledger(store->data());
    const auto big = report(reportBytes());
    for (int i = 0; i < kRuns; ++i) {
      if (kind == 0) {
        ledger.recordRun(run(i, report(400)));
      } else if (kind == 1) {
        ledger.recordRun(run(i, big));
      } else {
        // The row an older build banked: the whole report, in place after the bounded write.
        ledger.recordRun(run(i, report(400)));
        store->data()->write([&](sql::Connection& c) {
          c.execute("UPDATE mod_run SET report = ? WHERE id = (SELECT MAX(id) FROM mod_run)", {big});
        });
      }
    }
    daemon::GatewayWiring wiring;
    wiring.dotRoot = (dir / ".quorvan").string();
    wiring.dotAnchor = dir.string();
    gateway = daemon::makeGateway(store, [] { return daemon::Health::healthy(); }, wiring);
    const auto path = gw::socketPath(dir.string(), "dev.quorvan.quorvan.gateway");
    transport::preparePrivateSocketFolder(gw::socketFolder(dir.string()));
    daemon::PeerFacts ours{true, std::string("dev.quorvan.quorvan.ctl"), std::string("TEAM")};
    ours.uid = static_cast<unsigned>(::geteuid());
    auto g = gateway;
    service = std::make_unique<daemon::XPCService>(daemon::XPCService::Options{
        path, [g](const wire::GatewayRequest& r) { return g->handle(r); },
        daemon::ClientAuth{std::string("TEAM"), static_cast<unsigned>(::geteuid())}, nullptr,
        [ours](const transport::PeerCredentials&) { return ours; }, {}});
    service->start();
    connection = transport::Connection::dial(path);
    connection->start([](const std::shared_ptr<transport::Connection>&, transport::Incoming) {});
  }
  ~ServedBoard() {
    connection->close();
    service->stop();
    gateway.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The board as the window reads it, or nothing when the read did not answer a board.
  std::optional<wire::ModBoardAnswer> board() {
    transport::Message m;
    gw::setData(m, gw::payloadKey, json::encodeText(wire::GatewayRequest(wire::ReadRequest{wire::ReadRequest::ModBoard{}})));
    gw::setWire(m, 1);
    auto r = connection->call(m, 30s);
    if (r.outcome != transport::CallResult::Outcome::replied) return std::nullopt;
    auto reply = wire::GatewayResponse::fromPayload(r.reply.bytes(gw::payloadKey).value_or(""));
    const auto* b = reply.as<wire::reply::ModBoard>();
    if (!b) return std::nullopt;
    return b->value;
  }
};

void BM_ModBoardRead(benchmark::State& state) {
  ServedBoard served(static_cast<int>(state.range(0)));
  std::vector<double> ms;
  std::size_t carried = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto answer = served.board();
      const auto t1 = std::chrono::steady_clock::now();
      if (!answer || answer->runs.size() != kRuns) {
        state.SkipWithError("the Mods board did not answer with the four runs");
        return;
      }
      carried = 0;
      for (const auto& r : answer->runs) carried += r.report ? r.report->size() : 0;
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["max_ms"] = percentile(ms, 1.0);
  state.counters["report_bytes_carried"] = static_cast<double>(carried);
}

BENCHMARK(BM_ModBoardRead)->ArgName("reports")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
