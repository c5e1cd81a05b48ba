#include "QuorvanKit/DiagnosticRelay.h"

#include "QuorvanFoundations/Json.h"

namespace quorvan::kit {

DiagnosticRelay::DiagnosticRelay(wire::DiagnosticSource source, std::shared_ptr<wire::QuorvanClient> client)
    : DiagnosticRelay(source, [client](const wire::GatewayRequest& r) { return client->send(r); }) {}

DiagnosticRelay::DiagnosticRelay(wire::DiagnosticSource source, Ask ask)
    : source_(source), ask_(std::move(ask)), worker_([this] { run(); }) {}

DiagnosticRelay::~DiagnosticRelay() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void DiagnosticRelay::note(std::string line) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(line));
    ++queued_;
  }
  changed_.notify_all();
}

void DiagnosticRelay::flush() {
  std::unique_lock<std::mutex> g(lock_);
  const auto target = queued_;
  changed_.wait(g, [&] { return sent_ >= target; });
}

void DiagnosticRelay::run() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    g.unlock();
    wire::GatewayRequest request = wire::DiagnosticRequest{
        wire::DiagnosticRequest::Log{json::encode(source_).get<std::string>(), std::move(line)}};
    try {
      (void)ask_(request);  // the reply, whatever its case, is dropped
    } catch (...) {
      // A line that cannot be delivered is lost; the relay goes on.
    }
    g.lock();
    ++sent_;
    changed_.notify_all();
  }
}

}  // namespace quorvan::kit
