// The Mods board read, as the Memories window asks it: the assembled gateway over a real
// encrypted store, served on its socket, asked for the board of the newest 60 runs.
// The run ledger holds QUORVAN_BENCH_MOD_RUNS runs of a mod (default 60), each with a
// report of QUORVAN_BENCH_MOD_REPORT_BYTES (default 65,536), in three stores:
//   none    no reports at all: the baseline, measured in the same run;
//   banked  each banked through the daemon's own run ledger, which keeps a bounded part;
//   whole   each kept whole, as a build before the ledger's bound left them.
// Prints, for each, the p50, p95 and longest of QUORVAN_BENCH_MOD_READS reads (default
// 40) and the report bytes the board carried back, then the goal (200 ms) beside the
// figures.
//
//   build/release/bench/quorvan_bench_mod_board
#include <algorithm>
#include <chrono>
#include <cstdio>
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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int runCount() {
  const char* v = std::getenv("QUORVAN_BENCH_MOD_RUNS");
  return v && *v ? std::clamp(std::atoi(v), 1, 500) : 60;
}
const int kRuns = runCount();

std::size_t reportBytes() {
  const char* v = std::getenv("QUORVAN_BENCH_MOD_REPORT_BYTES");
  return v && *v ? static_cast<std::size_t>(std::atoll(v)) : 65536;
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

rules::ModRunRow run(int i, std::optional<std::string> text) {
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
    for (int i = 0; i < kRuns; ++i)
      ledger.recordRun(run(i, kind == 0 ? std::nullopt : std::optional<std::string>(big)));
    // The rows as an older build banked them: every report whole, and no write since by a
    // build that prunes.
    if (kind == 2)
      store->data()->write([&](sql::Connection& c) { c.execute("UPDATE mod_run SET report = ?", {big}); });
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
    gw::setData(m, gw::payloadKey,
                json::encodeText(wire::GatewayRequest(wire::ReadRequest{wire::ReadRequest::ModBoard{kRuns}})));
    gw::setWire(m, 1);
    auto r = connection->call(m, 60s);
    if (r.outcome != transport::CallResult::Outcome::replied) return std::nullopt;
    auto reply = wire::GatewayResponse::fromPayload(r.reply.bytes(gw::payloadKey).value_or(""));
    const auto* b = reply.as<wire::reply::ModBoard>();
    if (!b) return std::nullopt;
    return b->value;
  }
};

struct Figures {
  double p50 = 0, p95 = 0, longest = 0;
  std::size_t carried = 0;
  bool answered = false;
};

Figures measure(int kind, int reads) {
  ServedBoard served(kind);
  Figures out;
  std::vector<double> ms;
  for (int i = 0; i < reads; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = served.board();
    const auto t1 = std::chrono::steady_clock::now();
    if (!answer || answer->runs.size() != static_cast<std::size_t>(kRuns)) return out;
    out.carried = 0;
    for (const auto& r : answer->runs) out.carried += r.report ? r.report->size() : 0;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  out.p50 = percentile(ms, 0.50);
  out.p95 = percentile(ms, 0.95);
  out.longest = percentile(ms, 1.0);
  out.answered = true;
  return out;
}

}  // namespace

int main() {
  const char* n = std::getenv("QUORVAN_BENCH_MOD_READS");
  const int reads = n && *n ? std::max(1, std::atoi(n)) : 40;
  constexpr double goalMs = 200;
  const char* names[] = {"none", "banked", "whole"};
  const char* what[] = {"no reports (baseline)", "large reports, banked by the ledger",
                        "large reports, kept whole by an older build"};
  Figures f[3];
  std::printf("Mods board read through the gateway, %d reads each, %d runs, reports of %zu bytes\n", reads, kRuns,
              reportBytes());
  std::printf("%-8s %-46s %10s %10s %10s %14s\n", "store", "", "p50 ms", "p95 ms", "max ms", "report bytes");
  bool met = true;
  for (int k = 0; k < 3; ++k) {
    f[k] = measure(k, reads);
    if (!f[k].answered) {
      std::printf("%-8s %-46s did not answer with the %d runs\n", names[k], what[k], kRuns);
      met = false;
      continue;
    }
    std::printf("%-8s %-46s %10.2f %10.2f %10.2f %14zu\n", names[k], what[k], f[k].p50, f[k].p95, f[k].longest,
                f[k].carried);
    if (k > 0 && f[k].p95 > goalMs) met = false;
  }
  std::printf("\nSummary: p95 of the board of %d runs with large reports %.2f ms banked, %.2f ms kept whole; goal <= "
              "%.0f ms; baseline (no reports, this run) %.2f ms: %s\n",
              kRuns, f[1].p95, f[2].p95, goalMs, f[0].p95, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
