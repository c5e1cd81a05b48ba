// Gateway transport: small request round trips and a 4 MiB reply, beside a plain
// Unix-socket echo of the same sizes, which is the floor any framing can reach.
// The p99 of the small round trip is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <sys/socket.h>

#include "QuorvanTransport/Connection.h"
#include "QuorvanTransport/Listener.h"

namespace {

using namespace quorvan::transport;

std::string benchSocket() {
  return (std::filesystem::temp_directory_path() / ("quorvan-bench-" + std::to_string(::getpid()) + ".sock")).string();
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void TransportRoundTrip(benchmark::State& state) {
  const std::size_t replyBytes = static_cast<std::size_t>(state.range(0));
  const std::string payload(replyBytes, 'r');
  Listener listener{Listener::Options{benchSocket(), {}, [&](const std::shared_ptr<Connection>& c, Incoming in) {
                                        Message out;
                                        out.set("payload", Bytes{payload});
                                        c->reply(in.id, out);
                                      }, {}}};
  listener.start();
  auto client = Connection::dial(listener.path());
  client->start({});
  Message request;
  request.set("payload", Bytes{std::string(200, 'q')});
  request.set("wire", std::int64_t{1});
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    CallResult r = client->call(request, std::chrono::seconds(5));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
  reportPercentiles(state, micros);
}
BENCHMARK(TransportRoundTrip)->Arg(64)->Arg(4 << 20)->UseRealTime();

// The same exchange with no framing at all: write the request, read back the reply size.
void PlainSocketEcho(benchmark::State& state) {
  const std::size_t replyBytes = static_cast<std::size_t>(state.range(0));
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread server([&] {
    std::string in(200, '\0'), out(replyBytes, 'r');
    for (;;) {
      std::size_t got = 0;
      while (got < in.size()) {
        ssize_t n = ::read(sv[1], in.data() + got, in.size() - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      std::size_t sent = 0;
      while (sent < out.size()) {
        ssize_t n = ::write(sv[1], out.data() + sent, out.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    }
  });
  std::string req(200, 'q'), reply(replyBytes, '\0');
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    [[maybe_unused]] auto w = ::write(sv[0], req.data(), req.size());
    std::size_t got = 0;
    while (got < replyBytes) got += static_cast<std::size_t>(::read(sv[0], reply.data() + got, replyBytes - got));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(sv[0]);
  server.join();
  ::close(sv[1]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
  reportPercentiles(state, micros);
}
BENCHMARK(PlainSocketEcho)->Arg(64)->Arg(4 << 20)->UseRealTime();

}  // namespace
