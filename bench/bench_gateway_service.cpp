// The gateway service end to end: a small read through admission, JSON decoding, the
// dispatcher on its own thread and the encoded reply, and the knock, which is answered
// on the connection's thread. Compare with TransportRoundTrip, the bare transport.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <unistd.h>

#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanTransport/GatewayWire.h"
#include "QuorvanWire/ClientInstance.h"

namespace {

using namespace quorvan;
namespace gw = quorvan::transport::GatewayWire;

void GatewayServiceRoundTrip(benchmark::State& state) {
  const bool knock = state.range(0) == 1;
  std::string path = (std::filesystem::temp_directory_path() /
                      ("quorvan-bench-gw-" + std::to_string(::getpid()) + ".sock"))
                         .string();
  daemon::XPCService service(daemon::XPCService::Options{
      path, [](const wire::GatewayRequest&) { return wire::GatewayResponse::text("ok"); },
      daemon::ClientAuth{std::nullopt, static_cast<unsigned>(::geteuid())}, nullptr,
      [](const transport::PeerCredentials&) {
        // Our own uid: a peer without one is refused and every call would end "closed".
        daemon::PeerFacts facts{true, std::string(wire::ClientInstance::menubarID), std::nullopt};
        facts.uid = static_cast<unsigned>(::geteuid());
        return facts;
      },
      {}});
  service.start();
  auto client = transport::Connection::dial(path);
  client->start({});
  transport::Message request;
  gw::setWire(request, 1);
  if (!knock) gw::setData(request, gw::payloadKey, json::encodeText(wire::GatewayRequest(wire::ReadRequest::GetDay{"2024-03-01"})));
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client->call(request, std::chrono::seconds(5));
    if (r.outcome != transport::CallResult::Outcome::replied) {
      state.SkipWithError("the service did not reply");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  client->close();
}
BENCHMARK(GatewayServiceRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
